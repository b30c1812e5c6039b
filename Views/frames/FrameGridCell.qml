import QtQuick
import Quillmarch

// One cell of the frames grid: the column's kind decides which cell content it shows.
GridCell {
    id: cell
    property var columns: []
    readonly property var columnSpec: columns[column] ?? ({})

    FrameNameCell { anchors.fill: parent; visible: cell.columnSpec.kind === "frame"; row: cell.row }
    VerdictCell { anchors.fill: parent; visible: cell.columnSpec.kind === "verdict"; row: cell.row }
    NumberCell {
        anchors.fill: parent
        visible: cell.columnSpec.kind === "number"
        row: cell.row
        text: cell.columnSpec.decimals !== undefined ? ViewFormat.fixed(cell.row?.[cell.columnSpec.member] ?? NaN, cell.columnSpec.decimals)
                                               : (cell.row?.[cell.columnSpec.member] ?? "")
        textColor: cell.columnSpec.tint ? (cell.row?.[cell.columnSpec.tint] ?? Theme.textPrimary) : Theme.textPrimary
    }
    ReasonsCell { anchors.fill: parent; visible: cell.columnSpec.kind === "reasons"; row: cell.row }
}

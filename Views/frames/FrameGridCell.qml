import QtQuick
import Quillmarch

// One cell of the frames grid: the column's kind decides which cell content it shows.
GridCell {
    id: cell
    property var columns: []
    readonly property var spec: columns[column] ?? ({})

    FrameNameCell { anchors.fill: parent; visible: cell.spec.kind === "frame"; row: cell.row }
    VerdictCell { anchors.fill: parent; visible: cell.spec.kind === "verdict"; row: cell.row }
    NumberCell {
        anchors.fill: parent
        visible: cell.spec.kind === "number"
        row: cell.row
        text: cell.spec.decimals !== undefined ? ViewFormat.fixed(cell.row?.[cell.spec.member] ?? NaN, cell.spec.decimals)
                                               : (cell.row?.[cell.spec.member] ?? "")
        textColor: cell.spec.tint ? (cell.row?.[cell.spec.tint] ?? Theme.textPrimary) : Theme.textPrimary
    }
    ReasonsCell { anchors.fill: parent; visible: cell.spec.kind === "reasons"; row: cell.row }
}

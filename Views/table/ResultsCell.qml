import QtQuick
import Quillmarch

// One cell of the table: the frames grid's cells, plus the star-shape cell and the reasons cell
// with the warnings on a second line. The shape cell is made only in its own column.
FrameGridCell {
    id: cell
    Loader {
        anchors.fill: parent
        active: cell.columnSpec.kind === "shape" && cell.row !== null
        sourceComponent: ShapeCell { row: cell.row }
    }
    Loader {
        anchors.fill: parent
        active: cell.columnSpec.kind === "reasonsAndWarnings" && cell.row !== null
        sourceComponent: ReasonsAndWarningsCell { row: cell.row }
    }
}

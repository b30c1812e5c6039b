import QtQuick
import Quillmarch

// The verdict cell: the row's verdict pill, left-aligned.
Item {
    property QtObject row: null
    id: cell
    VerdictPill {
        objectName: "VerdictPill"
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        row: cell.row
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The table's star-shape cell: the frame's star profile in a small dark square, "···" while it
// is being made, "-" when the frame has none.
Item {
    id: cell
    property QtObject row: null
    Rectangle {
        anchors.centerIn: parent
        width: 36
        height: 36
        radius: 4
        color: "#FF07090D"
        clip: true
        BitmapImage {
            anchors.fill: parent
            visible: cell.row?.hasProfile ?? false
            image: cell.row ? cell.row.profile : ViewFormat.noImage()
        }
        QmText {
            anchors.centerIn: parent
            visible: cell.row?.profilePending ?? false
            text: "···"
            font.pixelSize: 13
            color: "#FF3E4855"
        }
        QmText {
            anchors.centerIn: parent
            visible: cell.row?.showNoProfile ?? false
            text: "-"
            classes: ["muted"]
        }
        HoverHandler { id: hover }
        ToolTipWait { id: wait; hovered: hover.hovered }
        ToolTip.visible: wait.rested && (cell.row?.profileTip ?? "") !== ""
        ToolTip.text: cell.row?.profileTip ?? ""
    }
}

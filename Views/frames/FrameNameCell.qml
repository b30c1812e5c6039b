import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The frame cell: a dot in the verdict colour and the short name; the tool tip names the frame.
Item {
    property QtObject row: null
    id: cell
    Rectangle {
        id: dot
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        color: cell.row?.verdictForeground ?? "transparent"
    }
    QmText {
        font.pixelSize: Theme.gridFontSize
        anchors.left: dot.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: cell.row?.shortName ?? ""
        elide: Text.ElideRight
    }
    HoverHandler { id: hover }
    ToolTipWait { id: wait; hovered: hover.hovered }
    ToolTip.visible: wait.rested
    ToolTip.text: row?.nameTip ?? ""
}

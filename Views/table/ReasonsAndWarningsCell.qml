import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The table's reasons cell: the reasons in amber above the warnings in light blue, each cut with
// an ellipsis and shown whole in its tool tip.
Item {
    id: cell
    property QtObject row: null
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 2
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        QmText {
            objectName: "ReasonsLine"
            width: parent.width
            visible: text !== ""
            text: cell.row?.reasons ?? ""
            color: Theme.reasonsText
            font.pixelSize: Theme.gridFontSize
            elide: Text.ElideRight
            HoverHandler { id: reasonsHover }
            ToolTipWait { id: reasonsWait; hovered: reasonsHover.hovered }
            ToolTip.visible: reasonsWait.rested
            ToolTip.text: text
        }
        QmText {
            objectName: "WarningsLine"
            width: parent.width
            visible: cell.row?.hasWarnings ?? false
            text: cell.row?.warnings ?? ""
            color: Theme.warningsText
            font.pixelSize: Theme.gridFontSize
            elide: Text.ElideRight
            HoverHandler { id: warningsHover }
            ToolTipWait { id: warningsWait; hovered: warningsHover.hovered }
            ToolTip.visible: warningsWait.rested
            ToolTip.text: text
        }
    }
}

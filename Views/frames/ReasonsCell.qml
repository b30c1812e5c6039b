import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The reasons cell: the verdict's reasons on one line, shown whole in the tool tip.
Item {
    property QtObject row: null
    id: cell
    QmText {
        font.pixelSize: Theme.gridFontSize
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        verticalAlignment: Text.AlignVCenter
        text: cell.row?.reasons ?? ""
        elide: Text.ElideRight
    }
    HoverHandler { id: hover }
    ToolTipWait { id: wait; hovered: hover.hovered }
    ToolTip.visible: wait.rested && (row?.reasons ?? "") !== ""
    ToolTip.text: row?.reasons ?? ""
}

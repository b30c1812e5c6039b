import QtQuick
import Quillmarch

// A right-aligned number of a frame grid, in the normal text colour unless `color` is given.
Item {
    property QtObject row: null
    id: cell
    property string text: ""
    property color textColor: Theme.textPrimary
    QmText {
        font.pixelSize: Theme.gridFontSize
        anchors.fill: parent
        anchors.rightMargin: 6
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        text: cell.text
        color: cell.textColor
    }
}

import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// A small toggle button inside a floating box over the picture.
QmToggleButton {
    font.pixelSize: 11
    leftPadding: 7
    rightPadding: 7
    topPadding: 1
    bottomPadding: 1
    implicitHeight: 22
    ToolTip.visible: hovered && ToolTip.text !== ""
    ToolTip.delay: 600
}

import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The theme's slider: a thin track filled in the accent colour up to a round handle. It takes no
// keyboard focus, so the arrow keys never move a threshold.
Slider {
    id: control
    focusPolicy: Qt.NoFocus
    snapMode: Slider.SnapAlways
    hoverEnabled: true
    implicitHeight: 28

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: 4
        radius: 2
        color: Theme.progressTrack
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Theme.accent
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: control.pressed || control.hovered ? "#FFFFFF" : Theme.textPrimary
        border.width: 2
        border.color: Theme.accent
    }
}

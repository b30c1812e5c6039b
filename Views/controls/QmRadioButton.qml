import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The theme's round choice: a dark ring that fills with an accent dot when chosen.
RadioButton {
    id: control
    hoverEnabled: true
    spacing: 6
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize
    topPadding: 0
    bottomPadding: 0

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: Theme.comboBg
        border.width: 1
        border.color: control.checked ? Theme.accent : control.hovered ? Theme.textMuted : Theme.comboBorder
        Rectangle {
            anchors.centerIn: parent
            visible: control.checked
            width: 6
            height: 6
            radius: 3
            color: Theme.accent
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font: control.font
        color: Theme.textPrimary
    }
}

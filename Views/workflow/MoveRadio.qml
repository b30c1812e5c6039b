import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A radio button in the theme's colours, for the move dialog's modes.
RadioButton {
    id: control
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize
    hoverEnabled: true

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 16
        implicitHeight: 16
        radius: 8
        color: Theme.comboBg
        border.width: 1
        border.color: control.checked ? Theme.accent : control.hovered ? Theme.textMuted : Theme.comboBorder
        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: 4
            color: Theme.accent
            visible: control.checked
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        opacity: control.enabled ? 1 : 0.4
    }
}

import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// The theme's tick box: a dark square that fills with the accent colour and a white tick.
CheckBox {
    id: control
    readonly property var look: ThemeStyles.look("CheckBox", [], hovered, !enabled, checked, activeFocus, visualFocus).control

    hoverEnabled: true
    Accessible.name: text !== "" ? text : ToolTip.text
    spacing: 8
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 16
        implicitHeight: 16
        radius: 4
        color: control.checked ? Theme.accent : Theme.comboBg
        border.width: 1
        border.color: control.checked ? Theme.accent
                    : control.hovered ? Theme.textMuted : Theme.comboBorder
        opacity: control.enabled ? 1 : 0.5
        // Round the box, a unit clear of it, in either state: the tick's fill would hide a border.
        FocusRing { look: control.look; offset: 3 }
        QmIcon {
            anchors.centerIn: parent
            visible: control.checkState === Qt.Checked
            size: 12
            path: Theme.iconTick
            color: "#FFFFFF"
        }
        Rectangle {
            anchors.centerIn: parent
            visible: control.checkState === Qt.PartiallyChecked
            width: 8
            height: 2
            color: Theme.textPrimary
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font: control.font
        color: control.look.foreground ?? Theme.textPrimary
        opacity: control.enabled ? 1 : 0.5
    }
}

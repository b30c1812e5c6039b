import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// The theme's tick box.
CheckBox {
    id: control
    readonly property var look: ThemeStyles.look("CheckBox", [], hovered, !enabled, checked).control

    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font: control.font
        color: control.look.foreground ?? Theme.textPrimary
        opacity: control.enabled ? 1 : 0.5
    }
}

import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// The theme's number box: a text box between − and + buttons.
SpinBox {
    id: control
    readonly property var look: ThemeStyles.look("TextBox", [], hovered, !enabled, false, activeFocus).control
    readonly property var stepLook: ThemeStyles.look("Button", [], false, !enabled, false).control

    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize

    contentItem: TextInput {
        z: 2
        text: control.displayText
        font: control.font
        color: Theme.textPrimary
        selectionColor: Theme.accent
        selectedTextColor: Theme.textPrimary
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !control.editable
        validator: control.validator
        inputMethodHints: control.inputMethodHints
        clip: true
    }
    background: StyledFill { part: control.look }

    up.indicator: Rectangle {
        x: control.mirrored ? 0 : control.width - width
        height: control.height
        implicitWidth: 28
        color: control.up.pressed ? Theme.accent : "transparent"
        QmText {
            anchors.centerIn: parent
            text: "+"
            color: control.stepLook.foreground ?? Theme.textPrimary
            opacity: control.value < control.to ? 1 : 0.4
        }
    }
    down.indicator: Rectangle {
        x: control.mirrored ? control.width - width : 0
        height: control.height
        implicitWidth: 28
        color: control.down.pressed ? Theme.accent : "transparent"
        QmText {
            anchors.centerIn: parent
            text: "−"
            color: control.stepLook.foreground ?? Theme.textPrimary
            opacity: control.value > control.from ? 1 : 0.4
        }
    }
}

import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// A toggle button with the theme's style classes: "tab" (underlined when checked) and "seg"
// (one choice of a segmented group).
Button {
    id: control
    property var classes: []
    property string iconPath: ""
    property bool iconFilled: false
    // A narrow toolbar keeps the icon and hides the text; the tool tip still names the choice.
    property bool showText: true
    property real contentSpacing: 6
    // What the choice does, shown as its tool tip on hover and on keyboard focus; it names an
    // icon-only choice for a screen reader.
    property string tip: ""
    // What hiding the text gives back.
    readonly property real textRoom: iconPath !== "" && text !== "" ? label.implicitWidth + contentSpacing : 0
    readonly property var look: ThemeStyles.look("ToggleButton", classes, hovered, !enabled, checked, activeFocus, visualFocus)
    readonly property color foreground: look.control.foreground ?? Theme.textMuted

    checkable: true
    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: look.control.fontSize ?? Theme.fontSize
    font.weight: look.control.fontWeight ?? Font.Normal
    leftPadding: look.control.padding[0]
    topPadding: look.control.padding[1]
    rightPadding: look.control.padding[2]
    bottomPadding: look.control.padding[3]
    implicitHeight: Math.max(look.control.minHeight ?? 0, implicitContentHeight + topPadding + bottomPadding)

    ToolTip.text: tip
    ToolTip.visible: tip !== "" && (hovered || visualFocus)
    ToolTip.delay: visualFocus ? 0 : 600
    Accessible.name: text !== "" && text.toLowerCase() !== text.toUpperCase() ? text : (tip !== "" ? tip : ToolTip.text)
    Accessible.description: tip

    contentItem: Row {
        // A control that cannot be used says so by fading, as the stock look does.
        opacity: control.enabled ? 1 : 0.4
        spacing: control.contentSpacing
        QmIcon {
            visible: control.iconPath !== ""
            anchors.verticalCenter: parent.verticalCenter
            path: control.iconPath
            filled: control.iconFilled
            color: control.foreground
        }
        Text {
            id: label
            visible: control.text !== "" && (control.showText || control.iconPath === "")
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.look.part.foreground ?? Theme.textMuted
        }
    }

    background: StyledFill { part: control.look.part }
}

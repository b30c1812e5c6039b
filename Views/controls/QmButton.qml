import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// A push button with the theme's style classes: "accent", "danger", "link" (with "good", "warn"
// or "bad"), "tool", "stop", "icon".
Button {
    id: control
    property var classes: []
    property string iconPath: ""
    property bool iconFilled: false
    property real iconSize: 16
    property real contentSpacing: 6
    // A second, lighter text after the caption (the Cancel button's progress).
    property string detail: ""
    // What the button does, shown as its tool tip on hover and on keyboard focus; it names an
    // icon-only button for a screen reader.
    property string tip: ""
    // A caption whose text changes (a profile's name) keeps this width, so nothing beside the
    // button moves; -1: the caption's own width.
    property real captionWidth: -1
    readonly property var look: ThemeStyles.look("Button", classes, hovered, !enabled, false, activeFocus, visualFocus)
    // The button's own foreground, which its icon follows.
    readonly property color foreground: look.control.foreground ?? Theme.textPrimary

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
    // A caption of signs alone ("✓") names nothing; the tip says what the button does.
    Accessible.name: text !== "" && text.toLowerCase() !== text.toUpperCase() ? text : (tip !== "" ? tip : ToolTip.text)
    Accessible.description: tip

    contentItem: Row {
        spacing: control.contentSpacing
        // A control that cannot be used says so by fading, as the stock look does.
        opacity: control.enabled ? 1 : 0.4
        QmIcon {
            visible: control.iconPath !== ""
            anchors.verticalCenter: parent.verticalCenter
            size: control.iconSize
            path: control.iconPath
            filled: control.iconFilled
            color: control.foreground
        }
        Text {
            visible: control.text !== "" || control.captionWidth >= 0
            anchors.verticalCenter: parent.verticalCenter
            width: control.captionWidth >= 0 ? control.captionWidth : implicitWidth
            elide: Text.ElideRight
            text: control.text
            font.family: control.font.family
            font.pixelSize: control.font.pixelSize
            font.weight: control.font.weight
            font.underline: control.look.part.underline === true
            color: control.look.part.foreground ?? Theme.textPrimary
        }
        Text {
            visible: control.detail !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: control.detail
            font.family: control.font.family
            font.pixelSize: control.font.pixelSize
            font.weight: Font.Normal
            opacity: 0.8
            color: control.look.part.foreground ?? Theme.textPrimary
        }
    }

    background: StyledFill { part: control.look.part }

    HoverHandler { cursorShape: control.look.control.cursor === "hand" ? Qt.PointingHandCursor : Qt.ArrowCursor }
}

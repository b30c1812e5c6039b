import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// The theme's text box.
TextField {
    id: control
    readonly property var look: ThemeStyles.look("TextBox", [], hovered, !enabled, false, activeFocus).control

    color: Theme.textPrimary
    placeholderTextColor: Theme.placeholderText
    selectionColor: Theme.accent
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize
    leftPadding: look.padding[0]
    topPadding: look.padding[1]
    rightPadding: look.padding[2]
    bottomPadding: look.padding[3]
    implicitHeight: Math.max(look.minHeight, contentHeight + topPadding + bottomPadding)
    background: StyledFill { part: control.look }
    // Named for a screen reader by what it asks for, else by its tool tip.
    Accessible.name: placeholderText !== "" ? placeholderText : ToolTip.text
}

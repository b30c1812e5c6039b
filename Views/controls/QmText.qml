import QtQuick
import Quillmarch

// Text with the theme's text classes: "muted", "warn", "h1", "section", "label", "metric".
Text {
    property var classes: []
    readonly property var look: ThemeStyles.look("TextBlock", classes, false, false, false).control

    color: look.foreground ?? Theme.textPrimary
    font.family: Theme.fontFamily
    font.pixelSize: look.fontSize ?? Theme.fontSize
    font.weight: look.fontWeight ?? Font.Normal
    font.letterSpacing: look.letterSpacing ?? 0
    // Read by a screen reader as it is shown.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

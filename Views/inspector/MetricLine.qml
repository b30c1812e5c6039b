import QtQuick
import QtQuick.Layouts
import Quillmarch

// One line of a two-column value table: a muted label that takes the room, the value at the right.
RowLayout {
    id: line
    property string label: ""
    property string labelTip: ""
    property string value: ""
    property string valueTip: ""
    property color valueColor: Theme.textPrimary
    // Extra runs after the value (the FWHM's arc seconds).
    property string suffix: ""
    property color suffixColor: Theme.textPrimary
    spacing: 8
    TipText {
        Layout.fillWidth: true
        classes: ["muted"]
        text: line.label
        tip: line.labelTip
        elide: Text.ElideRight
    }
    TipText {
        classes: ["metric"]
        textFormat: Text.StyledText
        text: line.suffix === "" ? line.htmlEscaped(line.value)
              : line.htmlEscaped(line.value) + " <font color=\"" + line.suffixColor + "\">" + line.htmlEscaped(line.suffix) + "</font>"
        color: line.valueColor
        tip: line.valueTip
    }
    function htmlEscaped(s) { return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }
}

import QtQuick
import Quillmarch

// A verdict filter choice: an optional coloured dot, the label and the count at reduced opacity.
SegToggle {
    id: toggle
    property string label: ""
    property int count: 0
    property color dot: "transparent"
    property bool hasDot: false
    // Only a coloured choice may drop its label: its dot still tells it apart.
    readonly property real labelRoom: hasDot ? label.implicitWidth + 6 : 0
    // The count keeps the width of this many digits, so the toolbar does not move as it changes.
    property int countDigits: 4

    TextMetrics { id: countRoom; font: countText.font; text: "0".repeat(toggle.countDigits) }
    contentItem: Row {
        spacing: toggle.contentSpacing
        opacity: toggle.enabled ? 1 : 0.4
        Rectangle {
            visible: toggle.hasDot
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: toggle.dot
        }
        Text {
            id: label
            visible: toggle.showText || !toggle.hasDot
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.label
            font: toggle.font
            color: toggle.look.part.foreground ?? Theme.textMuted
        }
        // A shade smaller than the label, so the room kept for it still lets the toolbar take one
        // line at 1280.
        Text {
            id: countText
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(implicitWidth, countRoom.advanceWidth)
            text: toggle.count
            opacity: 0.6
            font.family: toggle.font.family
            font.weight: toggle.font.weight
            font.pixelSize: toggle.font.pixelSize - 1
            color: toggle.look.part.foreground ?? Theme.textMuted
        }
    }
}

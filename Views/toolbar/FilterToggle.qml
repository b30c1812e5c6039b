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

    TextMetrics { id: countRoom; font: toggle.font; text: "00000" }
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
        // The count keeps the width of five digits, so the toolbar does not move as it changes.
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(implicitWidth, countRoom.advanceWidth)
            text: toggle.count
            opacity: 0.6
            font: toggle.font
            color: toggle.look.part.foreground ?? Theme.textMuted
        }
    }
}

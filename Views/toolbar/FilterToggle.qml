import QtQuick
import Quillmarch

// A verdict filter choice: an optional coloured dot, the label and the count at reduced opacity.
SegToggle {
    id: toggle
    property string label: ""
    property int count: 0
    property color dot: "transparent"
    property bool hasDot: false

    contentItem: Row {
        spacing: 6
        Rectangle {
            visible: toggle.hasDot
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: toggle.dot
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.label
            font: toggle.font
            color: toggle.look.part.foreground ?? Theme.textMuted
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.count
            opacity: 0.6
            font: toggle.font
            color: toggle.look.part.foreground ?? Theme.textMuted
        }
    }
}

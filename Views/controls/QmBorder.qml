import QtQuick
import Quillmarch

// A styled box: "card", "chip", "segment", and "tile" with "selected" (a 2-unit accent ring).
Item {
    id: box
    property var classes: []
    readonly property var look: ThemeStyles.look("Border", classes, false, false, false).control
    default property alias content: inner.data
    readonly property real ring: look.ringWidth ?? 0

    implicitWidth: inner.childrenRect.width + padding[0] + padding[2]
    implicitHeight: inner.childrenRect.height + padding[1] + padding[3]
    property var padding: look.padding ?? [0, 0, 0, 0]

    Rectangle {
        visible: box.ring > 0
        anchors.fill: parent
        anchors.margins: -box.ring
        radius: (box.look.cornerRadius ?? 0) + box.ring
        color: box.look.ringColor ?? "transparent"
    }
    StyledFill {
        anchors.fill: parent
        part: box.look
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: box.padding[0]
        anchors.topMargin: box.padding[1]
        anchors.rightMargin: box.padding[2]
        anchors.bottomMargin: box.padding[3]
    }
}

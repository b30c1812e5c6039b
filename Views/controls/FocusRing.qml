import QtQuick
import Quillmarch

// Where the keyboard is: the ring a control's resolved look asks for while Tab has brought the
// focus to it, drawn over its parent's edge, or `offset` units outside it.
Rectangle {
    property var look: ({})
    property real offset: 0
    property real cornerRadius: look.cornerRadius ?? 4
    readonly property real ringWidth: look.focusRingWidth ?? 0

    anchors.fill: parent
    anchors.margins: -offset
    visible: ringWidth > 0
    color: "transparent"
    radius: cornerRadius + offset
    border.width: ringWidth
    border.color: look.focusRingColor ?? "transparent"
}

import QtQuick
import Quillmarch

// A translucent box floating over the frame picture; dimmed until the pointer rests on it.
Rectangle {
    id: box
    default property alias content: row.data
    property alias spacing: row.spacing
    property bool dims: true

    implicitWidth: row.implicitWidth + 2 * (3 + border.width)
    implicitHeight: row.implicitHeight + 2 * (3 + border.width)
    color: Theme.floatingBg
    border.color: Theme.floatingBorder
    border.width: 1
    radius: 7
    opacity: !dims || hover.hovered ? 1 : 0.7
    Behavior on opacity { NumberAnimation { duration: 150 } }

    HoverHandler { id: hover }
    Row {
        id: row
        anchors.centerIn: parent
    }
}

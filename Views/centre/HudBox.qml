import QtQuick
import Quillmarch

// A translucent box floating over the frame picture; dimmed until the pointer rests on it. Its
// controls stand in one line, and wrap onto more lines when the box may not be that wide.
Rectangle {
    id: box
    default property alias content: flow.data
    property alias spacing: flow.spacing
    property bool dims: true
    // The widest the box may be (the viewport's room); by default as wide as one line.
    property real maxWidth: Number.POSITIVE_INFINITY
    // One line's width of the content; a box whose parts come and go with the width sets its own.
    property real lineWidth: {
        let w = -flow.spacing
        for (let i = 0; i < flow.children.length; ++i)
            if (flow.children[i].visible) w += flow.children[i].width + flow.spacing
        return Math.max(0, w)
    }
    readonly property real chrome: 2 * (3 + border.width)
    readonly property bool oneLine: lineWidth + chrome <= maxWidth

    implicitWidth: flow.implicitWidth + chrome
    implicitHeight: flow.implicitHeight + chrome
    width: implicitWidth
    height: implicitHeight
    color: Theme.floatingBg
    border.color: Theme.floatingBorder
    border.width: 1
    radius: 7
    opacity: !dims || hover.hovered ? 1 : 0.7
    Behavior on opacity { NumberAnimation { duration: 150 } }

    HoverHandler { id: hover }
    Flow {
        id: flow
        x: 3 + box.border.width
        y: 3 + box.border.width
        width: Math.max(0, Math.min(box.lineWidth, box.maxWidth - box.chrome))
    }
}

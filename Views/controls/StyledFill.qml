import QtQuick
import Quillmarch

// A control's background from its resolved look: fill, corner radius and border, where the
// border may differ per side (left, top, right, bottom), and the focus ring when the look has one.
Item {
    id: fill
    property var part: ({})
    readonly property var edges: part.borderThickness ?? [0, 0, 0, 0]
    readonly property bool uniform: edges[0] === edges[1] && edges[1] === edges[2] && edges[2] === edges[3]
    readonly property color edgeColor: part.borderColor ?? "transparent"

    Rectangle {
        anchors.fill: parent
        color: fill.part.background ?? "transparent"
        radius: fill.part.cornerRadius ?? 0
        border.width: fill.uniform ? fill.edges[0] : 0
        border.color: fill.edgeColor
    }
    Rectangle { visible: !fill.uniform; color: fill.edgeColor; x: 0; y: 0; width: fill.edges[0]; height: parent.height }
    Rectangle { visible: !fill.uniform; color: fill.edgeColor; x: 0; y: 0; width: parent.width; height: fill.edges[1] }
    Rectangle { visible: !fill.uniform; color: fill.edgeColor; x: parent.width - width; y: 0; width: fill.edges[2]; height: parent.height }
    Rectangle { visible: !fill.uniform; color: fill.edgeColor; x: 0; y: parent.height - height; width: parent.width; height: fill.edges[3] }
    FocusRing { look: fill.part }
}

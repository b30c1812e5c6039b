import QtQuick
import Quillmarch

// A verdict pill: the verdict text in its colour on its tinted background.
Rectangle {
    id: pill
    property QtObject row: null
    property real horizontalPadding: 8
    property real verticalPadding: 2
    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding
    radius: 9
    color: row?.verdictBackground ?? "transparent"
    VerdictWord {
        id: label
        anchors.centerIn: parent
        row: pill.row
    }
}

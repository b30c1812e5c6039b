import QtQuick
import Quillmarch

// One legend or loss line: a 10 x 10 swatch in the item's colour and its text.
Row {
    id: entry
    required property var modelData
    property real fontSize: 12
    spacing: 6
    Rectangle {
        width: 10; height: 10; radius: 2
        anchors.verticalCenter: parent.verticalCenter
        color: entry.modelData.brush
    }
    QmText { classes: ["muted"]; text: entry.modelData.text; font.pixelSize: entry.fontSize }
}

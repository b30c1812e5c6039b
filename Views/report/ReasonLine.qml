import QtQuick
import Quillmarch

// One reason of the frame card: a dot level with the first line, the text wrapping beside it.
Item {
    id: line
    required property var modelData
    width: parent ? parent.width : 0
    implicitHeight: reasonText.implicitHeight + 4
    Rectangle {
        x: 0; y: 2 + 6
        width: 7; height: 7; radius: 2
        color: line.modelData.brush
    }
    QmText {
        id: reasonText
        x: 16; y: 2
        width: line.width - 16
        wrapMode: Text.Wrap
        text: line.modelData.text
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// One entry of the frame menu: its text, and its key as a hint at the right. An entry that does
// not apply to the frame takes no room.
MenuItem {
    id: item
    property string hint: ""
    property bool shown: true
    visible: shown
    height: shown ? implicitHeight : 0
    implicitHeight: 28
    hoverEnabled: true
    contentItem: Item {
        implicitWidth: label.implicitWidth + key.implicitWidth + 32
        QmText {
            id: label
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font.pixelSize: 12
        }
        QmText {
            id: key
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.hint
            classes: ["muted"]
        }
    }
    background: Rectangle {
        radius: 4
        color: item.highlighted || item.hovered ? Theme.rowSelected : "transparent"
    }
}

import QtQuick
import Quillmarch

// One line of the overlay legend: a swatch and its meaning.
Row {
    id: line
    property alias text: caption.text
    default property alias swatch: holder.data
    spacing: 6
    Item {
        id: holder
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 11
    }
    QmText {
        id: caption
        anchors.verticalCenter: parent.verticalCenter
        font.pixelSize: 11
    }
}

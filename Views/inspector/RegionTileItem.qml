import QtQuick
import Quillmarch

// One region of the frame: its mean star, as wide as the tile, and its FWHM and elongation; a
// region without stars keeps its place with "no stars" alone.
Column {
    id: tile
    required property var modelData
    spacing: 2
    Rectangle {
        width: tile.width
        readonly property bool hasImage: picture.sourceWidth > 0
        visible: hasImage
        height: hasImage ? width * picture.sourceHeight / picture.sourceWidth : 0
        radius: 6
        color: Theme.heroBg
        clip: true
        BitmapImage {
            id: picture
            anchors.fill: parent
            smooth: false
            image: tile.modelData.image
        }
    }
    QmText {
        width: tile.width
        classes: ["muted"]
        font.pixelSize: 10
        horizontalAlignment: Text.AlignHCenter
        text: tile.modelData.label
        elide: Text.ElideRight
    }
}

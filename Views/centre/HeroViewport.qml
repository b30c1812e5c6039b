import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// HeroViewport: the large frame picture (HeroImage), fitted when a new picture comes and zoomed
// and panned by wheel and drag; a double click fits it again.
Rectangle {
    id: viewport
    objectName: "HeroViewport"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel

    color: Theme.heroBg
    radius: 10
    clip: true

    FrameViewport { id: zoom }
    onWidthChanged: zoom.viewportResized(width, height)
    onHeightChanged: zoom.viewportResized(width, height)

    BitmapImage {
        id: hero
        objectName: "HeroImage"
        x: zoom.offsetX
        y: zoom.offsetY
        width: sourceWidth * zoom.zoom
        height: sourceHeight * zoom.zoom
        onImageChanged: zoom.pictureChanged(sourceWidth, sourceHeight)
        Binding on image {
            when: viewport.vm !== null
            value: viewport.vm?.heroDisplay
        }
    }

    QmText {
        anchors.centerIn: parent
        visible: !(viewport.vm?.hasSelection ?? false)
        text: qsTr("Select a frame to preview it.")
        color: Theme.placeholderText
        font.pixelSize: 14
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SizeAllCursor
        acceptedButtons: Qt.LeftButton | Qt.MiddleButton
        onPressed: mouse => zoom.press(mouse.x, mouse.y, mouse.button === Qt.LeftButton)
        onPositionChanged: mouse => zoom.move(mouse.x, mouse.y)
        onReleased: zoom.release()
        onCanceled: zoom.release()
        onDoubleClicked: zoom.fit()
        onWheel: wheel => zoom.wheel(wheel.x, wheel.y, wheel.angleDelta.y)
    }

    // The switches, legend, playback, blink, zoom and reference boxes over the picture.
    ViewportOverlays {
        anchors.fill: parent
        viewModel: viewport.vm
        zoom: zoom
    }
}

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

    // The zoom controls at the bottom right, over the picture.
    HudBox {
        objectName: "ZoomBox"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        visible: viewport.vm?.hasSelection ?? false
        spacing: 2
        HudButton {
            objectName: "ZoomOutButton"
            text: "\u2212"
            ToolTip.text: qsTr("Zoom out")
            onClicked: zoom.zoomOut()
        }
        QmText {
            objectName: "ZoomLabel"
            width: 38
            height: 22
            text: zoom.zoomLabel
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        HudButton {
            objectName: "ZoomInButton"
            text: "+"
            ToolTip.text: qsTr("Zoom in")
            onClicked: zoom.zoomIn()
        }
        HudButton {
            objectName: "ZoomFitButton"
            text: qsTr("Fit")
            ToolTip.text: qsTr("Fit to window")
            onClicked: zoom.fitAfterPreview(viewport.vm)
        }
        HudButton {
            objectName: "ZoomActualButton"
            text: "1:1"
            ToolTip.text: qsTr("Render at actual pixel size")
            onClicked: zoom.actualSizeAfterPreview(viewport.vm)
        }
    }
}

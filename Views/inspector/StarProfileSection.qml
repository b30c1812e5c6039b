import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The shown frame's stars stacked into one magnified mean star, with its caption; during
// playback only the caption, so the pane does not jump while frames change.
ColumnLayout {
    id: section
    objectName: "StarProfileSection"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property bool hasProfile: profile.sourceWidth > 0
    spacing: 6
    visible: hasProfile || (vm?.isPlaying ?? false)

    QmText { text: qsTr("STAR PROFILE"); classes: ["label"] }
    Rectangle {
        objectName: "StarProfileFrame"
        Layout.alignment: Qt.AlignHCenter
        visible: section.hasProfile
        // 176 square, or as wide as a pane narrower than that allows.
        Layout.fillWidth: true
        Layout.maximumWidth: 176 + 8
        Layout.preferredHeight: width
        implicitWidth: 176 + 8
        radius: 8
        color: Theme.heroBg
        Item {
            anchors.fill: parent
            anchors.margins: 4
            BitmapImage {
                id: profile
                objectName: "StarProfileImage"
                smooth: false
                Binding on image {
                    when: section.vm !== null
                    value: section.vm?.starProfile
                }
                // Uniform fit inside the square box.
                readonly property real fit: sourceWidth > 0 ? Math.min(parent.width / sourceWidth, parent.height / sourceHeight) : 0
                width: sourceWidth * fit
                height: sourceHeight * fit
                anchors.centerIn: parent
                HoverHandler { id: hover }
                ToolTip.visible: hover.hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Every measured star of this frame, averaged on its centre and magnified. Round means good; an oval means the stars are trailed.")
            }
        }
    }
    QmText {
        objectName: "StarProfileCaption"
        Layout.fillWidth: true
        classes: ["muted"]
        text: section.vm?.starProfileCaption ?? ""
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}

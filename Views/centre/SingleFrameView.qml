import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The selected frame: name, path and verdict with the hand-verdict buttons, the zoomable picture
// (HeroViewport) and the reasons, warnings and caption below it.
Item {
    id: view
    objectName: "SingleFrameView"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property QtObject row: vm?.selectedRow ?? null

    visible: vm?.isSingleView ?? true

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 0

        // Name and path beside the verdict buttons; in a narrow column the buttons go below, so
        // the name keeps room to be read. The buttons' room does not depend on the frame: "Auto"
        // and the widest verdict keep theirs while hidden or shorter, so stepping from frame to
        // frame moves neither the buttons nor the picture below.
        GridLayout {
            id: header
            objectName: "FrameHeader"
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            columns: stacked ? 1 : 2
            columnSpacing: 8
            rowSpacing: 6
            readonly property bool stacked: width < verdictSlot.naturalWidth + 8 + 180
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                // Long names lose their middle, where frames of a night differ least; the whole
                // name and path show as a tool tip.
                QmText {
                    objectName: "FrameName"
                    Layout.fillWidth: true
                    text: view.row?.name ?? ""
                    font.weight: Font.DemiBold
                    font.pixelSize: 13
                    elide: Text.ElideMiddle
                    HoverHandler { id: nameHover }
                    ToolTip.visible: nameHover.hovered && truncated
                    ToolTip.delay: 600
                    ToolTip.text: text
                }
                QmText {
                    objectName: "FramePath"
                    Layout.fillWidth: true
                    classes: ["muted"]
                    text: view.row?.fullPath ?? ""
                    elide: Text.ElideMiddle
                    HoverHandler { id: pathHover }
                    ToolTip.visible: pathHover.hovered && truncated
                    ToolTip.delay: 600
                    ToolTip.text: text
                }
            }
            Item {
                id: verdictSlot
                objectName: "VerdictSlot"
                Layout.alignment: header.stacked ? Qt.AlignLeft | Qt.AlignVCenter : Qt.AlignRight | Qt.AlignVCenter
                // In a column narrower than the buttons they take two lines, the same for every frame.
                Layout.maximumWidth: column.width
                readonly property real naturalWidth: approveButton.implicitWidth + rejectButton.implicitWidth
                                                     + autoRoom.width + pillRoom.width + 3 * verdictButtons.spacing
                readonly property real lineHeight: Math.max(approveButton.implicitHeight, pill.implicitHeight)
                implicitWidth: naturalWidth
                implicitHeight: verdictButtons.implicitHeight
                Flow {
                    id: verdictButtons
                    objectName: "VerdictButtons"
                    width: parent.width
                    spacing: 6
                    visible: view.vm?.hasSelection ?? false
                    HeaderVerdictButton {
                        id: approveButton
                        objectName: "ApproveButton"
                        height: verdictSlot.lineHeight
                        text: qsTr("Approve")
                        command: view.vm?.approveFrameCommand ?? null
                        tip: qsTr("Mark this frame good whatever the checks say (P)")
                    }
                    HeaderVerdictButton {
                        id: rejectButton
                        objectName: "RejectButton"
                        height: verdictSlot.lineHeight
                        text: qsTr("Reject")
                        command: view.vm?.rejectFrameCommand ?? null
                        tip: qsTr("Mark this frame rejected whatever the checks say (X)")
                    }
                    Item {
                        id: autoRoom
                        width: autoButton.implicitWidth
                        height: verdictSlot.lineHeight
                        HeaderVerdictButton {
                            id: autoButton
                            objectName: "AutoButton"
                            height: parent.height
                            text: qsTr("Auto")
                            visible: view.row?.isManual ?? false
                            command: view.vm?.clearFrameVerdictCommand ?? null
                            tip: qsTr("Drop your mark and use the automatic verdict again (U)")
                        }
                    }
                    Item {
                        id: pillRoom
                        // The widest verdict with the hand mark's pencil.
                        width: Math.max(rejectedWord.advanceWidth, unknownWord.advanceWidth, goodWord.advanceWidth,
                                        errorWord.advanceWidth) + 4 + 11 + 2 * 10
                        height: verdictSlot.lineHeight
                        TextMetrics { id: rejectedWord; font: pillFont.font; text: "REJECTED" }
                        TextMetrics { id: unknownWord; font: pillFont.font; text: "UNKNOWN" }
                        TextMetrics { id: goodWord; font: pillFont.font; text: "GOOD" }
                        TextMetrics { id: errorWord; font: pillFont.font; text: "ERROR" }
                        QmText { id: pillFont; visible: false; font.pixelSize: 11; font.weight: Font.DemiBold }
                        VerdictPill {
                            id: pill
                            objectName: "HeaderVerdictPill"
                            anchors.verticalCenter: parent.verticalCenter
                            row: view.row
                            horizontalPadding: 10
                            verticalPadding: 3
                            HoverHandler { id: pillHover }
                            // "✎ = set by you", with the pencil drawn as the pill draws it.
                            ToolTip {
                                objectName: "PillToolTip"
                                visible: pillHover.hovered
                                delay: 600
                                contentItem: Row {
                                    spacing: 4
                                    QmIcon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        size: 12
                                        strokeWidth: 2.4
                                        path: Theme.iconPencil
                                        color: Theme.textPrimary
                                    }
                                    QmText { anchors.verticalCenter: parent.verticalCenter; text: qsTr("= set by you") }
                                }
                            }
                        }
                    }
                }
            }
        }

        HeroViewport {
            Layout.fillWidth: true
            Layout.fillHeight: true
            viewModel: view.vm
        }

        // Reasons, warnings and caption in a band of one height whatever a frame has to say: each
        // keeps to its lines (one in a short view) and the band has room for all of them, so the
        // picture keeps its size and place from frame to frame; what is cut off shows whole as a
        // tool tip. During playback the texts go and the band stays.
        Item {
            id: notes
            objectName: "FrameNotes"
            Layout.fillWidth: true
            Layout.topMargin: 10
            readonly property int lines: view.height < 600 ? 1 : 2
            implicitHeight: reasonsText.room + warningsText.room + captionText.room + 2 * notesColumn.spacing
            ColumnLayout {
                id: notesColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                spacing: 4
                visible: !(view.vm?.isPlaying ?? false)
                CaptionText {
                    id: reasonsText
                    objectName: "FrameReasons"
                    Layout.fillWidth: true
                    lines: notes.lines
                    visible: view.vm?.hasSelectedReasons ?? false
                    text: view.vm?.selectedReasons ?? ""
                    color: Theme.reasonsText
                }
                CaptionText {
                    id: warningsText
                    objectName: "FrameWarnings"
                    Layout.fillWidth: true
                    lines: notes.lines
                    visible: view.row?.hasWarnings ?? false
                    text: view.row?.warnings ?? ""
                    color: Theme.warningsText
                }
                CaptionText {
                    id: captionText
                    objectName: "FrameCaption"
                    Layout.fillWidth: true
                    lines: notes.lines
                    classes: ["muted"]
                    text: view.vm?.previewCaption ?? ""
                }
            }
        }
    }
}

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
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 0

        // Name and path beside the verdict buttons; in a narrow column the buttons go below, so
        // the name keeps room to be read.
        GridLayout {
            id: header
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            columns: stacked ? 1 : 2
            columnSpacing: 8
            rowSpacing: 6
            readonly property bool stacked: width < verdictButtons.implicitWidth + 8 + 180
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
            Row {
                id: verdictButtons
                objectName: "VerdictButtons"
                Layout.alignment: header.stacked ? Qt.AlignLeft | Qt.AlignVCenter : Qt.AlignRight | Qt.AlignVCenter
                spacing: 6
                visible: view.vm?.hasSelection ?? false
                HeaderVerdictButton {
                    objectName: "ApproveButton"
                    text: qsTr("Approve")
                    command: view.vm?.approveFrameCommand ?? null
                    tip: qsTr("Mark this frame good whatever the checks say (P)")
                }
                HeaderVerdictButton {
                    objectName: "RejectButton"
                    text: qsTr("Reject")
                    command: view.vm?.rejectFrameCommand ?? null
                    tip: qsTr("Mark this frame rejected whatever the checks say (X)")
                }
                HeaderVerdictButton {
                    objectName: "AutoButton"
                    text: qsTr("Auto")
                    visible: view.row?.isManual ?? false
                    command: view.vm?.clearFrameVerdictCommand ?? null
                    tip: qsTr("Drop your mark and use the automatic verdict again (U)")
                }
                VerdictPill {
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

        HeroViewport {
            Layout.fillWidth: true
            Layout.fillHeight: true
            viewModel: view.vm
        }

        // Reasons, warnings and caption; in a short view each keeps to one line.
        ColumnLayout {
            id: notes
            objectName: "FrameNotes"
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 4
            visible: !(view.vm?.isPlaying ?? false)
            readonly property int lines: view.height < 600 ? 1 : 4
            CaptionText {
                objectName: "FrameReasons"
                Layout.fillWidth: true
                lines: notes.lines
                visible: view.vm?.hasSelectedReasons ?? false
                text: view.vm?.selectedReasons ?? ""
                color: Theme.reasonsText
            }
            CaptionText {
                objectName: "FrameWarnings"
                Layout.fillWidth: true
                lines: notes.lines
                visible: view.row?.hasWarnings ?? false
                text: view.row?.warnings ?? ""
                color: Theme.warningsText
            }
            CaptionText {
                objectName: "FrameCaption"
                Layout.fillWidth: true
                lines: notes.lines
                classes: ["muted"]
                text: view.vm?.previewCaption ?? ""
            }
        }
    }
}

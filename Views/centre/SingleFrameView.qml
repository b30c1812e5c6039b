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

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                QmText {
                    objectName: "FrameName"
                    Layout.fillWidth: true
                    text: view.row?.name ?? ""
                    font.weight: Font.DemiBold
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
                QmText {
                    Layout.fillWidth: true
                    classes: ["muted"]
                    text: view.row?.fullPath ?? ""
                    elide: Text.ElideRight
                }
            }
            Row {
                Layout.alignment: Qt.AlignVCenter
                spacing: 6
                visible: view.vm?.hasSelection ?? false
                HeaderVerdictButton {
                    text: qsTr("Approve")
                    command: view.vm?.approveFrameCommand ?? null
                    tip: qsTr("Mark this frame good whatever the checks say (P)")
                }
                HeaderVerdictButton {
                    text: qsTr("Reject")
                    command: view.vm?.rejectFrameCommand ?? null
                    tip: qsTr("Mark this frame rejected whatever the checks say (X)")
                }
                HeaderVerdictButton {
                    text: qsTr("Auto")
                    visible: view.row?.isManual ?? false
                    command: view.vm?.clearFrameVerdictCommand ?? null
                    tip: qsTr("Drop your mark and use the automatic verdict again (U)")
                }
                VerdictPill {
                    anchors.verticalCenter: parent.verticalCenter
                    row: view.row
                    horizontalPadding: 10
                    verticalPadding: 3
                    HoverHandler { id: pillHover }
                    ToolTip.visible: pillHover.hovered
                    ToolTip.text: qsTr("✎ = set by you")
                }
            }
        }

        HeroViewport {
            Layout.fillWidth: true
            Layout.fillHeight: true
            viewModel: view.vm
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 4
            visible: !(view.vm?.isPlaying ?? false)
            QmText {
                Layout.fillWidth: true
                visible: view.vm?.hasSelectedReasons ?? false
                text: view.vm?.selectedReasons ?? ""
                color: Theme.reasonsText
                wrapMode: Text.Wrap
            }
            QmText {
                Layout.fillWidth: true
                visible: view.row?.hasWarnings ?? false
                text: view.row?.warnings ?? ""
                color: Theme.warningsText
                wrapMode: Text.Wrap
            }
            QmText {
                Layout.fillWidth: true
                classes: ["muted"]
                text: view.vm?.previewCaption ?? ""
                wrapMode: Text.Wrap
            }
        }
    }
}

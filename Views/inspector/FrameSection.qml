import QtQuick
import QtQuick.Layouts
import Quillmarch

// The inspector's first section: the frame's name, verdict and reasons (outside the single-frame
// view, which shows them itself), its warnings, or a prompt without a selection.
ColumnLayout {
    id: section
    objectName: "InspectorFrameSection"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property QtObject row: vm?.selectedRow ?? null
    readonly property bool hasSelection: vm?.hasSelection ?? false
    spacing: 6

    ColumnLayout {
        objectName: "InspectorFrameHeader"
        Layout.fillWidth: true
        spacing: 6
        visible: !(section.vm?.isSingleView ?? true)
        QmText { text: qsTr("FRAME"); classes: ["label"] }
        QmText {
            objectName: "InspectorFrameName"
            Layout.fillWidth: true
            visible: section.hasSelection
            text: section.row?.name ?? ""
            wrapMode: Text.WrapAnywhere
            font.pixelSize: 12
        }
        VerdictPill {
            objectName: "InspectorVerdict"
            visible: section.hasSelection
            row: section.row
            horizontalPadding: 10
            verticalPadding: 3
        }
        QmText {
            objectName: "InspectorReasons"
            Layout.fillWidth: true
            visible: section.vm?.hasSelectedReasons ?? false
            text: section.vm?.selectedReasons ?? ""
            color: Theme.reasonsText
            wrapMode: Text.Wrap
            font.pixelSize: 12
        }
    }
    QmText {
        objectName: "InspectorWarnings"
        Layout.fillWidth: true
        visible: section.row?.hasWarnings ?? false
        text: section.row?.warnings ?? ""
        color: Theme.warningsText
        wrapMode: Text.Wrap
        font.pixelSize: 12
    }
    QmText {
        objectName: "InspectorPrompt"
        Layout.fillWidth: true
        visible: !section.hasSelection
        text: qsTr("Select a frame to see its measurements.")
        classes: ["muted"]
        wrapMode: Text.Wrap
    }
}

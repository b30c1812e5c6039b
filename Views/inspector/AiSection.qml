import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The selected frame's network score, the model choice and the button that scores this frame.
ColumnLayout {
    id: section
    objectName: "AiSection"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property QtObject row: vm?.selectedRow ?? null
    readonly property bool scoring: vm?.isAiScoring ?? false
    spacing: 4
    visible: (vm?.isCnnAvailable ?? false) && (vm?.hasSelection ?? false)

    RowLayout {
        Layout.fillWidth: true
        QmText { Layout.fillWidth: true; Layout.alignment: Qt.AlignVCenter; text: qsTr("AI SCORING"); classes: ["label"] }
        QmComboBox {
            id: modelBox
            objectName: "CnnModelBox"
            visible: section.vm?.hasSeveralCnnModels ?? false
            implicitHeight: 24
            font.pixelSize: 11
            leftPadding: 8
            // As wide as the longest name, but never crowding out the section's label: a name
            // cut short here reads in full in the list and in the tool tip.
            readonly property real widest: ViewFormat.widestText(section.vm?.cnnModels ?? [], font)
            Layout.preferredWidth: Math.min(widest + leftPadding + rightPadding, section.width * 0.6)
            // The list opens as wide as its longest name, its right edge under the box's.
            popup.width: Math.min(Math.max(width, widest + 40), (Window.width || Infinity) - 24)
            popup.x: width - popup.width
            model: section.vm?.cnnModels ?? []
            currentIndex: Math.max(0, (section.vm?.cnnModels ?? []).indexOf(section.vm?.selectedCnnModel ?? ""))
            onActivated: index => { if (section.vm) section.vm.selectedCnnModel = section.vm.cnnModels[index] }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("The AI model to score with: %1 (the folders under models/).").arg((section.vm?.cnnModels ?? []).join(", "))
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 7
        MetricLine {
            Layout.fillWidth: true
            label: qsTr("AI score")
            labelTip: qsTr("0-100%, higher is better: one minus the model's average 'bad' probability over the patches it looked at. Under 50% it reckons the frame bad.")
            value: section.row?.cnn ?? ""
            valueColor: section.row?.aiForeground ?? Theme.textPrimary
        }
        MetricLine {
            Layout.fillWidth: true
            label: qsTr("Patches judged bad")
            labelTip: qsTr("The frame is cut into 128-px patches (up to 200); these are the ones the model gives over 50% of being bad.")
            value: section.row?.cnnMean ?? ""
        }
        MetricLine { Layout.fillWidth: true; label: qsTr("Patches scored"); value: section.row?.cnnPatches ?? "" }
        MetricLine { Layout.fillWidth: true; label: qsTr("Scored by"); value: section.row?.aiModel ?? "" }
    }
    QmButton {
        id: scoreButton
        objectName: "ScoreWithAiButton"
        Layout.fillWidth: true
        Layout.topMargin: 4
        iconPath: Theme.iconAi
        contentSpacing: 7
        enabled: section.vm?.scoreSelectedWithAiCommand?.canExecute ?? false
        onClicked: section.vm?.scoreSelectedWithAiCommand?.execute()
        text: section.scoring ? qsTr("Scoring…")
            : (section.row?.hasAiScore ?? false) ? qsTr("Score again with") + " " + (section.vm?.selectedCnnModel ?? "")
            : qsTr("Score this frame with AI")
        readonly property string explanation: qsTr("Run the chosen AI model over this frame alone - AI scoring does not need to be on for the scan")
        ToolTip.visible: hovered
        ToolTip.delay: 600
        // A caption cut short (a long model name) reads in full here.
        ToolTip.text: caption.truncated ? text + "\n" + explanation : explanation
        // The caption is cut to the button's width, never past the pane's edge; its length must
        // not widen the section either.
        contentItem: Item {
            implicitWidth: icon.width
            implicitHeight: Math.max(icon.height, caption.implicitHeight)
            Row {
                anchors.centerIn: parent
                spacing: scoreButton.contentSpacing
                opacity: scoreButton.enabled ? 1 : 0.4
                QmIcon {
                    id: icon
                    anchors.verticalCenter: parent.verticalCenter
                    size: scoreButton.iconSize
                    path: scoreButton.iconPath
                    color: scoreButton.foreground
                }
                Text {
                    id: caption
                    objectName: "ScoreWithAiCaption"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, scoreButton.availableWidth - icon.width - parent.spacing))
                    elide: Text.ElideRight
                    text: scoreButton.text
                    font: scoreButton.font
                    color: scoreButton.look.part.foreground ?? Theme.textPrimary
                }
            }
        }
    }
}

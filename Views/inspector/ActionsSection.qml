import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// Moving all rejected or all good frames out of the scanned folders: each button only opens the
// move dialog, which says where they go.
ColumnLayout {
    id: section
    objectName: "ActionsSection"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The view model's move dialog, once it offers one.
    readonly property bool canOpenMove: typeof vm?.openMove === "function"
    spacing: 6
    visible: vm?.hasResults ?? false

    QmText { text: qsTr("ACTIONS"); classes: ["label"] }
    QmButton {
        id: moveRejected
        objectName: "MoveRejectedButton"
        Layout.fillWidth: true
        // In a narrow pane the label keeps to the button, cut off at its end.
        contentItem: Text {
            text: moveRejected.text
            font: moveRejected.font
            color: moveRejected.foreground
            opacity: moveRejected.enabled ? 1 : 0.4
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        text: section.vm?.moveRejectedLabel ?? ""
        enabled: (section.vm?.hasRejected ?? false) && section.canOpenMove
        onClicked: section.vm.openMove("bad", "rejected")
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("Move every rejected frame: into a subfolder beside it, or to another folder")
    }
    QmButton {
        id: moveGood
        objectName: "MoveGoodButton"
        Layout.fillWidth: true
        // In a narrow pane the label keeps to the button, cut off at its end.
        contentItem: Text {
            text: moveGood.text
            font: moveGood.font
            color: moveGood.foreground
            opacity: moveGood.enabled ? 1 : 0.4
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        text: section.vm?.moveGoodLabel ?? ""
        enabled: (section.vm?.hasGood ?? false) && section.canOpenMove
        onClicked: section.vm.openMove("good", "good")
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("Move every good frame: into a subfolder beside it, or to another folder")
    }
    QmText {
        Layout.fillWidth: true
        Layout.topMargin: 2
        classes: ["muted"]
        font.pixelSize: 11
        lineHeight: 15
        lineHeightMode: Text.FixedHeight
        wrapMode: Text.Wrap
        text: qsTr("The app never deletes frames. Move them out, check them, then delete them yourself.")
    }
}

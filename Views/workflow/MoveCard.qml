import QtQuick
import QtQuick.Layouts
import Quillmarch

// The move dialog: where the frames about to be moved go. Three modes, the subfolder name or the
// destination folder, an example of where the first frame lands, the error line, Cancel and Move.
QmBorder {
    id: card
    objectName: "MoveCard"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property bool moving: vm?.isMoving ?? false
    // Enter moves, as a click on "Move" does.
    readonly property Item defaultButton: moveButton

    classes: ["card"]
    padding: [0, 0, 0, 0]
    width: 560
    // Its whole content, or the room the overlay gives it with the content scrolling.
    property real roomHeight: Infinity
    height: Math.min(column.implicitHeight + 40, roomHeight)

    ThemedFolderDialog {
        id: rootDialog
        objectName: "MoveRootDialog"
        title: qsTr("Choose the destination folder")
        onAccepted: {
            if (!card.vm)
                return
            card.vm.moveRoot = ViewFormat.localPath(selectedFolder)
            // A destination only applies to the other two modes.
            if (card.vm.moveToSubfolder)
                card.vm.moveToTree = true
        }
    }
    function browse() {
        if (!vm)
            return
        rootDialog.open(vm.folderPicker.startFolder(vm.moveRoot))
    }

    CardScroller {
        contentHeight: column.implicitHeight + 40
        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: card.width - 40
            spacing: 10

            QmText {
                objectName: "MoveTitle"
                Layout.fillWidth: true
                text: card.vm?.moveTitle ?? ""
                font.pixelSize: 15
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            MoveRadio {
                objectName: "MoveToSubfolder"
                text: qsTr("Into a subfolder beside each frame")
                checked: card.vm?.moveToSubfolder ?? false
                onToggled: if (card.vm) card.vm.moveToSubfolder = checked
            }
            RowLayout {
                Layout.leftMargin: 28
                spacing: 8
                enabled: card.vm?.moveToSubfolder ?? false
                opacity: enabled ? 1 : 0.5
                QmText {
                    classes: ["muted"]
                    text: qsTr("Subfolder name")
                    Layout.alignment: Qt.AlignVCenter
                }
                QmTextField {
                    objectName: "MoveSubfolderBox"
                    Layout.preferredWidth: 180
                    text: card.vm?.moveSubfolder ?? ""
                    onTextEdited: if (card.vm) card.vm.moveSubfolder = text
                }
            }
            MoveRadio {
                objectName: "MoveToTree"
                text: qsTr("Into another folder, keeping the folder structure")
                checked: card.vm?.moveToTree ?? false
                onToggled: if (card.vm) card.vm.moveToTree = checked
            }
            MoveRadio {
                objectName: "MoveToFlat"
                text: qsTr("All into one folder")
                checked: card.vm?.moveToFlat ?? false
                onToggled: if (card.vm) card.vm.moveToFlat = checked
            }
            RowLayout {
                Layout.leftMargin: 28
                Layout.fillWidth: true
                spacing: 8
                enabled: !(card.vm?.moveToSubfolder ?? true)
                opacity: enabled ? 1 : 0.5
                QmTextField {
                    objectName: "MoveRootBox"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Destination folder")
                    text: card.vm?.moveRoot ?? ""
                    onTextEdited: if (card.vm) card.vm.moveRoot = text
                }
                QmButton {
                    objectName: "MoveBrowseButton"
                    text: qsTr("Browse…")
                    onClicked: card.browse()
                }
            }
            QmText {
                objectName: "MovePreview"
                Layout.fillWidth: true
                classes: ["muted"]
                text: card.vm?.movePreview ?? ""
                visible: text !== ""
                wrapMode: Text.Wrap
                font.pixelSize: 11
                lineHeightMode: Text.FixedHeight
                lineHeight: 15
            }
            QmText {
                objectName: "MoveError"
                Layout.fillWidth: true
                text: card.vm?.moveError ?? ""
                visible: text !== ""
                color: "#F07070"
                wrapMode: Text.Wrap
            }
            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                QmButton {
                    objectName: "MoveCancelButton"
                    text: qsTr("Cancel")
                    enabled: !card.moving
                    onClicked: card.vm?.cancelMoveCommand.execute()
                }
                QmButton {
                    id: moveButton
                    objectName: "MoveConfirmButton"
                    text: qsTr("Move")
                    classes: ["accent"]
                    enabled: !card.moving
                    onClicked: card.vm?.confirmMoveCommand.execute()
                }
            }
        }
    }
}

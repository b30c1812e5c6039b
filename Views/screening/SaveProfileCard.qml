import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// Asks for the name the current thresholds are saved under. The view model checks the name and
// saves; the card shows its error and closes when it is done.
QmBorder {
    id: card
    objectName: "SaveProfileCard"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel

    classes: ["card"]
    padding: [0, 0, 0, 0]
    width: 420
    // Its whole content, or the room the overlay gives it with the content scrolling.
    property real roomHeight: Infinity
    height: Math.min(column.implicitHeight + 40, roomHeight)

    // Shown: the name box takes the keyboard with its text selected, ready to be typed over.
    function takeFocus() {
        nameBox.forceActiveFocus()
        nameBox.selectAll()
    }

    CardScroller {
        contentHeight: column.implicitHeight + 40
        Column {
            id: column
            x: 20
            y: 20
            width: card.width - 40
            spacing: 10
            QmText { text: qsTr("Save screening profile"); font.pixelSize: 15; font.weight: Font.Bold }
            QmText {
                width: parent.width
                text: qsTr("Saves the current thresholds under a name. Saving under an existing name replaces that profile.")
                classes: ["muted"]
                wrapMode: Text.Wrap
            }
            QmTextField {
                id: nameBox
                objectName: "ProfileNameBox"
                width: parent.width
                placeholderText: qsTr("e.g. Namibia narrowband")
                text: card.vm?.profileNameInput ?? ""
                onTextEdited: if (card.vm) card.vm.profileNameInput = text
            }
            QmText {
                objectName: "ProfileNameError"
                width: parent.width
                text: card.vm?.profileNameError ?? ""
                visible: text !== ""
                color: "#FFF07070"
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                QmButton {
                    objectName: "SaveProfileCancelButton"
                    text: qsTr("Cancel")
                    onClicked: card.vm?.cancelSaveProfileCommand.execute()
                }
                QmButton {
                    objectName: "SaveProfileSaveButton"
                    text: qsTr("Save")
                    classes: ["accent"]
                    onClicked: card.vm?.confirmSaveProfileCommand.execute()
                }
            }
        }
    }
}

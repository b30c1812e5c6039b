import QtQuick
import Quillmarch

// The confirmation asked for before an action: title, message, "Cancel" and the action button,
// which looks dangerous when the action destroys something.
QmBorder {
    id: card
    objectName: "ConfirmCard"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // Enter answers with the action, unless it destroys something: a stray Enter must not.
    readonly property Item defaultButton: (vm?.isConfirmDestructive ?? false) ? null : actionButton

    classes: ["card"]
    padding: [0, 0, 0, 0]
    width: 460
    // Its whole content, or the room the overlay gives it with the content scrolling.
    property real roomHeight: Infinity
    height: Math.min(column.implicitHeight + 40, roomHeight)

    CardScroller {
        contentHeight: column.implicitHeight + 40
        Column {
            id: column
            x: 20
            y: 20
            width: card.width - 40
            spacing: 12
            QmText {
                objectName: "ConfirmTitle"
                width: parent.width
                text: card.vm?.confirmTitle ?? ""
                font.pixelSize: 15
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            QmText {
                objectName: "ConfirmMessage"
                width: parent.width
                text: card.vm?.confirmMessage ?? ""
                color: Theme.confirmMessage
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                QmButton {
                    objectName: "ConfirmCancelButton"
                    text: qsTr("Cancel")
                    onClicked: card.vm?.cancelConfirmCommand.execute()
                }
                QmButton {
                    id: actionButton
                    objectName: "ConfirmActionButton"
                    text: card.vm?.confirmActionText ?? ""
                    classes: (card.vm?.isConfirmDestructive ?? false) ? ["danger"] : ["accent"]
                    onClicked: card.vm?.confirmCommand.execute()
                }
            }
        }
    }
}

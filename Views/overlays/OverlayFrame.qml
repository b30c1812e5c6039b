import QtQuick
import Quillmarch

// The frame of a modal panel or dialog: a backdrop over the whole view that swallows pointer
// input, with the overlay's card centred on it. It is a focus scope of its own: the keyboard
// stays inside while it is shown, and leaves with it.
FocusScope {
    id: overlay
    property bool shown: false
    property alias color: backdrop.color
    // The window keeps Tab inside the topmost shown overlay (MainWindow::OpenOverlay).
    readonly property bool modalOverlay: true
    // The notices and status bars stay drawn above every backdrop: the card is centred in the
    // room above them, so they never hide its buttons.
    property real bottomInset: 0
    readonly property real roomHeight: Math.max(0, height - bottomInset)
    default property alias card: cardSlot.data
    signal backdropPressed()

    visible: shown
    // The keyboard goes with the pointer: typing must not reach the folder box behind a dialog.
    // On closing, the focus returns to the view, whose shortcuts then work again: a control of
    // the hidden card would otherwise keep it (and a text box there would take the typing).
    onShownChanged: {
        if (shown) {
            forceActiveFocus()
        } else if (focus && parent) {
            focus = false
            parent.forceActiveFocus()
        }
    }

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onPressed: overlay.backdropPressed()
        onWheel: (wheel) => wheel.accepted = true
    }

    // A card that can scroll its content is told the room it has: the height above the bars,
    // less a margin of 12 above and below.
    Binding {
        target: cardSlot.card
        property: "roomHeight"
        value: Math.max(0, overlay.roomHeight - 24)
        when: cardSlot.card !== null && cardSlot.card.roomHeight !== undefined
    }

    Item {
        id: cardSlot
        x: Math.round((overlay.width - width) / 2)
        y: Math.round(Math.max(0, (overlay.roomHeight - height) / 2))
        // The card's own size: the press catcher below fills the slot, so the slot's children
        // rectangle would keep the widest size the card ever had.
        readonly property Item card: children.length > 1 ? children[1] : null
        width: card ? card.width : 0
        height: card ? card.height : 0
        // A press on the card is the card's: it never reaches the backdrop.
        MouseArea { anchors.fill: parent; z: -1; acceptedButtons: Qt.AllButtons }
    }
}

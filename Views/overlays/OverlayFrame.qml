import QtQuick
import Quillmarch

// The frame of a modal panel or dialog: a backdrop over the whole view that swallows pointer
// input, with the overlay's card centred on it.
Rectangle {
    id: overlay
    property bool shown: false
    default property alias card: cardSlot.data
    signal backdropPressed()

    visible: shown
    color: Theme.backdrop
    // The keyboard goes with the pointer: typing must not reach the folder box behind a dialog.
    // On closing, the focus returns to the view, whose shortcuts then work again.
    onShownChanged: {
        if (shown)
            forceActiveFocus()
        else if (activeFocus && parent)
            parent.forceActiveFocus()
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onPressed: overlay.backdropPressed()
        onWheel: (wheel) => wheel.accepted = true
    }

    Item {
        id: cardSlot
        anchors.centerIn: parent
        // The card's own size: the press catcher below fills the slot, so the slot's children
        // rectangle would keep the widest size the card ever had.
        readonly property Item card: children.length > 1 ? children[1] : null
        width: card ? card.width : 0
        height: card ? card.height : 0
        // A press on the card is the card's: it never reaches the backdrop.
        MouseArea { anchors.fill: parent; z: -1; acceptedButtons: Qt.AllButtons }
    }
}

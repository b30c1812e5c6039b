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
        width: childrenRect.width
        height: childrenRect.height
        // A press on the card is the card's: it never reaches the backdrop.
        MouseArea { anchors.fill: parent; z: -1; acceptedButtons: Qt.AllButtons }
    }
}

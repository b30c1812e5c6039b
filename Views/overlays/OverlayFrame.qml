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
    // Opening takes the keyboard to the card's first control (unless the card places it itself),
    // so typing never reaches the folder box behind it; closing gives it back to the control that
    // opened the overlay, else to the view, whose shortcuts then work again.
    property bool focusFirstControl: true
    FocusReturn { id: opener }
    onShownChanged: {
        if (shown) {
            const from = Window.activeFocusItem
            opener.keep(from && from !== parent && !overlay.holds(from) ? from : null)
            forceActiveFocus()
            if (focusFirstControl)
                Qt.callLater(overlay.focusFirst)
        } else {
            const at = Window.activeFocusItem
            // Another overlay opened above this one keeps the keyboard it has taken.
            const strayed = !at || at === parent || overlay.holds(at) || !at.visible
            if (focus || strayed) {
                focus = false
                if (parent)
                    parent.forceActiveFocus()
                // Once what closed it has run its course: a move that emptied the list has by
                // then disabled the button that opened it.
                Qt.callLater(overlay.giveBack)
            }
        }
    }
    function giveBack() {
        const at = Window.activeFocusItem
        // Shown again, or the keyboard has been taken somewhere meanwhile.
        if (shown || (at && at !== parent && at !== Window.contentItem))
            return
        if (!opener.giveBack())
            focusBeneath()
    }
    function holds(item) {
        for (let i = item; i; i = i.parent)
            if (i === overlay)
                return true
        return false
    }
    // Without the opener: the overlay still shown beneath (the screening panel under its
    // confirmation), else the view.
    function focusBeneath() {
        if (!parent)
            return
        const others = parent.children
        for (let i = others.length - 1; i >= 0; --i) {
            if (others[i] !== overlay && others[i].modalOverlay === true && others[i].shown) {
                others[i].forceActiveFocus()
                others[i].focusFirst()
                return
            }
        }
        parent.forceActiveFocus()
    }
    // The card's first control in Tab order, with its ring when the keyboard opened the overlay
    // (not when a click did, nor when the program showed it unasked).
    function focusFirst() {
        if (!shown)
            return
        let next = overlay
        for (let guard = 0; guard < 10000; ++guard) {
            next = next.nextItemInFocusChain(true)
            if (!next || next === overlay)
                return
            if (holds(next) && next.visible && next.enabled && next.activeFocusOnTab) {
                opener.give(next, opener.reason())
                return
            }
        }
    }
    // Enter: the card's default (accent) button acts, as a click on it would; false when the card
    // has none or it cannot act now.
    function pressDefault() {
        const button = cardSlot.card?.defaultButton ?? null
        if (!button || !button.visible || !button.enabled)
            return false
        button.clicked()
        return true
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

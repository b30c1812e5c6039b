import QtQuick
import Quillmarch

// Where the keyboard was when a panel, dialog or menu opened, so that closing gives it back to
// that control, with its ring when the keyboard had brought it there. A control that has gone
// (a row rebuilt), been hidden or disabled meanwhile is not given the keyboard.
QtObject {
    property Item opener: null
    property bool byKeyboard: false

    // Whether `item` holds the focus because the keyboard brought it there: a control knows its
    // focus reason, a list or a chart says so through KeyboardFocus.
    function keyboardHeld(item) {
        if (!item)
            return false
        const reason = item.focusReason
        if (reason === undefined)
            return item.KeyboardFocus.shown
        return reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason || reason === Qt.ShortcutFocusReason
    }
    // Notes `item`, the focused item as the opening begins.
    function keep(item) {
        opener = item
        byKeyboard = keyboardHeld(item)
    }
    // The reason to give a control focus on the opener's behalf: the keyboard's when it opened
    // by the keyboard, so the ring shows where the keys now go.
    function reason() {
        return byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason
    }
    // Gives the keyboard back to the opener or, when it can no longer act (nothing left to
    // move), to the next control after it in Tab order; false when there is none to take it.
    function giveBack() {
        const from = opener
        opener = null
        if (!from || !from.visible)
            return false
        let to = from.enabled ? from : null
        for (let next = from.nextItemInFocusChain(true), guard = 0; !to && next && next !== from && guard < 1000;
             next = next.nextItemInFocusChain(true), ++guard) {
            if (next.visible && next.enabled && next.activeFocusOnTab)
                to = next
        }
        if (!to)
            return false
        give(to, reason())
        return true
    }
    // Gives `item` the keyboard for `reason`. An item that holds it already gets no focus event
    // to carry the reason: it is told, so its ring shows (or not) as for a fresh focus.
    function give(item, why) {
        item.forceActiveFocus(why)
        const keyboard = why === Qt.TabFocusReason || why === Qt.BacktabFocusReason || why === Qt.ShortcutFocusReason
        if (item.focusReason !== undefined)
            item.focusReason = why
        else if (item.activeFocus)
            item.KeyboardFocus.shown = keyboard
    }
}

import QtQuick
import Quillmarch

// Keeps the control the keyboard has just reached in sight: every list or pane that scrolls it
// moves just enough to show it whole, since a ring drawn out of sight shows nothing. Focus that a
// click gave moves nothing, so nothing shifts under the pointer.
Item {
    id: follower
    // Room left beyond the control's edge, for its ring and a little air.
    property real margin: 6

    Connections {
        target: follower.Window.window
        function onActiveFocusItemChanged() { follower.reveal(follower.Window.activeFocusItem) }
    }

    // Whether the keyboard brought the focus there (its reason, or KeyboardFocus for a list).
    FocusReturn { id: reasons }
    function byKeyboard(item) { return reasons.keyboardHeld(item) }
    // The position that shows [start, end) of the content in a view of `size` scrolled to `at`.
    function within(at, start, end, size, least, most) {
        let next = at
        if (end > next + size) next = end - size
        if (start < next) next = start
        return Math.max(least, Math.min(next, most))
    }
    function reveal(item) {
        if (!item || !byKeyboard(item))
            return
        for (let view = item.parent; view; view = view.parent) {
            if (!(view instanceof Flickable))
                continue
            const r = item.mapToItem(view.contentItem, 0, 0, item.width, item.height)
            if (view.contentHeight > view.height) {
                const least = view.originY - view.topMargin
                const most = Math.max(least, view.originY + view.contentHeight + view.bottomMargin - view.height)
                const y = within(view.contentY, r.y - margin, r.y + r.height + margin, view.height, least, most)
                if (y !== view.contentY)
                    view.contentY = y
            }
            if (view.contentWidth > view.width) {
                const least = view.originX - view.leftMargin
                const most = Math.max(least, view.originX + view.contentWidth + view.rightMargin - view.width)
                const x = within(view.contentX, r.x - margin, r.x + r.width + margin, view.width, least, most)
                if (x !== view.contentX)
                    view.contentX = x
            }
        }
    }
}

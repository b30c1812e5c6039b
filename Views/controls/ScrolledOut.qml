import QtQuick

// What of `item`, a column in `view`'s content, lies scrolled out of the view's sight on the left
// and on the right: a caption kept to the part in sight shows whole where it fits there, else
// ends in "…", and is never cut at the edge of the view.
QtObject {
    property Item item: null
    property Flickable view: null
    readonly property real left: item && view ? Math.min(item.width, Math.max(0, view.contentX - item.x)) : 0
    readonly property real right: item && view ? Math.min(item.width, Math.max(0, item.x + item.width - view.contentX - view.width)) : 0
}

import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A frame's right-click menu, built for the row it was opened for: hand verdicts with their key
// hints, the way back to the automatic verdict, and the copy of the full path. The keys
// themselves work on the selected row, which the right click has just made this one; while the
// menu is open they act through it.
Menu {
    id: menu
    objectName: "FrameMenu"
    property QtObject viewModel: null
    property QtObject row: null
    property var entries: []

    // Opens at `point` (in the coordinates of the menu's parent) for `frame`.
    function openFor(frame, point) {
        row = frame
        entries = FrameMenu.entries(viewModel, frame)
        if (entries.length === 0)
            return
        opener.keep(parent ? parent.Window.activeFocusItem : null)
        popup(point.x, point.y)
    }
    // From the keyboard: with its first entry highlighted, so Up, Down and Enter go on from there.
    function openByKey(frame, point) {
        openFor(frame, point)
        for (let i = 0; visible && i < count; ++i) {
            const entry = itemAt(i)
            if (entry && entry.shown === true) {
                currentIndex = i
                break
            }
        }
    }
    // Closing gives the keyboard back to where it was: the frames list, with its ring.
    FocusReturn { id: opener }
    onClosed: opener.giveBack()
    function has(entry) { return entries.indexOf(entry) >= 0 }
    // A key hint pressed while the menu is open: its entry acts, as a click on it would.
    function triggerKey(letter) {
        const items = [approveItem, rejectItem, automaticItem]
        for (let i = 0; i < items.length; ++i) {
            if (items[i].hint === letter && items[i].shown) {
                items[i].triggered()
                close()
                return true
            }
        }
        return false
    }

    padding: 4
    background: Rectangle {
        implicitWidth: 220
        color: Theme.panelBg
        border.color: Theme.comboBorder
        radius: 6
    }

    FrameMenuItem {
        id: approveItem
        objectName: "FrameMenuApprove"
        text: qsTr("Approve")
        hint: "P"
        shown: menu.has("approve")
        onTriggered: menu.viewModel.setManualVerdict(menu.row, "good")
    }
    FrameMenuItem {
        id: rejectItem
        objectName: "FrameMenuReject"
        text: qsTr("Reject")
        hint: "X"
        shown: menu.has("reject")
        onTriggered: menu.viewModel.setManualVerdict(menu.row, "bad")
    }
    FrameMenuItem {
        id: automaticItem
        objectName: "FrameMenuAutomatic"
        text: qsTr("Back to automatic verdict")
        hint: "U"
        shown: menu.has("automatic")
        onTriggered: menu.viewModel.setManualVerdict(menu.row, "")
    }
    MenuSeparator {
        objectName: "FrameMenuSeparator"
        visible: menu.has("separator")
        height: visible ? implicitHeight : 0
        contentItem: Rectangle { implicitHeight: 1; color: Theme.comboBorder }
    }
    FrameMenuItem {
        objectName: "FrameMenuCopyPath"
        text: qsTr("Copy full path")
        shown: menu.has("copy")
        onTriggered: FrameMenu.copyPath(menu.row)
    }
}

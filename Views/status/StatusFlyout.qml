import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A flyout of the status bar: above the button that opened it, right edges aligned. Opened from
// the keyboard it takes the keys (Tab goes round inside it, Esc closes it) and gives them back to
// its button when it closes.
Popup {
    id: flyout
    // The control that takes the keys when the keyboard opens the flyout; none: the flyout itself.
    property Item firstStop: null
    property Item opener: null
    property bool byKeyboard: false

    function openFrom(button) {
        opener = button
        byKeyboard = button.visualFocus
        open()
    }

    // Placed by the size its content asks for: the toolkit trims a pop-up that does not fit the
    // window, and a place that followed the trimmed size would move it, trim it again and never
    // settle.
    x: (parent?.width ?? 0) - implicitWidth
    y: -implicitHeight - 6
    padding: 12
    focus: true
    background: Rectangle { color: Theme.panelBg; border.color: Theme.panelBorder; radius: 8 }

    onOpened: {
        if (byKeyboard)
            (firstStop ?? contentItem).forceActiveFocus(Qt.TabFocusReason)
    }
    onClosed: {
        if (byKeyboard && opener && opener.visible)
            opener.forceActiveFocus(Qt.TabFocusReason)
        byKeyboard = false
    }
}

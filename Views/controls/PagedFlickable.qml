import QtQuick
import Quillmarch

// A pane that scrolls up and down by the keyboard too: PageUp, PageDown, Home and End (and with
// `arrowKeys` the arrows) scroll it while the focus is on it or on a control inside it that leaves
// those keys alone. The window's shortcuts leave the page keys to it then.
Flickable {
    id: view
    readonly property bool scrollsByKeys: true
    // Up and Down scroll too: for a pane whose controls do not use them.
    property bool arrowKeys: false

    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds

    Keys.onPressed: (event) => {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier))
            return
        const least = originY - topMargin
        const most = originY + contentHeight + bottomMargin - height
        const y = ScrollKeys.target(event.key, contentY, height, least, most, arrowKeys)
        if (isNaN(y))
            return
        contentY = y
        event.accepted = true
    }
}

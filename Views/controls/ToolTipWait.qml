import QtQuick
import Quillmarch

// Whether the pointer has rested on an item for the platform's tool-tip delay. A tip shown while
// `rested` waits that long on every item the pointer reaches, also when it comes from one whose
// tip is up: the window's shared tip would otherwise jump along from row to row at once.
Timer {
    property bool hovered: false
    property bool rested: false
    interval: Theme.toolTipDelay
    onHoveredChanged: {
        rested = false
        if (hovered)
            restart()
        else
            stop()
    }
    onTriggered: rested = hovered
}

import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The theme's scroll bar, shown for as long as part of the content is out of sight rather than
// only while it moves: a panel cut at its foot says that it goes on.
ScrollBar {
    id: bar
    policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: bar.pressed ? Theme.scrollHandlePressed : bar.hovered ? Theme.scrollHandleHover : Theme.scrollHandle
    }
}

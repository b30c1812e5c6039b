import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A text of the inspector with an optional tool tip shown while the pointer rests on it.
QmText {
    id: text
    property string tip: ""
    HoverHandler { id: hover; enabled: text.tip !== "" }
    ToolTip.visible: hover.hovered && tip !== ""
    ToolTip.delay: 600
    ToolTip.text: tip
}

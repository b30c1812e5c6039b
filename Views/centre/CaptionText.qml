import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A line of text under the frame picture: it wraps, and in a short view it keeps to `lines`
// lines so the picture keeps its height; what is cut off shows whole as a tool tip.
QmText {
    id: caption
    property int lines: 1000
    wrapMode: Text.Wrap
    maximumLineCount: lines
    elide: Text.ElideRight
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && truncated
    ToolTip.delay: 600
    ToolTip.text: text
}

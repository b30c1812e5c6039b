import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A line of text under the frame picture: it wraps and keeps to `lines` lines, so the band under
// the picture can keep room for it whatever it says; what is cut off shows whole as a tool tip.
QmText {
    id: caption
    property int lines: 1
    // The height it takes at most.
    readonly property real room: lines * Math.ceil(metrics.lineSpacing)
    wrapMode: Text.Wrap
    maximumLineCount: lines
    elide: Text.ElideRight
    FontMetrics { id: metrics; font: caption.font }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && truncated
    ToolTip.delay: 600
    ToolTip.text: text
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// A line of text under the frame picture: it wraps within room for `lines` lines, kept whether
// the text is empty, short or long, so the picture above keeps its height; what is cut off shows
// whole as a tool tip.
QmText {
    id: caption
    property int lines: 1
    wrapMode: Text.Wrap
    maximumLineCount: lines
    elide: Text.ElideRight
    verticalAlignment: Text.AlignTop
    Layout.preferredHeight: lines * Math.ceil(metrics.lineSpacing)
    Layout.minimumHeight: Layout.preferredHeight
    Layout.maximumHeight: Layout.preferredHeight
    FontMetrics { id: metrics; font: caption.font }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && truncated
    ToolTip.delay: 600
    ToolTip.text: text
}

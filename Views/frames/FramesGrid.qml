import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// FramesGrid: one line per shown frame. A header click asks the view model to sort; the grid
// never sorts itself. Columns keep their widths above their minimums when dragged.
Item {
    id: frames
    objectName: "FramesGrid"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // A stop for Tab: the window's keys (J/K, the arrows, P/X/U) act on its frames, and its ring
    // says so while the keyboard brought it here.
    activeFocusOnTab: true
    Accessible.role: Accessible.Table
    Accessible.name: qsTr("Frames")
    FocusRing {
        z: 2
        look: ThemeStyles.look("ListBox", [], false, false, false, frames.activeFocus, frames.KeyboardFocus.shown).control
    }

    // Header, width, minimum width, sort member, cell kind, member, foreground member, tool tip.
    readonly property var columns: [
        { header: qsTr("Frame"), width: 150, min: 90, sort: "Name", kind: "frame" },
        { header: qsTr("Verdict"), width: 92, min: 66, sort: "VerdictText", kind: "verdict" },
        { header: qsTr("Trail"), width: 70, min: 48, sort: "TrailEllip", kind: "number", member: "trailCell", numeric: true },
        { header: qsTr("FWHM"), width: 70, min: 48, sort: "Fwhm", kind: "number", member: "fwhmCell", numeric: true },
        { header: qsTr("Stars"), width: 60, min: 42, sort: "Stars", kind: "number", member: "starsCell", numeric: true },
        { header: qsTr("Cloud"), width: 70, min: 48, sort: "Cloud", kind: "number", member: "cloud", tint: "cloudForeground", numeric: true,
          tip: qsTr("Starlight lost to cloud: how much dimmer the stars are than the session's clear frames - or, where no star can be matched, the share of its usual stars missing. 100% = clouded out. Red = rejected for cloud.") },
        { header: qsTr("AI"), width: 62, min: 44, sort: "Cnn", kind: "number", member: "cnn", tint: "aiForeground", numeric: true,
          tip: qsTr("The AI's score of the frame, 0-100%: higher is better, under 50% it reckons the frame bad. A second opinion - verdicts come from the measured checks.") },
        { header: qsTr("Reasons"), width: 200, min: 110, sort: "Reasons", kind: "reasons" }
    ]
    property var widths: columns.map(c => c.width)
    // A right click on a row, after selecting it: the frame menu opens from here.
    signal contextRequested(QtObject row, point scenePosition)

    function setWidth(column, width) {
        const next = widths.slice()
        next[column] = SortColumns.clampWidth(width, columns[column].min)
        widths = next
        table.forceLayout()
    }

    // The selected row stays in sight, however it was chosen (keys, playback, another view) and
    // when a re-sort or a judging pass rebuilds the list.
    readonly property real rowHeight: Theme.gridRowHeight
    function showSelected() {
        const index = frames.vm?.rows?.indexOf(frames.vm.selectedRow) ?? -1
        if (index < 0) return
        const top = index * rowHeight
        if (top < table.contentY)
            table.contentY = top
        else if (top + rowHeight > table.contentY + table.height - table.bottomMargin)
            table.contentY = top + rowHeight - table.height + table.bottomMargin
    }
    // The rows a page holds, for PageUp and PageDown.
    function pageRows() { return Math.max(1, Math.floor((table.height - table.bottomMargin) / rowHeight)) }
    // Where the selected row is shown, in scene coordinates, after scrolling it into sight; an
    // empty rectangle without a selection.
    function selectedRowRect() {
        const index = frames.vm?.rows?.indexOf(frames.vm.selectedRow) ?? -1
        if (index < 0) return Qt.rect(0, 0, 0, 0)
        showSelected()
        const top = table.mapToItem(null, 0, index * rowHeight - table.contentY)
        const bottom = table.mapToItem(null, Math.min(table.width, table.contentWidth), (index + 1) * rowHeight - table.contentY)
        return Qt.rect(top.x, top.y, bottom.x - top.x, bottom.y - top.y)
    }
    // The grid rebuilds after a reset and may move its view while doing so: rebuild first.
    function showSelectedAfterReset() {
        table.forceLayout()
        // Fewer rows or narrower columns than before: no empty band where they were.
        table.returnToBounds()
        showSelected()
    }
    Connections {
        target: frames.vm
        ignoreUnknownSignals: true
        function onSelectedRowChanged() { frames.showSelected() }
    }
    // A reset rebuilds the grid from its first row down to where it was scrolled, a delegate per
    // cell on the way: back to the top first, so it costs the rows in sight wherever the view was.
    // A re-sort keeps the rows and comes as a layout change, which rebuilds only the rows in sight.
    Connections {
        target: frames.vm?.rows ?? null
        ignoreUnknownSignals: true
        function onModelReset() {
            table.contentY = 0
            Qt.callLater(frames.showSelectedAfterReset)
        }
        function onLayoutChanged() { Qt.callLater(frames.showSelectedAfterReset) }
    }

    HorizontalHeaderView {
        id: header
        objectName: "FramesGridHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        syncView: table
        clip: true
        delegate: GridHeaderCell {
            grid: frames
            viewModel: frames.vm
        }
    }

    TableView {
        id: table
        objectName: "FramesTable"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        columnWidthProvider: column => frames.widths[column]
        rowHeightProvider: () => frames.rowHeight
        // Shown whenever the rows or the columns overflow, so hidden columns are never a surprise.
        // The bars lie over the rows' edges: the margins let the last row and column scroll
        // clear of them.
        ScrollBar.vertical: ScrollBar { id: vbar; policy: table.contentHeight > table.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
        ScrollBar.horizontal: ScrollBar { id: hbar; policy: table.contentWidth > table.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
        bottomMargin: hbar.policy === ScrollBar.AlwaysOn ? hbar.height : 0
        rightMargin: vbar.policy === ScrollBar.AlwaysOn ? vbar.width : 0
        model: ListColumnsModel {
            source: frames.vm?.rows ?? null
            columns: frames.columns.length
        }
        delegate: FrameGridCell {
            viewModel: frames.vm
            columns: frames.columns
            onContextRequested: (row, scenePosition) => frames.contextRequested(row, scenePosition)
        }
    }
}

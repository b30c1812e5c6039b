import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// ResultsGrid: the table view's grid, one 44-unit row per shown frame. "Frame" and "Verdict" stay
// frozen at the left while the other columns scroll; "Reasons" takes the width left over, never
// less than 140. A header click asks the view model to sort; the grid never sorts itself.
Item {
    id: results
    objectName: "ResultsGrid"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    signal contextRequested(QtObject row, point scenePosition)

    readonly property var columns: [
        { header: qsTr("Frame"), width: 240, min: 110, sort: "Name", kind: "frame" },
        { header: qsTr("Verdict"), width: 100, min: 72, sort: "VerdictText", kind: "verdict" },
        { header: qsTr("Shape"), width: 84, min: 84, sort: "", kind: "shape", centred: true },
        { header: qsTr("Reasons"), width: -1, min: 140, sort: "Reasons", kind: "reasonsAndWarnings" },
        { header: qsTr("Trail"), width: 88, min: 56, sort: "TrailEllip", kind: "number", member: "trailCell", numeric: true },
        { header: qsTr("Angle"), width: 78, min: 50, sort: "TrailAngle", kind: "number", member: "trailAngle", numeric: true },
        { header: qsTr("FWHM"), width: 88, min: 56, sort: "Fwhm", kind: "number", member: "fwhmCell", numeric: true },
        { header: qsTr("Stars"), width: 80, min: 50, sort: "Stars", kind: "number", member: "starsCell", numeric: true },
        { header: qsTr("Cloud"), width: 88, min: 56, sort: "Cloud", kind: "number", member: "cloud", tint: "cloudForeground", numeric: true,
          tip: qsTr("Starlight lost to cloud: how much dimmer the stars are than the session's clear frames - or, where no star can be matched, the share of its usual stars missing. 100% = clouded out. Red = rejected for cloud.") },
        { header: qsTr("Alt"), width: 70, min: 46, sort: "Altitude", kind: "number", member: "altitude", numeric: true },
        { header: qsTr("AI"), width: 74, min: 48, sort: "Cnn", kind: "number", member: "cnn", tint: "aiForeground", numeric: true,
          tip: qsTr("The AI's score of the frame, 0-100%: higher is better, under 50% it reckons the frame bad. A second opinion - verdicts come from the measured checks.") }
    ]
    readonly property int frozenCount: 2
    // A width of -1 is the star column until the user drags it.
    property var widths: columns.map(c => c.width)
    // In a narrow table the frozen columns would leave the scrolling ones hardly any room: until
    // the user sizes it, "Frame" gives way (down to its minimum, the name elided and whole in its
    // tool tip) so that the frozen pair takes at most half the table where that minimum allows.
    property bool frameSized: false
    function widthOf(column) {
        if (column === 0 && !frameSized)
            return Math.min(widths[0], Math.max(columns[0].min, results.width / 2 - widths[1]))
        if (widths[column] >= 0) return widths[column]
        let others = 0
        for (let i = frozenCount; i < columns.length; ++i)
            if (i !== column) others += widths[i]
        return Math.max(columns[column].min, scroller.width - others)
    }
    function setWidth(column, width) {
        const next = widths.slice()
        next[column] = SortColumns.clampWidth(width, columns[column].min)
        if (column === 0)
            frameSized = true
        widths = next
        frozen.forceLayout()
        scroller.forceLayout()
    }
    readonly property real rowHeight: 44

    // The selected row stays in sight, however it was chosen.
    function showSelected() {
        const index = results.vm?.rows?.indexOf(results.vm.selectedRow) ?? -1
        if (index < 0) return
        const top = index * rowHeight
        if (top < scroller.contentY)
            scroller.contentY = top
        else if (top + rowHeight > scroller.contentY + scroller.height)
            scroller.contentY = top + rowHeight - scroller.height
    }
    // The rows a page holds, for PageUp and PageDown.
    function pageRows() { return Math.max(1, Math.floor(scroller.height / rowHeight)) }
    // Where the selected row is shown, in scene coordinates, after scrolling it into sight.
    function selectedRowRect() {
        const index = results.vm?.rows?.indexOf(results.vm.selectedRow) ?? -1
        if (index < 0) return Qt.rect(0, 0, 0, 0)
        showSelected()
        const top = frozen.mapToItem(null, 0, index * rowHeight - scroller.contentY)
        const bottom = scroller.mapToItem(null, Math.min(scroller.width, scroller.contentWidth), (index + 1) * rowHeight - scroller.contentY)
        return Qt.rect(top.x, top.y, bottom.x - top.x, bottom.y - top.y)
    }
    Connections {
        target: results.vm
        ignoreUnknownSignals: true
        function onSelectedRowChanged() { results.showSelected() }
    }
    // Fewer rows or narrower columns than before (a filter, a wider window): the view comes back
    // within its content instead of showing an empty band where they were.
    function afterReset() {
        // Rebuilt first: the rows in sight, before the view may move to the selected row.
        frozen.forceLayout()
        scroller.forceLayout()
        scroller.returnToBounds()
        showSelected()
    }
    // As in the frames grid: a reset rebuilds from the first row down to where the view was, so
    // it starts from the top; a re-sort is a layout change and rebuilds only the rows in sight.
    Connections {
        target: results.vm?.rows ?? null
        ignoreUnknownSignals: true
        function onModelReset() {
            scroller.contentY = 0
            Qt.callLater(results.afterReset)
        }
        function onLayoutChanged() { Qt.callLater(results.afterReset) }
    }

    // What each half's header cells read of the columns: their own slice, widths and resizing.
    Item {
        id: frozenSpec
        readonly property var columns: results.columns.slice(0, results.frozenCount)
        readonly property var widths: [results.widthOf(0), results.widthOf(1)]
        function setWidth(column, width) { results.setWidth(column, width) }
    }
    Item {
        id: scrollSpec
        readonly property var columns: results.columns.slice(results.frozenCount)
        readonly property var widths: columns.map((c, i) => results.widthOf(i + results.frozenCount))
        function setWidth(column, width) { results.setWidth(column + results.frozenCount, width) }
    }

    HorizontalHeaderView {
        id: frozenHeader
        objectName: "ResultsGridFrozenHeader"
        anchors.left: parent.left
        width: frozen.width
        syncView: frozen
        clip: true
        delegate: GridHeaderCell { grid: frozenSpec; viewModel: results.vm }
    }
    HorizontalHeaderView {
        id: header
        objectName: "ResultsGridHeader"
        anchors.left: frozen.right
        anchors.right: parent.right
        syncView: scroller
        clip: true
        delegate: GridHeaderCell { grid: scrollSpec; viewModel: results.vm }
    }

    TableView {
        id: frozen
        objectName: "ResultsFrozenTable"
        anchors.left: parent.left
        anchors.top: frozenHeader.bottom
        anchors.bottom: hbar.top
        width: frozenSpec.widths[0] + frozenSpec.widths[1]
        onWidthChanged: forceLayout()
        clip: true
        interactive: false
        columnWidthProvider: column => frozenSpec.widths[column]
        rowHeightProvider: () => results.rowHeight
        // Follows the scrolling half up and down.
        contentY: scroller.contentY
        model: ListColumnsModel {
            source: results.vm?.rows ?? null
            columns: results.frozenCount
        }
        delegate: ResultsCell {
            viewModel: results.vm
            columns: frozenSpec.columns
            onContextRequested: (row, scenePosition) => results.contextRequested(row, scenePosition)
        }
    }
    Rectangle { anchors.left: frozen.right; anchors.top: frozen.top; anchors.bottom: frozen.bottom; width: 1; color: Theme.headerBorder }

    TableView {
        id: scroller
        objectName: "ResultsTable"
        anchors.left: frozen.right
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: hbar.top
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        columnWidthProvider: column => scrollSpec.widths[column]
        rowHeightProvider: () => results.rowHeight
        onWidthChanged: forceLayout()
        onContentWidthChanged: Qt.callLater(returnToBounds)
        onContentHeightChanged: Qt.callLater(returnToBounds)
        ScrollBar.vertical: ScrollBar {
            id: vbar
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        // The last column scrolls clear of the bar rather than under it.
        rightMargin: vbar.policy === ScrollBar.AlwaysOn ? vbar.width : 0
        model: ListColumnsModel {
            source: results.vm?.rows ?? null
            columns: results.columns.length - results.frozenCount
        }
        delegate: ResultsCell {
            viewModel: results.vm
            columns: scrollSpec.columns
            onContextRequested: (row, scenePosition) => results.contextRequested(row, scenePosition)
        }
    }
    // Under the scrolling columns only: the frozen ones never move sideways.
    ScrollBar {
        id: hbar
        objectName: "ResultsHorizontalBar"
        anchors.left: frozen.right
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        orientation: Qt.Horizontal
        policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        height: policy === ScrollBar.AlwaysOn ? implicitHeight : 0
        size: scroller.width / Math.max(1, scroller.contentWidth)
        position: scroller.contentX / Math.max(1, scroller.contentWidth)
        onPositionChanged: if (active) scroller.contentX = position * scroller.contentWidth
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The groups grid: a header whose sortable columns sort the shown rows, and one line per upload
// group. Ctrl+A selects every row.
Rectangle {
    id: grid
    objectName: "BatchGrid"
    property QtObject batch: null
    readonly property QtObject vm: batch
    // Column widths; the last (status) takes the rest, at least 160.
    readonly property var fixedWidths: [36, 170, 200, 84, 100, 200, 200, 200]
    readonly property real fixedTotal: 1190
    readonly property var widths: fixedWidths.concat([Math.max(160, width - fixedTotal)])
    readonly property real contentWidth: fixedTotal + widths[8]
    // Header captions and the sort key each one sorts by (0: not sortable).
    readonly property var headers: [["", 0], [qsTr("Target"), 1], [qsTr("Project"), 0], [qsTr("Frames"), 2],
                                    [qsTr("Rejected"), 3], [qsTr("Gear"), 4], [qsTr("Location"), 0],
                                    [qsTr("Equipment"), 0], [qsTr("Status"), 0]]

    color: Theme.paneBg
    border.color: Theme.paneBorder
    radius: 6
    clip: true
    focus: true
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
            grid.vm?.selectAllRows()
            event.accepted = true
        }
    }
    TapHandler { onTapped: grid.forceActiveFocus() }

    Flickable {
        id: horizontal
        anchors.fill: parent
        anchors.margins: 1
        contentWidth: grid.contentWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar { policy: horizontal.contentWidth > horizontal.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        Row {
            id: header
            objectName: "BatchGridHeader"
            width: grid.contentWidth
            height: Theme.gridHeaderHeight
            Repeater {
                model: grid.headers.length
                Rectangle {
                    id: cell
                    required property int index
                    readonly property int sortKey: grid.headers[index][1]
                    width: grid.widths[index]
                    height: header.height
                    color: Theme.headerBg
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.headerBorder }
                    QmText {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.textMuted
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        text: grid.headers[cell.index][0] + (cell.sortKey > 0 && grid.vm?.gridRows.sortKey === cell.sortKey
                                                             ? (grid.vm.gridRows.sortDescending ? " \u25BC" : " \u25B2") : "")
                    }
                    TapHandler {
                        enabled: cell.sortKey > 0
                        onTapped: grid.vm?.gridRows.headerClicked(cell.sortKey)
                    }
                }
            }
        }

        ListView {
            id: rows
            objectName: "BatchGridRows"
            y: header.height
            width: grid.contentWidth
            height: horizontal.height - header.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: grid.vm?.gridRows ?? null
            ScrollBar.vertical: ScrollBar { policy: rows.contentHeight > rows.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            delegate: BatchGridRow {
                width: rows.width
                batch: grid.vm
                widths: grid.widths
            }
        }
    }

    QmText {
        anchors.centerIn: parent
        visible: (grid.vm?.groups.count ?? 0) === 0
        classes: ["muted"]
        text: qsTr("No upload groups yet.")
    }
}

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
    // Column widths for the room inside the border and clear of the rows' scroll bar; the last
    // (status) takes the rest. The bar's strip is kept whether it shows or not: whether it shows
    // depends on the rows' height, which depends on the columns' width through the sideways bar.
    readonly property real barRoom: rowsBar.width
    readonly property var widths: BatchGridColumns.widths(width - 2 - barRoom)
    readonly property real contentWidth: BatchGridColumns.contentWidth(width - 2 - barRoom)
    // Header captions and the sort key each one sorts by (0: not sortable).
    readonly property var headers: [["", 0], [qsTr("Target"), 1], [qsTr("Project"), 0], [qsTr("Frames"), 2],
                                    [qsTr("Rejected"), 3], [qsTr("Gear"), 4], [qsTr("Location"), 0],
                                    [qsTr("Equipment"), 0], [qsTr("Status"), 0]]

    color: Theme.paneBg
    border.color: Theme.paneBorder
    radius: 6
    clip: true
    focus: true
    activeFocusOnTab: true
    Accessible.role: Accessible.Table
    Accessible.name: qsTr("Upload groups")
    // The keyboard's row: Up and Down move it and select it, Shift extends the selection from the
    // row last chosen, Ctrl moves it alone; Space selects it (Ctrl+Space adds or removes it).
    // Keys the controls of a row leave alone come here too.
    // Kept apart from the list's own current item, which would take the focus from a row's control.
    property int keyRow: -1
    function moveCurrent(step, modifiers) {
        const count = rows.count
        if (count === 0) return
        const next = Math.max(0, Math.min(count - 1, keyRow < 0 ? 0 : keyRow + step))
        keyRow = next
        rows.positionViewAtIndex(next, ListView.Contain)
        if (!(modifiers & Qt.ControlModifier))
            grid.vm?.clickRow(next, modifiers & Qt.ShiftModifier)
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
            grid.vm?.selectAllRows()
            event.accepted = true
        } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            moveCurrent(event.key === Qt.Key_Up ? -1 : 1, event.modifiers)
            event.accepted = true
        } else if (event.key === Qt.Key_Space && keyRow >= 0 && keyRow < rows.count) {
            grid.vm?.clickRow(keyRow, event.modifiers & (Qt.ControlModifier | Qt.ShiftModifier))
            event.accepted = true
        }
    }
    // A control of a row that takes the focus makes that row the keyboard's.
    Connections {
        target: grid.Window.window
        function onActiveFocusItemChanged() {
            for (let i = grid.Window.activeFocusItem; i && i !== grid; i = i.parent) {
                if (i.gridRowIndex !== undefined) {
                    grid.keyRow = i.gridRowIndex
                    return
                }
            }
        }
    }
    // The grid's ring while Tab has brought the keyboard to it; the keyboard's row has its own.
    FocusRing {
        z: 2
        look: ThemeStyles.look("ListBox", [], false, false, false, grid.activeFocus, grid.KeyboardFocus.shown).control
        cornerRadius: grid.radius
    }
    TapHandler { onTapped: grid.forceActiveFocus() }

    Flickable {
        id: horizontal
        objectName: "BatchGridScroller"
        anchors.fill: parent
        anchors.margins: 1
        // The rows' scroll bar has a strip of its own: scrolled sideways, no column passes under it.
        anchors.rightMargin: 1 + grid.barRoom
        clip: true
        contentWidth: grid.contentWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar { id: hbar; policy: horizontal.contentWidth > horizontal.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        Row {
            id: header
            objectName: "BatchGridHeader"
            width: grid.contentWidth
            height: Theme.gridHeaderHeight
            Repeater {
                model: grid.headers.length
                Rectangle {
                    id: cell
                    objectName: "BatchGridHeaderCell"
                    required property int index
                    readonly property int sortKey: grid.headers[index][1]
                    // The caption keeps to the part of the column in sight.
                    ScrolledOut { id: hidden; item: cell; view: horizontal }
                    width: grid.widths[index]
                    height: header.height
                    color: Theme.headerBg
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.headerBorder }
                    QmText {
                        objectName: "HeaderText"
                        anchors.fill: parent
                        anchors.leftMargin: 6 + hidden.left
                        anchors.rightMargin: 4 + hidden.right
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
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
            // The last row scrolls clear of the sideways bar rather than under it.
            height: horizontal.height - header.height - (hbar.policy === ScrollBar.AlwaysOn ? hbar.height : 0)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: grid.vm?.gridRows ?? null
            // A tap anywhere in the rows' area, the empty space below them included, gives the
            // grid the keys (Ctrl+A).
            TapHandler { onTapped: grid.forceActiveFocus() }
            // On the grid's own right edge: the rows are as wide as all the columns, so a bar on
            // theirs would sit out of sight while the grid is scrolled to the left.
            ScrollBar.vertical: QmScrollBar {
                id: rowsBar
                parent: grid
                x: grid.width - width - 1
                y: horizontal.y + rows.y
                height: rows.height
            }
            delegate: BatchGridRow {
                width: rows.width
                batch: grid.vm
                widths: grid.widths
                current: index === grid.keyRow && grid.activeFocus && grid.KeyboardFocus.shown
            }
        }
    }

    // The header's band goes on above the rows' scroll bar.
    Rectangle {
        x: horizontal.x + horizontal.width
        y: horizontal.y
        width: grid.barRoom
        height: header.height
        color: Theme.headerBg
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.headerBorder }
    }

    // In the rows' room, below the header: a short grid cuts it rather than print it over the
    // column captions.
    QmText {
        anchors.horizontalCenter: parent.horizontalCenter
        y: horizontal.y + rows.y + Math.max(0, (rows.height - height) / 2)
        visible: (grid.vm?.groups.count ?? 0) === 0
        classes: ["muted"]
        text: qsTr("No upload groups yet.")
    }
}

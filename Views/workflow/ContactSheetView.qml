import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The contact sheet: a filter line and the shown frames as tiles in lines, as many tiles per line
// as fit the width. Only the lines in view are made, so only their thumbnails are asked for.
Item {
    id: view
    objectName: "ContactSheetView"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // A right click or the menu key on a tile: the frame's menu belongs at `at` (scene point).
    signal contextRequested(QtObject row, point at)

    function scrollToSelected() {
        if (!vm || !visible || !vm.selectedRow)
            return
        const line = vm.sheetLineOf(vm.selectedRow)
        if (line >= 0)
            lines.positionViewAtIndex(line, ListView.Contain)
    }
    // The tiles a page holds (whole lines), for PageUp and PageDown.
    function pageRows() { return Math.max(1, Math.floor(lines.height / 246)) * Math.max(1, vm?.sheetColumns ?? 1) }
    // Where the selected tile is shown, in scene coordinates, after scrolling it into sight.
    function selectedRowRect() {
        scrollToSelected()
        const line = vm?.selectedRow ? vm.sheetLineOf(vm.selectedRow) : -1
        const shown = line >= 0 ? lines.itemAtIndex(line) : null
        if (!shown) return Qt.rect(0, 0, 0, 0)
        const cells = shown.children[0].children
        for (let i = 0; i < cells.length; ++i) {
            if (cells[i].modelData === vm.selectedRow) {
                const at = cells[i].mapToItem(null, 0, 0)
                const end = cells[i].mapToItem(null, cells[i].width, cells[i].height)
                return Qt.rect(at.x, at.y, end.x - at.x, end.y - at.y)
            }
        }
        return Qt.rect(0, 0, 0, 0)
    }
    Connections {
        target: view.vm
        ignoreUnknownSignals: true
        function onSelectedRowChanged() { view.scrollToSelected() }
    }
    Connections {
        target: view.vm?.sheetRows ?? null
        ignoreUnknownSignals: true
        function onModelReset() { Qt.callLater(view.scrollToSelected) }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            spacing: 0
            QmText {
                classes: ["label"]
                text: qsTr("CONTACT SHEET")
                Layout.rightMargin: 12
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: filterBox.implicitHeight
                QmTextField {
                    id: filterBox
                    objectName: "SheetFilter"
                    width: Math.max(120, Math.min(240, implicitWidth, parent.width))
                    placeholderText: qsTr("Filter by filename…")
                    text: view.vm?.nameFilter ?? ""
                    onTextEdited: if (view.vm) view.vm.nameFilter = text
                }
            }
            QmText {
                objectName: "SheetSummary"
                classes: ["muted"]
                text: view.vm?.resultSummary ?? ""
            }
        }
        ListView {
            id: lines
            objectName: "ContactSheetLines"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Contact sheet")
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QmScrollBar {}
            // Over the sheet's edge, still while the tiles scroll.
            FocusRing {
                parent: lines
                look: ThemeStyles.look("ListBox", [], false, false, false, lines.activeFocus, lines.KeyboardFocus.shown).control
            }
            model: view.vm?.sheetRows ?? null
            onWidthChanged: if (view.vm && view.vm.sheetColumns !== undefined && width > 0) view.vm.sheetColumns = Math.floor((width - 14) / 202)
            delegate: Item {
                id: line
                required property var frames
                width: ListView.view.width
                height: 246
                Row {
                    Repeater {
                        model: line.frames
                        delegate: Item {
                            id: cell
                            required property QtObject modelData
                            width: 202
                            height: 246
                            SheetTile {
                                x: 3
                                y: 3
                                row: cell.modelData
                                onPressed: (row, button) => {
                                    view.vm.selectedRow = row
                                    lines.forceActiveFocus()
                                    if (button === Qt.RightButton)
                                        view.contextRequested(row, mapToItem(null, width / 2, height / 2))
                                }
                                onDoubleClicked: (row) => {
                                    view.vm.selectedRow = row
                                    if (view.vm.selectedRow)
                                        view.vm.viewMode = 0
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A column header of the frames grid: its text with the sort arrow of the active column, a click
// that asks the view model to sort, and a grip on its right edge that resizes the column.
Rectangle {
    id: cell
    required property int column
    property Item grid: null
    property QtObject viewModel: null
    readonly property var columnSpec: grid.columns[column]
    // The title keeps to the part of the column in the header's sight.
    ScrolledOut { id: hidden; item: cell; view: cell.TableView.view }

    implicitWidth: grid.widths[column]
    implicitHeight: Theme.gridHeaderHeight
    color: Theme.headerBg
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.headerBorder }

    QmText {
        objectName: "HeaderText"
        anchors.fill: parent
        anchors.leftMargin: 6 + hidden.left
        anchors.rightMargin: 6 + hidden.right
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: cell.columnSpec.centred ? Text.AlignHCenter : cell.columnSpec.numeric ? Text.AlignRight : Text.AlignLeft
        color: Theme.textMuted
        font.pixelSize: 11
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        text: cell.columnSpec.header + SortColumns.arrow(cell.columnSpec.sort, cell.viewModel?.sortIndex ?? -1,
                                                   cell.viewModel?.sortDescending ?? false)
    }
    TapHandler {
        onTapped: SortColumns.headerClicked(cell.viewModel, cell.columnSpec.sort)
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && (columnSpec.tip ?? "") !== ""
    ToolTip.text: columnSpec.tip ?? ""
    ToolTip.delay: 600

    Item {
        id: grip
        anchors.right: parent.right
        width: 6
        height: parent.height
        HoverHandler { cursorShape: Qt.SizeHorCursor }
        DragHandler {
            id: drag
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            property real startWidth: 0
            onActiveChanged: if (active) startWidth = cell.grid.widths[cell.column]
            onTranslationChanged: if (active) cell.grid.setWidth(cell.column, startWidth + translation.x)
        }
    }
}

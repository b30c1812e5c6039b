import QtQuick
import Quillmarch

// The background of one cell of a frame grid: the selected row's colour and the line under each
// row. A press selects the row in the view model; a double tap opens it in the single-frame view;
// a right click selects the row and asks for its menu.
Rectangle {
    id: cell
    required property QtObject row
    required property int column
    property QtObject viewModel: null
    signal contextRequested(QtObject row, point scenePosition)
    readonly property bool selected: row !== null && viewModel?.selectedRow === row

    implicitHeight: Theme.gridRowHeight
    color: selected ? Theme.rowSelected : "transparent"
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.gridLine }

    TapHandler {
        onTapped: if (cell.viewModel) cell.viewModel.selectedRow = cell.row
        onDoubleTapped: if (cell.viewModel?.selectedRow) cell.viewModel.setViewCommand.execute("single")
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => {
            if (!cell.viewModel) return
            cell.viewModel.selectedRow = cell.row
            cell.contextRequested(cell.row, eventPoint.scenePosition)
        }
    }
}

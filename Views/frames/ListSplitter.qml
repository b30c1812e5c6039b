import QtQuick
import Quillmarch

// The splitter right of the frames pane: dragging changes the view model's list pane width,
// clamped by the shared pane sizing.
Rectangle {
    id: splitter
    objectName: "ListSplitter"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The pane's and the centre's widths as the window shows them; a small window may hold the
    // pane below the wanted width: a drag starts from what the user sees, and widening the pane
    // takes the room from the centre's share. The main view fits the widths a move asks for
    // into the window and gives them to the view model.
    property real shownWidth: vm?.listPaneWidth ?? 0
    property real centreWidth: 0
    signal resized(real listWidth, real inspectorWidth, real centreWanted)

    visible: vm?.showFramesPane ?? false
    implicitWidth: Theme.splitterWidth
    color: Theme.splitter

    PaneSplitters { id: sizing }
    HoverHandler { cursorShape: Qt.SizeHorCursor }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SizeHorCursor
        // Positions in the body's units, not the window's: at an interface scale other than 1 the
        // pane must follow the pointer, not run ahead of it.
        onPressed: mouse => sizing.startList(mapToItem(splitter.parent, mouse.x, 0).x, splitter.shownWidth, splitter.centreWidth)
        onPositionChanged: mouse => {
            if (!splitter.vm || !sizing.dragging) return
            const widths = sizing.move(mapToItem(splitter.parent, mouse.x, 0).x, splitter.vm.listPaneWidth, splitter.vm.inspectorWidth)
            splitter.resized(widths[0], widths[1], widths[2])
        }
        onReleased: sizing.end()
        onCanceled: sizing.end()
    }
}

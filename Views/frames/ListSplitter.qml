import QtQuick
import Quillmarch

// The splitter right of the frames pane: dragging changes the view model's list pane width,
// clamped by the shared pane sizing.
Rectangle {
    id: splitter
    objectName: "ListSplitter"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The pane's width as the window shows it, which a small window may hold below the wanted
    // one: a drag starts from what the user sees.
    property real shownWidth: vm?.listPaneWidth ?? 0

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
        onPressed: mouse => sizing.startList(mapToItem(splitter.parent, mouse.x, 0).x)
        onPositionChanged: mouse => {
            if (!splitter.vm || !sizing.dragging) return
            const widths = sizing.move(mapToItem(splitter.parent, mouse.x, 0).x, splitter.shownWidth, splitter.vm.inspectorWidth)
            splitter.vm.listPaneWidth = widths[0]
        }
        onReleased: sizing.end()
        onCanceled: sizing.end()
    }
}

import QtQuick
import Quillmarch

// The splitter left of the inspector: dragging left widens the pane, right narrows it, within
// the shared pane limits; the drag holds the pointer until the release.
Rectangle {
    id: splitter
    objectName: "InspectorSplitter"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The pane's and the centre's widths as the window shows them; a small window may hold the
    // pane below the wanted width: a drag starts from what the user sees, and widening the pane
    // takes the room from the centre's share. The main view fits the widths a move asks for
    // into the window and gives them to the view model.
    property real shownWidth: vm?.inspectorWidth ?? 0
    property real centreWidth: 0
    signal resized(real listWidth, real inspectorWidth, real centreWanted)

    visible: vm?.showInspectorDock ?? false
    implicitWidth: Theme.splitterWidth
    color: Theme.splitter

    PaneSplitters { id: sizing }
    HoverHandler { cursorShape: Qt.SizeHorCursor }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SizeHorCursor
        // Positions in the body's units, so the pane follows the pointer at every interface scale.
        onPressed: mouse => sizing.startInspector(mapToItem(splitter.parent, mouse.x, 0).x, splitter.shownWidth, splitter.centreWidth)
        onPositionChanged: mouse => {
            if (!splitter.vm || !sizing.dragging) return
            const widths = sizing.move(mapToItem(splitter.parent, mouse.x, 0).x, splitter.vm.listPaneWidth, splitter.vm.inspectorWidth)
            splitter.resized(widths[0], widths[1], widths[2])
        }
        onReleased: sizing.end()
        onCanceled: sizing.end()
    }
}

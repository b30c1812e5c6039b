import QtQuick
import Quillmarch

// The splitter left of the inspector: dragging left widens the pane, right narrows it, within
// the shared pane limits; the drag holds the pointer until the release.
Rectangle {
    id: splitter
    objectName: "InspectorSplitter"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The pane's width as the window shows it, which a small window may hold below the wanted
    // one: a drag starts from what the user sees.
    property real shownWidth: vm?.inspectorWidth ?? 0

    visible: vm?.showInspectorDock ?? false
    implicitWidth: Theme.splitterWidth
    color: Theme.splitter

    PaneSplitters { id: sizing }
    HoverHandler { cursorShape: Qt.SizeHorCursor }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SizeHorCursor
        // Positions in the body's units, so the pane follows the pointer at every interface scale.
        onPressed: mouse => sizing.startInspector(mapToItem(splitter.parent, mouse.x, 0).x)
        onPositionChanged: mouse => {
            if (!splitter.vm || !sizing.dragging) return
            const widths = sizing.move(mapToItem(splitter.parent, mouse.x, 0).x, splitter.vm.listPaneWidth, splitter.shownWidth)
            splitter.vm.inspectorWidth = widths[1]
        }
        onReleased: sizing.end()
        onCanceled: sizing.end()
    }
}

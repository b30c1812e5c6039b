import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The right-hand pane beside the review surface: the selected frame, its star profile and field,
// its measurements, its AI score and the actions that move frames. It scrolls when taller than
// the window; long texts wrap within its width.
Rectangle {
    id: pane
    objectName: "InspectorPane"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel

    visible: vm?.showInspectorDock ?? false
    implicitWidth: vm?.inspectorWidth ?? 292
    color: Theme.paneBg
    Rectangle { width: 1; height: parent.height; color: Theme.paneBorder }

    PagedFlickable {
        id: scroller
        objectName: "InspectorScroller"
        anchors.fill: parent
        anchors.leftMargin: 1
        clip: true
        contentWidth: width
        contentHeight: sections.height + 12 + 16
        ScrollBar.vertical: QmScrollBar {}

        // The sections take the pane's width and give back only their height: a layout here
        // would also follow their own widths, which change as their texts wrap, and loop.
        Column {
            id: sections
            x: 14
            y: 12
            width: scroller.width - 28
            spacing: 18
            FrameSection { width: sections.width; viewModel: pane.vm }
            StarProfileSection { width: sections.width; viewModel: pane.vm }
            FieldSection { width: sections.width; viewModel: pane.vm }
            MeasurementsSection { width: sections.width; viewModel: pane.vm }
            AiSection { width: sections.width; viewModel: pane.vm }
            ActionsSection { width: sections.width; viewModel: pane.vm }
        }
    }
}

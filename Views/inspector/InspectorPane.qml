import QtQuick
import QtQuick.Layouts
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

    Flickable {
        id: scroller
        objectName: "InspectorScroller"
        anchors.fill: parent
        anchors.leftMargin: 1
        clip: true
        contentWidth: width
        contentHeight: sections.implicitHeight + 12 + 16
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        ColumnLayout {
            id: sections
            x: 14
            y: 12
            width: scroller.width - 28
            spacing: 18
            FrameSection { Layout.fillWidth: true; viewModel: pane.vm }
            StarProfileSection { Layout.fillWidth: true; viewModel: pane.vm }
            FieldSection { Layout.fillWidth: true; viewModel: pane.vm }
            MeasurementsSection { Layout.fillWidth: true; viewModel: pane.vm }
            AiSection { Layout.fillWidth: true; viewModel: pane.vm }
            ActionsSection { Layout.fillWidth: true; viewModel: pane.vm }
        }
    }
}

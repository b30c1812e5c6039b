import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The list of frames beside the single-frame view: count, sort choice and the frames grid.
Rectangle {
    id: pane
    objectName: "FramesPane"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // A right click on a frame of the list: the main view opens the frame menu.
    signal frameMenuRequested(QtObject row, point scenePosition)
    readonly property alias grid: grid

    visible: vm?.showFramesPane ?? false
    implicitWidth: vm?.listPaneWidth ?? 460
    color: Theme.paneBg
    Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Theme.paneBorder }

    ColumnLayout {
        anchors.fill: parent
        anchors.rightMargin: 1
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 10; Layout.bottomMargin: 2
            // The caption gives way to the count in a narrow pane.
            QmText { Layout.fillWidth: true; text: qsTr("FRAMES"); classes: ["label"]; elide: Text.ElideRight }
            QmText { Layout.minimumWidth: implicitWidth; text: pane.vm?.resultSummary ?? ""; classes: ["muted"] }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 6
            spacing: 0
            QmComboBox {
                id: sortBox
                objectName: "SortBox"
                Layout.fillWidth: true
                font.pixelSize: 11
                model: pane.vm?.sortLabels ?? []
                currentIndex: pane.vm?.sortIndex ?? 0
                onActivated: index => { if (pane.vm) pane.vm.sortIndex = index }
                // Not over its own open list.
                ToolTip.visible: hovered && !popup.visible
                ToolTip.text: qsTr("Sort the frames")
            }
            QmToggleButton {
                objectName: "SortDescendingToggle"
                Layout.leftMargin: 6
                Layout.preferredWidth: 30
                text: "↓"
                checked: pane.vm?.sortDescending ?? false
                onToggled: if (pane.vm) pane.vm.sortDescending = checked
                tip: qsTr("Descending order")
            }
        }
        FramesGrid {
            id: grid
            Layout.fillWidth: true
            Layout.fillHeight: true
            viewModel: pane.vm
            onContextRequested: (row, scenePosition) => pane.frameMenuRequested(row, scenePosition)
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Quillmarch

// The main view's root: four rows (toolbar and strips; body; notices; status) and the seven
// overlays between the body and the two bottom bars, so those bars stay usable under a backdrop.
// The rows are seams that the panes fill as the main view model's members become available.
FocusScope {
    id: root
    objectName: "MainView"
    focus: true

    property QtObject viewModel: null

    // Row 0: toolbar, busy strip and focus strip, stacked without spacing.
    ColumnLayout {
        id: topStack
        objectName: "TopStack"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 0

        Toolbar {
            Layout.fillWidth: true
            viewModel: root.viewModel
        }
        BusyStrip {
            Layout.fillWidth: true
            viewModel: root.viewModel
        }
        FocusStrip {
            Layout.fillWidth: true
            viewModel: root.viewModel
        }
    }

    // Row 1: sessions rail, frames pane, centre surfaces and inspector.
    Item {
        id: body
        objectName: "BodySeam"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topStack.bottom
        anchors.bottom: notices.top

        RowLayout {
            anchors.fill: parent
            spacing: 0
            SessionsRail {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
            }
            FramesPane {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
            }
            ListSplitter {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
            }
            CentreColumn {
                Layout.fillWidth: true
                Layout.fillHeight: true
                viewModel: root.viewModel
            }
            InspectorSplitter {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
            }
            InspectorPane {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
            }
        }
    }

    OverlayFrame {
        objectName: "ScreeningOverlay"
        anchors.fill: parent
        shown: root.viewModel?.isScreeningVisible ?? false
        onBackdropPressed: if (root.viewModel) root.viewModel.isScreeningVisible = false
    }
    OverlayFrame {
        objectName: "SaveProfileOverlay"
        anchors.fill: parent
        shown: root.viewModel?.isProfileNameVisible ?? false
    }
    OverlayFrame {
        objectName: "MoveOverlay"
        anchors.fill: parent
        shown: root.viewModel?.isMoveVisible ?? false
    }
    OverlayFrame {
        objectName: "ConfirmOverlay"
        anchors.fill: parent
        shown: root.viewModel?.isConfirmVisible ?? false
        ConfirmCard { viewModel: root.viewModel }
    }
    OverlayFrame {
        objectName: "NewLocationOverlay"
        anchors.fill: parent
        shown: root.viewModel?.batch?.isNewLocationVisible ?? false
    }
    OverlayFrame {
        objectName: "FolderPickerOverlay"
        anchors.fill: parent
        shown: root.viewModel?.folderPicker?.isVisible ?? false
    }
    OverlayFrame {
        objectName: "WelcomeOverlay"
        anchors.fill: parent
        color: Theme.welcomeBackdrop
        shown: root.viewModel?.welcomeVisible ?? false
        onBackdropPressed: root.viewModel?.dismissWelcomeCommand.execute()
    }

    // Row 2: the notices bar (no height while hidden).
    ColumnLayout {
        id: notices
        objectName: "NoticesSeam"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: status.top
        spacing: 0
    }

    // Row 3: the status bar.
    ColumnLayout {
        id: status
        objectName: "StatusSeam"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 0

        StatusBar {
            Layout.fillWidth: true
            viewModel: root.viewModel
        }
    }
}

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

    // The right-clicked row is already selected; its menu opens at the pointer.
    function openFrameMenu(row, scenePosition) {
        frameMenu.openFor(row, root.mapFromItem(null, scenePosition.x, scenePosition.y))
    }
    FrameMenuPopup {
        id: frameMenu
        viewModel: root.viewModel
    }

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
            onAddMultipleRequested: pickerCard.open()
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
            // In a window too narrow for everything, the rail and the inspector give up room
            // before the centre loses its picture.
            SessionsRail {
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                Layout.maximumWidth: implicitWidth
                Layout.minimumWidth: Math.min(implicitWidth, 150)
                viewModel: root.viewModel
            }
            FramesPane {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
                onFrameMenuRequested: (row, scenePosition) => root.openFrameMenu(row, scenePosition)
            }
            ListSplitter {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
            }
            CentreColumn {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 240
                viewModel: root.viewModel
                onFrameMenuRequested: (row, scenePosition) => root.openFrameMenu(row, scenePosition)
            }
            InspectorSplitter {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
            }
            InspectorPane {
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                Layout.maximumWidth: implicitWidth
                Layout.minimumWidth: Math.min(implicitWidth, 200)
                viewModel: root.viewModel
            }
        }
    }

    OverlayFrame {
        objectName: "ScreeningOverlay"
        anchors.fill: parent
        shown: root.viewModel?.isScreeningVisible ?? false
        onBackdropPressed: if (root.viewModel) root.viewModel.isScreeningVisible = false
        ScreeningCard { viewModel: root.viewModel; viewWidth: root.width; viewHeight: root.height }
    }
    OverlayFrame {
        objectName: "SaveProfileOverlay"
        anchors.fill: parent
        shown: root.viewModel?.isProfileNameVisible ?? false
        SaveProfileCard { id: saveProfileCard; viewModel: root.viewModel }
    }
    // The save-profile dialog hands the keyboard to its name box once it is shown.
    Connections {
        target: root.viewModel
        ignoreUnknownSignals: true
        function onIsProfileNameVisibleChanged() {
            if (root.viewModel.isProfileNameVisible) Qt.callLater(saveProfileCard.takeFocus)
        }
    }
    OverlayFrame {
        objectName: "MoveOverlay"
        anchors.fill: parent
        shown: root.viewModel?.isMoveVisible ?? false
        MoveCard { viewModel: root.viewModel }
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
        NewLocationCard { batch: root.viewModel?.batch ?? null }
    }
    OverlayFrame {
        objectName: "FolderPickerOverlay"
        anchors.fill: parent
        shown: root.viewModel?.folderPicker?.isVisible ?? false
        FolderPickerCard { id: pickerCard; viewModel: root.viewModel }
    }
    OverlayFrame {
        objectName: "WelcomeOverlay"
        anchors.fill: parent
        color: Theme.welcomeBackdrop
        shown: root.viewModel?.welcomeVisible ?? false
        onBackdropPressed: root.viewModel?.dismissWelcomeCommand.execute()
        WelcomeCard { viewModel: root.viewModel }
    }

    // Row 2: the notices bar (no height while hidden).
    ColumnLayout {
        id: notices
        objectName: "NoticesSeam"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: status.top
        spacing: 0

        NoticesRow {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            viewModel: root.viewModel
        }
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

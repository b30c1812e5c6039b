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
    // The interface scales whose minimum window the screen holds (the window says which).
    property var offeredScales: []
    // The notices and status bars, drawn above the overlays.
    readonly property real barsHeight: notices.height + status.height

    // The list of frames on show: beside the single frame, the table or the contact sheet.
    readonly property Item shownFrameList: frames.visible ? frames.grid : centre.shownFrameList
    // The right-clicked row is already selected; its menu opens at the pointer.
    function openFrameMenu(row, scenePosition, byKey) {
        const at = root.mapFromItem(null, scenePosition.x, scenePosition.y)
        if (byKey === true)
            frameMenu.openByKey(row, at)
        else
            frameMenu.openFor(row, at)
    }
    // The menu key or Shift+F10: the selected frame's menu, at its row in the list on show.
    function openFrameMenuForSelection() {
        const row = root.viewModel?.selectedRow ?? null
        const list = root.shownFrameList
        if (!row || !list) return false
        const at = list.selectedRowRect()
        if (at.width <= 0) return false
        openFrameMenu(row, Qt.point(at.x + Math.min(24, at.width / 2), at.y + at.height / 2), true)
        return true
    }
    // After a scan started from the folder box: the keys go to the frames on show (J/K step, P/X/U
    // judge), with the ring that says so.
    function focusFrameList() {
        const list = root.shownFrameList
        if (list)
            list.forceActiveFocus(Qt.ShortcutFocusReason)
    }
    // How many frames a page of the list on show holds, for PageUp and PageDown.
    function pageRows() {
        const list = root.shownFrameList
        return list ? list.pageRows() : 1
    }
    FrameMenuPopup {
        id: frameMenu
        viewModel: root.viewModel
    }
    // A control reached by Tab is scrolled into sight, wherever it lies.
    FocusInSight {}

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

        // How the row's width is shared: the picture keeps its share, the frames list gives up
        // room first, and the inspector stays whole in a small window.
        PaneSplitters { id: paneFit }
        // The picture's share; a splitter dragged into it lowers it. Once the user has sized the
        // frames list, the rail and the inspector give up room before it.
        property real centreWanted: paneFit.centreWanted
        property bool listKept: false
        readonly property var widths: fitted(frames.implicitWidth, inspector.implicitWidth, centreWanted, listKept)
        function fitted(list, inspectorWidth, centreShare, kept) {
            return paneFit.fit(width, rail.visible ? rail.implicitWidth : 0, frames.visible ? list : 0,
                               inspector.visible ? inspectorWidth : 0, centreShare, kept)
        }
        // A splitter's move: the widths as the window can show them go to the view model, so the
        // pane follows the pointer as far as there is room and no further.
        function applyDrag(list, inspectorWidth, centreShare, listDragged) {
            if (!root.viewModel) return
            centreWanted = centreShare
            if (listDragged) listKept = true
            const shown = fitted(list, inspectorWidth, centreShare, listKept)
            root.viewModel.listPaneWidth = listDragged ? shown[1] : list
            root.viewModel.inspectorWidth = listDragged ? inspectorWidth : shown[3]
        }
        readonly property real railWidth: widths[0] ?? 0
        readonly property real listWidth: widths[1] ?? 0
        readonly property real inspectorWidth: widths[3] ?? 0
        RowLayout {
            anchors.fill: parent
            spacing: 0
            SessionsRail {
                id: rail
                Layout.fillHeight: true
                Layout.preferredWidth: body.railWidth
                Layout.minimumWidth: body.railWidth
                Layout.maximumWidth: body.railWidth
                viewModel: root.viewModel
            }
            FramesPane {
                id: frames
                Layout.fillHeight: true
                Layout.preferredWidth: body.listWidth
                Layout.minimumWidth: body.listWidth
                Layout.maximumWidth: body.listWidth
                viewModel: root.viewModel
                onFrameMenuRequested: (row, scenePosition) => root.openFrameMenu(row, scenePosition)
            }
            ListSplitter {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
                shownWidth: frames.width
                centreWidth: centre.width
                onResized: (list, inspectorWidth, centreShare) => body.applyDrag(list, inspectorWidth, centreShare, true)
            }
            CentreColumn {
                id: centre
                Layout.fillWidth: true
                Layout.fillHeight: true
                viewModel: root.viewModel
                onFrameMenuRequested: (row, scenePosition) => root.openFrameMenu(row, scenePosition)
            }
            InspectorSplitter {
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                viewModel: root.viewModel
                shownWidth: inspector.width
                centreWidth: centre.width
                onResized: (list, inspectorWidth, centreShare) => body.applyDrag(list, inspectorWidth, centreShare, false)
            }
            InspectorPane {
                id: inspector
                Layout.fillHeight: true
                Layout.preferredWidth: body.inspectorWidth
                Layout.minimumWidth: body.inspectorWidth
                Layout.maximumWidth: body.inspectorWidth
                viewModel: root.viewModel
            }
        }
    }

    OverlayFrame {
        objectName: "ScreeningOverlay"
        anchors.fill: parent
        bottomInset: root.barsHeight
        shown: root.viewModel?.isScreeningVisible ?? false
        onBackdropPressed: if (root.viewModel) root.viewModel.isScreeningVisible = false
        ScreeningCard { viewModel: root.viewModel; viewWidth: root.width; viewHeight: root.height - root.barsHeight }
    }
    OverlayFrame {
        objectName: "SaveProfileOverlay"
        anchors.fill: parent
        bottomInset: root.barsHeight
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
        bottomInset: root.barsHeight
        shown: root.viewModel?.isMoveVisible ?? false
        MoveCard { viewModel: root.viewModel }
    }
    OverlayFrame {
        objectName: "ConfirmOverlay"
        anchors.fill: parent
        bottomInset: root.barsHeight
        shown: root.viewModel?.isConfirmVisible ?? false
        ConfirmCard { viewModel: root.viewModel }
    }
    OverlayFrame {
        objectName: "NewLocationOverlay"
        anchors.fill: parent
        bottomInset: root.barsHeight
        shown: root.viewModel?.batch?.isNewLocationVisible ?? false
        NewLocationCard { batch: root.viewModel?.batch ?? null }
    }
    OverlayFrame {
        id: pickerOverlay
        objectName: "FolderPickerOverlay"
        anchors.fill: parent
        bottomInset: root.barsHeight
        shown: root.viewModel?.folderPicker?.isVisible ?? false
        // The card gives its list the keyboard once the folders are listed.
        focusFirstControl: false
        FolderPickerCard {
            id: pickerCard
            viewModel: root.viewModel
            // In a small window or at a large scale the card takes the room there is; its list
            // of folders gives way.
            width: Math.min(640, pickerOverlay.width - 24)
            height: Math.min(560, pickerOverlay.roomHeight - 24)
        }
    }
    OverlayFrame {
        objectName: "WelcomeOverlay"
        anchors.fill: parent
        bottomInset: root.barsHeight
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
            offeredScales: root.offeredScales
        }
    }
}

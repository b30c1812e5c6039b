import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Quillmarch

// The toolbar: folder box with its folder buttons, Scan/Cancel, clear, scan options, screening
// with the verdict filter, the view and surface switches and the inspector button.
Rectangle {
    id: bar
    objectName: "Toolbar"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The multi-folder picker's opener (the view's code; nothing until the picker exists).
    signal addMultipleRequested()

    implicitHeight: row.implicitHeight + 16
    color: Theme.paneBg
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.paneBorder }

    function browse() {
        // Opens at the folder box's first folder, else at home; never in the process's own folder.
        folderDialog.open(vm && vm.folderPicker ? vm.folderPicker.startFolder(vm.folderPath) : "")
    }
    readonly property bool browsing: folderDialog.showing

    // One line while the folder box keeps a usable width beside everything else, first with the
    // labels of the scan options and of the coloured filter choices, then without them (their
    // icons, dots and tool tips stay); only a narrower window takes two lines (folder, Scan and
    // clear above, the rest below), with the labels again while the second line holds them.
    // The view switch and the inspector button keep their room on the upload surface too, so
    // the controls both surfaces share stay where they are when the surface changes.
    readonly property real folderBoxMinimum: 240
    property bool compact: false
    property bool twoLines: false
    readonly property real labelsRoom: metricsToggle.textRoom + aiToggle.textRoom + subfoldersToggle.textRoom
                                       + goodFilter.labelRoom + rejectedFilter.labelRoom
    // Hiding or showing the labels changes line two's measured width only once that line has been
    // laid out again; until then the labelled width measured before the change stands in for it, or
    // the lines would flip back and forth for a frame.
    property real labelledWidth: 0
    property real settleTarget: -1  // line two's width once the last change of `compact` is laid out; -1: in step
    property bool settleGrows: false
    function lineTwoFullWidth() {
        if (settleTarget >= 0) {
            const w = lineTwo.implicitWidth
            const settled = settleGrows ? w >= settleTarget - 1.5 : w <= settleTarget + 1.5
            if (!settled) return labelledWidth
            settleTarget = -1
        }
        labelledWidth = lineTwo.implicitWidth + (compact ? labelsRoom : 0)
        return labelledWidth
    }
    function updateLayout() {
        const available = width - 24
        const fixed = scanPanel.Layout.preferredWidth + clearButton.implicitWidth + 2 * lineOne.spacing
        const fullTwo = lineTwoFullWidth()
        const folderFull = available - fixed - row.columnSpacing - fullTwo
        const oneLine = folderFull >= folderBoxMinimum
        const oneLineCompact = folderFull + labelsRoom >= folderBoxMinimum
        const wantTwoLines = !oneLine && !oneLineCompact
        const wantCompact = !oneLine && (oneLineCompact || fullTwo > available)
        if (wantCompact !== compact) {
            settleGrows = !wantCompact
            settleTarget = fullTwo - (wantCompact ? labelsRoom : 0)
        }
        twoLines = wantTwoLines
        compact = wantCompact
    }
    // At once, not later: the new width is laid out in the same frame with the right lines.
    onWidthChanged: updateLayout()

    ThemedFolderDialog {
        id: folderDialog
        objectName: "FolderDialog"
        title: qsTr("Choose a folder of FITS frames")
        onAccepted: if (bar.vm) bar.vm.useBrowsedFolder(ViewFormat.localPath(selectedFolder))
    }
    ProfileCaption { id: profileCaption; viewModel: bar.vm }

    // One line when the folder box keeps a usable width, with or without the option labels;
    // two lines (folder, Scan and clear above, the rest below) when the window is narrower.
    GridLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        columns: bar.twoLines ? 1 : 2
        columnSpacing: 10
        rowSpacing: 8

        RowLayout {
            id: lineOne
            Layout.fillWidth: true
            spacing: 10
            QmTextField {
                id: folderBox
                objectName: "FolderBox"
                Layout.fillWidth: true
                    Layout.minimumHeight: 34
                leftPadding: 34
                rightPadding: folderButtons.width + 6
                verticalAlignment: TextInput.AlignVCenter
                placeholderText: qsTr("Folder of FITS frames - or several, separated by ;")
                Accessible.name: qsTr("Folder of FITS frames")
                text: bar.vm?.folderPath ?? ""
                onTextEdited: if (bar.vm) bar.vm.folderPath = text
                // Away from the keyboard the box shows the end of a long path, where the folders
                // of a night differ; the whole path shows as a tool tip.
                color: activeFocus ? Theme.textPrimary : "transparent"

                QmText {
                    id: folderShown
                    objectName: "FolderBoxShown"
                    visible: !folderBox.activeFocus
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: folderBox.leftPadding
                    anchors.rightMargin: folderBox.rightPadding
                    anchors.verticalCenter: parent.verticalCenter
                    text: folderBox.text
                    font: folderBox.font
                    elide: Text.ElideLeft
                    HoverHandler { id: folderHover }
                    ToolTip.visible: folderHover.hovered && truncated
                    ToolTip.delay: 600
                    ToolTip.text: text
                }

                QmIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    path: Theme.iconFolder
                    color: Theme.textMuted
                    enabled: false
                }
                Row {
                    id: folderButtons
                    anchors.right: parent.right
                    anchors.rightMargin: 3
                    anchors.verticalCenter: parent.verticalCenter
                    QmButton {
                        objectName: "BrowseButton"
                        classes: ["tool"]
                        iconPath: Theme.iconFolder
                        tip: qsTr("Choose a folder (Ctrl+O)")
                        onClicked: bar.browse()
                    }
                    QmButton {
                        objectName: "AddFoldersButton"
                        classes: ["tool"]
                        iconPath: Theme.iconTickList
                        tip: qsTr("Add multiple folders: pick a root and tick the sessions under it")
                        onClicked: bar.addMultipleRequested()
                    }
                }
            }

            Item {
                id: scanPanel
                Layout.minimumWidth: 112
                // Not the Cancel button's width: its percentage would move the toolbar as a scan
                // goes on. The button gives up padding for "100%" instead.
                Layout.preferredWidth: Math.max(112, scanButton.implicitWidth)
                Layout.preferredHeight: 34
                // Scan and Cancel take turns in one place: when the one holding the keyboard gives
                // way (a scan starts, is stopped or ends), the keyboard stays here on the other,
                // rather than falling out of the window, unless it has been moved on meanwhile.
                property bool owed: false
                property bool byKeyboard: false
                function took(button) {
                    byKeyboard = button.visualFocus
                    owed = false
                }
                // The button hidden or disabled under the keyboard: it may keep the focus, hidden,
                // or lose it to the view.
                function lost(button) {
                    if (button.visible && button.enabled)
                        return
                    owed = true
                    Qt.callLater(settle)
                }
                function changed(button) {
                    if (button.activeFocus)
                        lost(button)
                    else if (owed)
                        Qt.callLater(settle)
                }
                function settle() {
                    if (!owed)
                        return
                    const at = Window.activeFocusItem
                    const fellOut = !at || at === scanButton || at === cancelButton || at.objectName === "MainView"
                                    || at === Window.contentItem
                    if (!fellOut) {
                        owed = false
                        return
                    }
                    const to = scanButton.visible && scanButton.enabled ? scanButton
                             : cancelButton.visible && cancelButton.enabled ? cancelButton : null
                    if (!to)
                        return
                    owed = false
                    to.forceActiveFocus(byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
                }
                QmButton {
                    id: scanButton
                    objectName: "ScanButton"
                    anchors.fill: parent
                    classes: ["accent"]
                    visible: !(bar.vm?.isRunning ?? false)
                    enabled: bar.vm?.analyseCommand?.canExecute ?? false
                    text: qsTr("Scan")
                    iconPath: Theme.fillIconPlay
                    iconFilled: true
                    iconSize: 13
                    contentSpacing: 7
                    tip: qsTr("Scan the folder (Ctrl+Enter)")
                    onClicked: bar.vm?.analyseCommand.execute()
                    onActiveFocusChanged: activeFocus ? scanPanel.took(this) : scanPanel.lost(this)
                    onVisualFocusChanged: if (visualFocus) scanPanel.byKeyboard = true
                    onVisibleChanged: scanPanel.changed(this)
                    onEnabledChanged: scanPanel.changed(this)
                }
                QmButton {
                    id: cancelButton
                    objectName: "CancelButton"
                    anchors.fill: parent
                    classes: ["stop"]
                    visible: bar.vm?.isRunning ?? false
                    enabled: !(bar.vm?.isCancelling ?? false)
                    iconPath: (bar.vm?.isCancelling ?? false) ? "" : Theme.fillIconStop
                    iconFilled: true
                    iconSize: 12
                    contentSpacing: 7
                    text: (bar.vm?.isCancelling ?? false) ? qsTr("Stopping…") : qsTr("Cancel")
                    detail: (bar.vm?.isCancelling ?? false) ? "" : ViewFormat.percent(bar.vm?.progress ?? 0)
                    leftPadding: Math.max(4, Math.min(look.control.padding[0], (width - implicitContentWidth) / 2))
                    rightPadding: Math.max(4, Math.min(look.control.padding[2], (width - implicitContentWidth) / 2))
                    tip: qsTr("Stop scanning and keep the frames scanned so far (Esc)")
                    onClicked: bar.vm?.cancelCommand.execute()
                    onActiveFocusChanged: activeFocus ? scanPanel.took(this) : scanPanel.lost(this)
                    onVisualFocusChanged: if (visualFocus) scanPanel.byKeyboard = true
                    onVisibleChanged: scanPanel.changed(this)
                    onEnabledChanged: scanPanel.changed(this)
                }
            }

            QmButton {
                id: clearButton
                objectName: "ClearButton"
                classes: ["tool"]
                iconPath: Theme.iconClear
                enabled: bar.vm?.clearScanCommand?.canExecute ?? false
                tip: qsTr("Clear the results - scans add up until you do")
                onClicked: bar.vm?.clearScanCommand.execute()
            }
        }

        RowLayout {
            id: lineTwo
            spacing: 10
            onImplicitWidthChanged: Qt.callLater(bar.updateLayout)
            Row {
                spacing: 4
                OptionToggle {
                    id: metricsToggle
                    objectName: "MetricsToggle"
                    showText: !bar.compact
                    checked: bar.vm?.calculateMetrics ?? false
                    onToggled: if (bar.vm) bar.vm.calculateMetrics = checked
                    text: qsTr("Metrics")
                    iconPath: Theme.iconMetrics
                    tip: qsTr("Calculate metrics: analyse the pixels (stars, HFR, FWHM, trailing, clouds) for quality checks and to upload them. Off: read headers only - much faster, frames get no verdict and are uploaded without calculated metrics.")
                }
                OptionToggle {
                    id: aiToggle
                    objectName: "AiToggle"
                    showText: !bar.compact
                    checked: bar.vm?.useCnn ?? false
                    onToggled: if (bar.vm) bar.vm.useCnn = checked
                    text: qsTr("AI")
                    iconPath: Theme.iconAi
                    enabled: (bar.vm?.isCnnAvailable ?? false) && (bar.vm?.calculateMetrics ?? false)
                    tip: qsTr("AI score: also run each frame through the trained neural network while calculating metrics. It is a second opinion in the AI column and the inspector - the verdicts come from the measured checks alone. Needs Metrics on; frames scanned without it are read again.")
                }
            }
            OptionToggle {
                id: subfoldersToggle
                objectName: "SubfoldersToggle"
                showText: !bar.compact
                checked: bar.vm?.scanSubfolders ?? false
                onToggled: if (bar.vm) bar.vm.scanSubfolders = checked
                text: qsTr("Subfolders")
                iconPath: Theme.iconSubfolders
                tip: qsTr("Include subfolders when scanning")
            }

            Row {
                spacing: 8
                Layout.alignment: Qt.AlignVCenter
                QmButton {
                    id: screeningButton
                    objectName: "ScreeningButton"
                    anchors.verticalCenter: parent.verticalCenter
                    classes: ["tool"]
                    implicitHeight: 34
                    leftPadding: 10
                    rightPadding: 10
                    iconPath: Theme.iconScreening
                    text: profileCaption.name
                    // The name keeps the width of the longest built-in one (longer names end in
                    // "…"), so the toolbar does not move when the profile changes.
                    captionWidth: Math.max(profileRoom.advanceWidth, 1)
                    TextMetrics { id: profileRoom; font: screeningButton.font; text: "Permissive" }
                    enabled: bar.vm?.openScreeningCommand?.canExecute ?? false
                    tip: qsTr("Screening: the profile and thresholds that decide which frames are rejected")
                    Accessible.name: qsTr("Screening profile") + (text !== "" ? ": " + text : "")
                    onClicked: bar.vm?.openScreeningCommand.execute()
                }
                QmBorder {
                    classes: ["segment"]
                    anchors.verticalCenter: parent.verticalCenter
                    Row {
                        spacing: 2
                        FilterToggle {
                            objectName: "AllFilter"
                            label: qsTr("All")
                            count: bar.vm?.frameCount ?? 0
                            checked: bar.vm?.filterAll ?? false
                            command: bar.vm?.setFilterCommand ?? null
                            parameter: "all"
                            tip: qsTr("Show every frame")
                        }
                        FilterToggle {
                            id: goodFilter
                            // Never more than All's count, which keeps four.
                            countDigits: 3
                            objectName: "GoodFilter"
                            showText: !bar.compact
                            hasDot: true
                            dot: Theme.good
                            label: qsTr("Good")
                            count: bar.vm?.goodCount ?? 0
                            checked: bar.vm?.filterGood ?? false
                            command: bar.vm?.setFilterCommand ?? null
                            parameter: "good"
                            tip: qsTr("Show good frames")
                        }
                        FilterToggle {
                            id: rejectedFilter
                            // Never more than All's count, which keeps four.
                            countDigits: 3
                            objectName: "RejectedFilter"
                            showText: !bar.compact
                            hasDot: true
                            dot: Theme.bad
                            label: qsTr("Rejected")
                            count: bar.vm?.badCount ?? 0
                            checked: bar.vm?.filterRejected ?? false
                            command: bar.vm?.setFilterCommand ?? null
                            parameter: "bad"
                            tip: qsTr("Show rejected frames")
                        }
                    }
                }
            }

            // Hidden on the upload surface, in its place: the surface switch beside it stays put.
            Item {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: viewSwitch.implicitWidth
                implicitHeight: viewSwitch.implicitHeight
                QmBorder {
                    id: viewSwitch
                    objectName: "ViewSwitch"
                    classes: ["segment"]
                    visible: bar.vm?.isReviewSurface ?? true
                    Row {
                        spacing: 2
                        SegToggle { iconPath: Theme.iconSingle; checked: bar.vm?.isSingleView ?? false; command: bar.vm?.setViewCommand ?? null; parameter: "single"; tip: qsTr("Single frame") }
                        SegToggle { iconPath: Theme.iconGrid; checked: bar.vm?.isGridView ?? false; command: bar.vm?.setViewCommand ?? null; parameter: "grid"; tip: qsTr("Contact sheet") }
                        SegToggle { iconPath: Theme.iconTable; checked: bar.vm?.isTableView ?? false; command: bar.vm?.setViewCommand ?? null; parameter: "table"; tip: qsTr("Table") }
                        SegToggle { iconPath: Theme.iconReport; checked: bar.vm?.isReportView ?? false; command: bar.vm?.setViewCommand ?? null; parameter: "report"; tip: qsTr("Night report: frames through the night, what you kept, star sampling") }
                        SegToggle { iconPath: Theme.iconSummary; checked: bar.vm?.isSummaryView ?? false; command: bar.vm?.setViewCommand ?? null; parameter: "summary"; tip: qsTr("Summary: what to remove and how much space it frees") }
                    }
                }
            }

            QmBorder {
                objectName: "SurfaceSwitch"
                classes: ["segment"]
                Layout.alignment: Qt.AlignVCenter
                Row {
                    spacing: 2
                    SegToggle { objectName: "ReviewToggle"; text: qsTr("Review"); checked: bar.vm?.isReviewSurface ?? false; command: bar.vm?.showReviewCommand ?? null; tip: qsTr("Cull and inspect the scanned frames") }
                    SegToggle { objectName: "QuillmarchToggle"; text: qsTr("Quillmarch"); checked: bar.vm?.isBatchSurface ?? false; command: bar.vm?.showBatchCommand ?? null; tip: qsTr("Match the scanned sessions to your Quillmarch locations and equipment, and upload them") }
                }
            }

            // Hidden on the upload surface, in its place.
            Item {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: inspectorButton.implicitWidth
                implicitHeight: inspectorButton.implicitHeight
                QmButton {
                    id: inspectorButton
                    objectName: "InspectorButton"
                    classes: ["tool"]
                    iconPath: Theme.iconSidePanel
                    visible: bar.vm?.isReviewSurface ?? true
                    enabled: bar.vm?.toggleInspectorCommand?.canExecute ?? false
                    tip: qsTr("Show or hide the inspector")
                    onClicked: bar.vm?.toggleInspectorCommand.execute()
                }
            }
        }
    }
}

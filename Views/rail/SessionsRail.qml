import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The sessions of the scanned frames, as a list or as a tree of folders, nights and sessions.
// Choosing a node narrows the frames to it; "All" widens them again. Shown once a session exists.
Rectangle {
    id: rail
    objectName: "SessionsRail"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel

    visible: vm?.hasSessions ?? false
    implicitWidth: 244
    color: Theme.paneBg
    Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Theme.paneBorder }

    RailTreeModel {
        id: tree
        source: rail.vm?.railItems ?? null
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.topMargin: 10
        anchors.rightMargin: 7
        anchors.bottomMargin: 8
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.bottomMargin: 6
            spacing: 4
            // The caption gives way to the switch and "All" in a narrow rail.
            QmText { Layout.fillWidth: true; Layout.alignment: Qt.AlignVCenter; text: qsTr("SESSIONS"); classes: ["label"]; elide: Text.ElideRight }
            QmToggleButton {
                objectName: "RailTreeToggle"
                classes: ["seg"]
                checkable: false
                checked: rail.vm?.sessionsAsTree ?? false
                onClicked: if (rail.vm) rail.vm.sessionsAsTree = !checked
                implicitHeight: 24
                leftPadding: 6
                rightPadding: 6
                topPadding: 2
                bottomPadding: 2
                iconPath: Theme.iconSubfolders
                tip: qsTr("Group the sessions by the folders they are in, and each target's night by filter. Off: one line per session.")
            }
            QmButton {
                objectName: "RailAllButton"
                Layout.alignment: Qt.AlignVCenter
                classes: ["link"]
                text: qsTr("All")
                enabled: rail.vm?.showAllSessionsCommand?.canExecute ?? false
                onClicked: rail.vm?.showAllSessionsCommand?.execute()
                tip: qsTr("Show every session")
            }
        }

        ListView {
            id: list
            objectName: "RailList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: tree
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QmScrollBar { id: listBar }
            delegate: RailItem {
                // Clear of the scroll bar, which shows while some sessions are out of sight.
                width: list.width - (listBar.visible ? listBar.width : 0)
                viewModel: rail.vm
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Quillmarch

// The table view: every frame shown with all its measurements, for comparing across a session.
// A header line with the name filter, the count and a hint; below it the grid, with a hint over
// it before the first scan.
Item {
    id: view
    objectName: "ResultsView"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    signal frameMenuRequested(QtObject row, point scenePosition)
    readonly property alias grid: grid

    visible: vm?.isTableView ?? false

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 14; anchors.rightMargin: 14; anchors.topMargin: 10; anchors.bottomMargin: 10
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            spacing: 0
            QmText { text: qsTr("RESULTS"); classes: ["label"]; Layout.rightMargin: 12; Layout.alignment: Qt.AlignVCenter }
            // The filter keeps at least 120 in a narrow window; the hint gives way first, its
            // words cut off at the end.
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 120
                Layout.preferredWidth: 240
                implicitHeight: filterBox.implicitHeight
                QmTextField {
                    id: filterBox
                    objectName: "ResultsFilterBox"
                    width: Math.max(120, Math.min(240, parent.width))
                    height: Math.max(30, implicitHeight)
                    placeholderText: qsTr("Filter by filename…")
                    text: view.vm?.nameFilter ?? ""
                    onTextEdited: if (view.vm) view.vm.nameFilter = text
                }
            }
            QmText {
                Layout.rightMargin: 12
                Layout.leftMargin: 12
                Layout.alignment: Qt.AlignVCenter
                text: view.vm?.resultSummary ?? ""
                classes: ["muted"]
            }
            QmText {
                objectName: "ResultsHint"
                Layout.alignment: Qt.AlignVCenter
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.maximumWidth: implicitWidth
                text: qsTr("Click a column to sort · double-click a row to inspect")
                classes: ["muted"]
                elide: Text.ElideRight
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ResultsGrid {
                id: grid
                anchors.fill: parent
                viewModel: view.vm
                onContextRequested: (row, scenePosition) => view.frameMenuRequested(row, scenePosition)
            }
            QmText {
                objectName: "ResultsEmptyHint"
                anchors.centerIn: parent
                visible: !(view.vm?.hasResults ?? false)
                text: qsTr("Choose a folder and press Scan to see frame verdicts.")
                color: Theme.placeholderText
                font.pixelSize: 13
            }
        }
    }
}

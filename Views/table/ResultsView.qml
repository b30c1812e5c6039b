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
        // "RESULTS", the filter box, the count and the hint. The filter takes the width the
        // others leave, between 120 and 240; in a narrow window the hint gives way after it, cut
        // off at its end, and the count keeps its words.
        Item {
            id: header
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            implicitHeight: filterBox.height
            QmText {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("RESULTS")
                classes: ["label"]
            }
            QmTextField {
                id: filterBox
                objectName: "ResultsFilterBox"
                x: title.implicitWidth + 12
                width: Math.max(120, Math.min(240, header.width - x - 12 - count.implicitWidth - 12 - hint.implicitWidth))
                height: Math.max(30, implicitHeight)
                placeholderText: qsTr("Filter by filename…")
                text: view.vm?.nameFilter ?? ""
                onTextEdited: if (view.vm) view.vm.nameFilter = text
            }
            QmText {
                id: count
                objectName: "ResultsCount"
                x: filterBox.x + filterBox.width + 12
                anchors.verticalCenter: parent.verticalCenter
                text: view.vm?.resultSummary ?? ""
                classes: ["muted"]
            }
            QmText {
                id: hint
                objectName: "ResultsHint"
                x: count.x + count.implicitWidth + 12
                width: Math.max(0, Math.min(implicitWidth, header.width - x))
                anchors.verticalCenter: parent.verticalCenter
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

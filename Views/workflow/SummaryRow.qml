import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// One target and filter of the storage advice: label, the three clickable counts, good time
// with its kept-share bar, the space freed and the advice (marked when it needs a look).
Item {
    id: row
    property var group: ({})
    property QtObject viewModel: null
    // The widths of the first four columns, as the header's; the recommendation takes the rest,
    // or the row's whole width on a line of its own under the others.
    property var columns: [260, 230, 190, 100]
    property bool adviceBelow: false
    implicitHeight: Math.max(grid.implicitHeight, 24) + 17

    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.paneBorder }

    GridLayout {
        id: grid
        x: 10
        y: 8
        width: parent.width - 20
        columnSpacing: 0
        rowSpacing: 6
        QmText {
            id: label
            objectName: "SummaryLabel"
            Layout.row: 0
            Layout.column: 0
            Layout.preferredWidth: row.columns[0]
            Layout.minimumWidth: row.columns[0]
            Layout.maximumWidth: row.columns[0]
            Layout.alignment: Qt.AlignVCenter
            text: row.group.label ?? ""
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            HoverHandler { id: labelHover }
            ToolTip.visible: labelHover.hovered && Window.window !== null
            ToolTip.text: text
            ToolTip.delay: 600
        }
        Row {
            objectName: "SummaryPicks"
            Layout.row: 0
            Layout.column: 1
            Layout.preferredWidth: row.columns[1]
            Layout.minimumWidth: row.columns[1]
            Layout.maximumWidth: row.columns[1]
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
            SummaryPickLink { pick: row.group.kept; kind: "good"; tip: qsTr("Show the frames that stay"); viewModel: row.viewModel }
            QmText { text: "·"; color: Theme.placeholderText; anchors.verticalCenter: parent.verticalCenter }
            SummaryPickLink { pick: row.group.weaker; kind: "warn"; tip: qsTr("Show the weaker rejected frames"); viewModel: row.viewModel }
            QmText { text: "·"; color: Theme.placeholderText; anchors.verticalCenter: parent.verticalCenter }
            SummaryPickLink { pick: row.group.unusable; kind: "bad"; tip: qsTr("Show the unusable frames"); viewModel: row.viewModel }
        }
        ColumnLayout {
            objectName: "SummaryGoodTime"
            Layout.row: 0
            Layout.column: 2
            Layout.preferredWidth: row.columns[2] - 16
            Layout.minimumWidth: row.columns[2] - 16
            Layout.maximumWidth: row.columns[2] - 16
            Layout.fillWidth: false
            Layout.rightMargin: 16
            Layout.alignment: Qt.AlignVCenter
            spacing: 3
            QmText { Layout.fillWidth: true; text: row.group.integration ?? ""; font.pixelSize: 12; wrapMode: Text.Wrap }
            Rectangle {
                Layout.fillWidth: true
                height: 4
                radius: 2
                color: "#3A2A12"
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, row.group.keptShare ?? 0))
                    height: parent.height
                    radius: 2
                    color: Theme.good
                }
            }
        }
        QmText {
            objectName: "SummaryFreed"
            Layout.row: 0
            Layout.column: 3
            Layout.preferredWidth: row.columns[3]
            Layout.minimumWidth: row.columns[3]
            Layout.maximumWidth: row.columns[3]
            Layout.alignment: Qt.AlignVCenter
            text: row.group.freed ?? ""
            font.weight: Font.DemiBold
        }
        QmText {
            objectName: "SummaryAdvice"
            Layout.row: row.adviceBelow ? 1 : 0
            Layout.column: row.adviceBelow ? 0 : 4
            Layout.columnSpan: row.adviceBelow ? 5 : 1
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            Layout.alignment: Qt.AlignVCenter
            classes: (row.group.needsLook ?? false) ? ["warn"] : []
            text: row.group.advice ?? ""
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        // With the recommendation under the row, the room right of the four columns.
        Item {
            Layout.row: 0
            Layout.column: 4
            Layout.fillWidth: true
            visible: row.adviceBelow
        }
    }
}

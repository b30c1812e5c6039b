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
    implicitHeight: Math.max(grid.implicitHeight, 24) + 17

    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.paneBorder }

    RowLayout {
        id: grid
        x: 10
        y: 8
        width: parent.width - 20
        spacing: 0
        QmText {
            id: label
            objectName: "SummaryLabel"
            Layout.preferredWidth: 260
            Layout.minimumWidth: 260
            Layout.maximumWidth: 260
            Layout.alignment: Qt.AlignVCenter
            text: row.group.label ?? ""
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            HoverHandler { id: labelHover }
            ToolTip.visible: labelHover.hovered
            ToolTip.text: text
            ToolTip.delay: 600
        }
        Row {
            Layout.preferredWidth: 230
            Layout.minimumWidth: 230
            Layout.maximumWidth: 230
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
            Layout.preferredWidth: 174
            Layout.minimumWidth: 174
            Layout.maximumWidth: 174
            Layout.fillWidth: false
            Layout.rightMargin: 16
            Layout.alignment: Qt.AlignVCenter
            spacing: 3
            QmText { text: row.group.integration ?? ""; font.pixelSize: 12 }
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
            Layout.preferredWidth: 100
            Layout.minimumWidth: 100
            Layout.maximumWidth: 100
            Layout.alignment: Qt.AlignVCenter
            text: row.group.freed ?? ""
            font.weight: Font.DemiBold
        }
        QmText {
            objectName: "SummaryAdvice"
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            Layout.alignment: Qt.AlignVCenter
            classes: (row.group.needsLook ?? false) ? ["warn"] : []
            text: row.group.advice ?? ""
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}

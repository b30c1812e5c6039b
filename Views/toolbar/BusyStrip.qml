import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// Under the toolbar while a scan or a re-judging pass runs: headline, detail, percentage and the
// progress bars (moving without a value while files are still being listed).
Rectangle {
    id: strip
    objectName: "BusyStrip"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel

    visible: vm?.isBusy ?? false
    implicitHeight: column.implicitHeight + 18
    color: Theme.paneBg
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.paneBorder }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 10
        spacing: 7

        RowLayout {
            spacing: 14
            QmText {
                text: strip.vm?.scanHeadline ?? ""
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            QmText {
                Layout.fillWidth: true
                classes: ["muted"]
                text: strip.vm?.scanDetail ?? ""
                elide: Text.ElideRight
            }
            QmText {
                visible: strip.vm?.showPercent ?? false
                text: ViewFormat.percent(strip.vm?.progress ?? 0)
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
        StripBar {
            Layout.fillWidth: true
            visible: strip.vm?.isRejudging ?? false
            indeterminate: true
            fill: Theme.accent
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 8
            visible: strip.vm?.isRunning ?? false
            StripBar {
                anchors.fill: parent
                visible: !(strip.vm?.isCancelling ?? false)
                value: strip.vm?.progress ?? 0
                indeterminate: strip.vm?.isListing ?? false
                fill: Theme.accent
            }
            StripBar {
                anchors.fill: parent
                visible: strip.vm?.isCancelling ?? false
                value: strip.vm?.progress ?? 0
                indeterminate: strip.vm?.isListing ?? false
                fill: Theme.stopping
            }
        }
    }
}

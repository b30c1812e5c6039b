import QtQuick
import QtQuick.Layouts
import Quillmarch

// "What you kept" and "Star sampling", side by side at half the width each and as tall as the
// taller one; one above the other where half the width would squeeze the bars and the gauge.
GridLayout {
    id: cards
    property QtObject report: null
    // Below this a card cannot hold a filter's bar beside its times, or the gauge's labels.
    readonly property real minCardWidth: 330
    readonly property bool stacked: width < 2 * minCardWidth + columnSpacing
    columns: stacked ? 1 : 2
    columnSpacing: 10
    rowSpacing: 10

    Rectangle {
        objectName: "KeptCard"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        implicitHeight: kept.implicitHeight + 24
        color: "#11151D"; border.color: "#222A36"; border.width: 1; radius: 10
        ColumnLayout {
            id: kept
            x: 16; y: 12
            width: parent.width - 32
            spacing: 4
            QmText { text: "What you kept"; font.pixelSize: 14; font.weight: Font.DemiBold }
            QmText { classes: ["muted"]; text: "Exposure time per filter this night."; Layout.bottomMargin: 4 }
            // The rows come and go with each report: a Repeater directly inside a layout leaves the
            // layout holding rows already deleted (Qt 6.4), so a positioner holds them instead,
            // in a box that gives the layout only its height.
            Item {
                Layout.fillWidth: true
                implicitHeight: keptRows.height
                Column {
                    id: keptRows
                    objectName: "KeptRows"
                    width: parent.width
                    topPadding: 3
                    bottomPadding: 3
                    spacing: 6
                    Repeater {
                        model: cards.report?.filters ?? []
                        delegate: KeptRow { width: keptRows.width }
                    }
                }
            }
            WrapPanel {
                objectName: "LossList"
                Layout.fillWidth: true
                Layout.topMargin: 8
                itemSpacing: 18
                lineSpacing: 4
                Repeater {
                    model: cards.report?.losses ?? []
                    delegate: LegendEntry { fontSize: Theme.fontSize }
                }
            }
            QmText {
                objectName: "NothingLost"
                visible: !(cards.report?.hasLosses ?? false)
                Layout.topMargin: 8
                classes: ["muted"]
                text: "Nothing lost this night."
            }
            Item {
                objectName: "AllNights"
                visible: (cards.report?.allNights ?? "") !== ""
                Layout.fillWidth: true
                Layout.topMargin: 12
                implicitHeight: allNights.implicitHeight + 10
                Rectangle { width: parent.width; height: 1; color: "#222A36" }
                QmText {
                    id: allNights
                    y: 10
                    width: parent.width
                    wrapMode: Text.Wrap
                    classes: ["muted"]
                    text: cards.report?.allNights ?? ""
                }
            }
        }
    }

    Rectangle {
        objectName: "SamplingCard"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        implicitHeight: sampling.implicitHeight + 24
        color: "#11151D"; border.color: "#222A36"; border.width: 1; radius: 10
        ColumnLayout {
            id: sampling
            x: 16; y: 12
            width: parent.width - 32
            spacing: 4
            QmText { text: "Star sampling"; font.pixelSize: 14; font.weight: Font.DemiBold }
            QmText {
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                classes: ["muted"]
                wrapMode: Text.Wrap
                text: "How many pixels each star's FWHM spans on this rig, frame by frame."
            }
            SamplingGauge {
                objectName: "SamplingGauge"
                Layout.fillWidth: true
                Layout.preferredHeight: 150
                visible: cards.report?.hasSampling ?? false
                report: cards.report
            }
            QmText {
                Layout.fillWidth: true
                Layout.topMargin: 4
                wrapMode: Text.Wrap
                font.pixelSize: 12
                text: cards.report?.samplingText ?? ""
            }
            QmText {
                Layout.fillWidth: true
                visible: !(cards.report?.hasSampling ?? false)
                classes: ["muted"]
                wrapMode: Text.Wrap
                text: "Needs star sizes and the pixel scale (focal length and pixel size in the headers)."
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Quillmarch

// The chosen report frame: its FWHM, verdict and title, six measurements and its reasons.
Rectangle {
    id: card
    objectName: "ReportFrameCard"
    property QtObject frame: null
    visible: frame !== null
    color: "#11151D"
    border.color: "#222A36"
    border.width: 1
    radius: 10
    implicitHeight: visible ? content.implicitHeight + 20 : 0

    // The stat cells stay equal, each as wide as its longest label; where six do not fit beside
    // the 190-pixel column, that column goes on top, and where six still do not fit, three to a row.
    QmText { id: widestLabel; visible: false; classes: ["muted"]; text: "Star brightness" }
    readonly property real minCell: Math.ceil(widestLabel.implicitWidth) + 10
    readonly property real innerWidth: width - 32
    readonly property bool stacked: innerWidth - 190 - 20 < 6 * minCell
    readonly property int statColumns: (stacked ? innerWidth : innerWidth - 210) >= 6 * minCell ? 6 : 3

    GridLayout {
        id: content
        x: 16; y: 10
        width: card.innerWidth
        columns: card.stacked ? 1 : 2
        columnSpacing: 20
        rowSpacing: 10
        ColumnLayout {
            Layout.preferredWidth: card.stacked ? -1 : 190
            Layout.maximumWidth: card.stacked ? Number.POSITIVE_INFINITY : 190
            Layout.fillWidth: card.stacked
            Layout.alignment: Qt.AlignTop
            spacing: 4
            Row {
                spacing: 8
                QmText {
                    objectName: "ReportBigValue"
                    text: card.frame?.bigValue ?? ""
                    font.pixelSize: 28
                    font.weight: Font.DemiBold
                    lineHeight: 30
                    lineHeightMode: Text.FixedHeight
                }
                QmText {
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 4
                    classes: ["muted"]
                    text: "″ FWHM"
                    font.pixelSize: 13
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    radius: 9
                    color: "#1C2230"
                    width: verdict.implicitWidth + 16
                    height: verdict.implicitHeight + 2
                    QmText {
                        id: verdict
                        objectName: "ReportVerdict"
                        anchors.centerIn: parent
                        text: card.frame?.verdictText ?? ""
                        color: card.frame?.verdictBrush ?? Theme.textPrimary
                        font.weight: Font.DemiBold
                        font.pixelSize: 12
                    }
                }
            }
            QmText {
                objectName: "ReportFrameTitle"
                Layout.fillWidth: true
                classes: ["muted"]
                font.pixelSize: 12
                wrapMode: Text.Wrap
                text: card.frame?.title ?? ""
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 8
            // The measurements and the reasons take the column's width and give back only their
            // height: a width that followed their own would loop the card's layout.
            Item {
                Layout.fillWidth: true
                implicitHeight: stats.height
                Grid {
                    id: stats
                    objectName: "ReportStats"
                    width: parent.width
                    columns: card.statColumns
                    rowSpacing: 8
                    Repeater {
                        model: [
                            { label: "Star size", key: "starSize" },
                            { label: "Stars found", key: "starsFound" },
                            { label: "Altitude", key: "altitude" },
                            { label: "Star brightness", key: "brightness" },
                            { label: "Elongation", key: "elongation" },
                            { label: "Halo width", key: "halo" }
                        ]
                        delegate: Column {
                            required property var modelData
                            width: stats.width / card.statColumns
                            spacing: 2
                            QmText { width: parent.width; wrapMode: Text.Wrap; classes: ["muted"]; text: modelData.label }
                            QmText { width: parent.width; wrapMode: Text.Wrap; font.weight: Font.Medium; text: card.frame ? card.frame[modelData.key] : "" }
                        }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: reasons.height
                visible: card.frame?.hasReasons ?? false
                Column {
                    id: reasons
                    width: parent.width
                    Repeater {
                        model: card.frame?.reasons ?? []
                        delegate: ReasonLine {}
                    }
                }
            }
            QmText {
                visible: !(card.frame?.hasReasons ?? false)
                classes: ["muted"]
                text: "Nothing wrong with this frame."
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmarch

// The night report of one target and night: title and rig, summary, the night ribbon with its
// legend, the chosen frame's card, and the kept-time and sampling cards.
Item {
    id: view
    objectName: "ReportView"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property QtObject report: vm?.nightReport ?? null

    QmText {
        objectName: "ReportPlaceholder"
        anchors.centerIn: parent
        visible: view.report === null
        color: "#6B7683"
        font.pixelSize: 13
        text: view.vm?.reportPlaceholder ?? "Scan a folder with Metrics on to see the night report."
    }

    PagedFlickable {
        id: scroller
        objectName: "ReportScroller"
        anchors.fill: parent
        visible: view.report !== null
        clip: true
        // The ribbon, its only stop, uses Left and Right alone.
        arrowKeys: true
        contentWidth: width
        contentHeight: column.implicitHeight + 26
        ScrollBar.vertical: QmScrollBar {}

        ColumnLayout {
            id: column
            x: 18; y: 10
            width: scroller.width - 36
            spacing: 10

            Column {
                Layout.fillWidth: true
                spacing: 1
                // One wrapping text of runs: the target, five blanks, the rig in smaller grey type.
                Text {
                    objectName: "ReportTitle"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.RichText
                    color: Theme.textPrimary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize
                    text: "<span style=\"font-size:17px; font-weight:600\">" + view.htmlEscape(view.report?.target ?? "")
                          + "</span>&nbsp;&nbsp;&nbsp;&nbsp; <span style=\"font-size:12px; color:#8B949E\">"
                          + view.htmlEscape(view.report?.rig ?? "") + "</span>"
                }
                QmText {
                    objectName: "ReportSummary"
                    width: parent.width
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    text: view.report?.summary ?? ""
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 242
                    color: "transparent"
                    border.color: "#222A36"
                    border.width: 1
                    radius: 12
                    clip: true
                    NightRibbon {
                        id: ribbon
                        objectName: "ReportRibbon"
                        Accessible.role: Accessible.Chart
                        Accessible.name: qsTr("Frames through the night")
                        anchors.fill: parent
                        anchors.margins: 1
                        cornerRadius: 11
                        report: view.report
                        selectedFrame: view.vm?.reportFrame ?? null
                        onSelectedFrameChanged: if (view.vm && view.vm.reportFrame !== selectedFrame) view.vm.reportFrame = selectedFrame
                        onFrameOpened: (frame) => { if (view.vm) view.vm.openReportFrame(frame) }
                        ToolTip.visible: hover.hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Click a frame, or use ←/→; double-click or Enter opens it. The background is the sky's darkness, from the Sun's position at the site."
                        HoverHandler { id: hover }
                    }
                    // Over the ribbon's rounded edge once Tab has brought the keyboard there.
                    FocusRing {
                        look: ThemeStyles.look("ListBox", [], false, false, false, ribbon.activeFocus, ribbon.KeyboardFocus.shown).control
                        cornerRadius: 12
                    }
                }
                // Why the ribbon has no sky, when the frames' time in UTC is unknown.
                QmText {
                    objectName: "ReportSkyNote"
                    Layout.fillWidth: true
                    visible: text !== ""
                    classes: ["muted"]
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    text: view.report?.skyNote ?? ""
                }
                // Which clock the axis's times are on, since it is not always the site's wall clock.
                QmText {
                    objectName: "ReportClockNote"
                    Layout.fillWidth: true
                    visible: text !== ""
                    classes: ["muted"]
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    text: (view.report?.clockNote ?? "") !== "" ? "Times: " + view.report.clockNote + "." : ""
                }
                WrapPanel {
                    id: legend
                    objectName: "ReportLegend"
                    Layout.fillWidth: true
                    itemSpacing: 16
                    lineSpacing: 2
                    Row {
                        spacing: 6
                        Rectangle { width: 10; height: 10; radius: 2; color: Theme.good; anchors.verticalCenter: parent.verticalCenter }
                        QmText { classes: ["muted"]; font.pixelSize: 12; text: "Kept" }
                    }
                    Row {
                        spacing: 6
                        visible: view.report?.hasLosses ?? false
                        QmText { classes: ["muted"]; font.pixelSize: 12; text: "Rejected for" }
                        Row {
                            spacing: 10
                            Repeater {
                                model: view.report?.rejectKinds ?? []
                                delegate: LegendEntry {}
                            }
                        }
                    }
                    // The longer texts wrap rather than run out of a narrow report. Their one-line
                    // width is measured apart: a wrapping text's own implicit width follows the width
                    // it is given, which would feed back into that width.
                    QmText {
                        id: barHeightText
                        classes: ["muted"]; font.pixelSize: 12; text: "Bar height: star size (FWHM)"
                        width: Math.max(0, Math.min(Math.ceil(barHeightLine.advanceWidth) + 1, legend.width)); wrapMode: Text.WordWrap
                        TextMetrics { id: barHeightLine; font: barHeightText.font; text: barHeightText.text }
                    }
                    Row {
                        spacing: 6
                        Rectangle { width: 12; height: 2; color: "#9FC3E6"; anchors.verticalCenter: parent.verticalCenter }
                        QmText {
                            id: brightnessText
                            classes: ["muted"]; font.pixelSize: 12; text: "Star brightness against the night's clear frames"
                            width: Math.max(0, Math.min(Math.ceil(brightnessLine.advanceWidth) + 1, legend.width - 18)); wrapMode: Text.WordWrap
                            TextMetrics { id: brightnessLine; font: brightnessText.font; text: brightnessText.text }
                        }
                    }
                    Row {
                        spacing: 6
                        Rectangle { width: 10; height: 10; radius: 2; color: "#737C5CBF"; anchors.verticalCenter: parent.verticalCenter }
                        QmText { classes: ["muted"]; font.pixelSize: 12; text: "Target altitude" }
                    }
                }
            }

            ReportFrameCard {
                Layout.fillWidth: true
                frame: view.vm?.reportFrame ?? null
            }

            ReportCards {
                Layout.fillWidth: true
                report: view.report
            }
        }
    }

    function htmlEscape(s) {
        return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The storage advice: a headline and detail for the whole scan, the rule that decides when weaker
// frames may go, and one row per target and filter with its counts, good time, space freed and
// advice. Every text comes from the view model.
Item {
    id: view
    objectName: "SummaryView"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property var storage: vm?.storage ?? null
    // Target, frames, good time, frees. Where the row is too narrow for them and a readable
    // recommendation, the recommendation goes under the row; where it is too narrow even for the
    // four, the target gives first (elided, whole in its tool tip), then good time and frees,
    // down to what their texts need, and last the counts' spare room.
    readonly property var partColumns: [260, 230, 190, 100]
    readonly property var columnFloors: [130, 200, 140, 64]
    readonly property real adviceMinimum: 180
    readonly property real rowWidth: Math.max(0, scroller.width - 48 - 20)
    readonly property bool adviceBelow: rowWidth < 780 + adviceMinimum
    readonly property var columns: fitColumns(rowWidth)
    function fitColumns(width) {
        const out = partColumns.slice()
        let missing = 780 - width
        const order = [0, 2, 3, 1]
        for (let k = 0; k < order.length && missing > 0; ++k) {
            const i = order[k]
            const give = Math.min(missing, out[i] - columnFloors[i])
            out[i] -= give
            missing -= give
        }
        return out
    }

    QmText {
        objectName: "SummaryPlaceholder"
        anchors.centerIn: parent
        visible: view.storage === null
        text: qsTr("Scan a folder with Metrics on to see what can be removed.")
        color: Theme.placeholderText
        font.pixelSize: 13
    }

    PagedFlickable {
        id: scroller
        objectName: "SummaryScroll"
        anchors.fill: parent
        visible: view.storage !== null
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 38
        ScrollBar.vertical: QmScrollBar {}

        ColumnLayout {
            id: content
            x: 24
            y: 18
            width: scroller.width - 48
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                QmText {
                    objectName: "SummaryHeadline"
                    Layout.fillWidth: true
                    text: view.storage?.headline ?? ""
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                QmText {
                    objectName: "SummaryDetail"
                    Layout.fillWidth: true
                    text: view.storage?.detail ?? ""
                    color: Theme.textMuted
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
            QmButton {
                objectName: "MoveRecommendedButton"
                classes: ["accent"]
                text: qsTr("Move recommended frames…")
                enabled: view.vm?.moveRecommendedCommand?.canExecute ?? false
                onClicked: view.vm?.moveRecommendedCommand?.execute()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Move them into a 'rejected' folder or another folder of your choice. Nothing is deleted: check them there, then delete them yourself.")
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: rule.implicitHeight + 20
                color: "#11161F"
                border.color: Theme.panelBorder
                border.width: 1
                radius: 8
                ColumnLayout {
                    id: rule
                    x: 14
                    y: 10
                    width: parent.width - 28
                    spacing: 6
                    QmText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: Theme.confirmMessage
                        text: qsTr("Unusable frames (no or few stars, trailed, heavy cloud, or rejected by you) are always worth removing. Weaker ones (soft stars, bright sky, low altitude, light haze) still help a weighted stack, so they are only recommended for removal when enough good data is left:")
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        QmText { text: qsTr("good frames make at least"); font.pixelSize: 13; height: 28; verticalAlignment: Text.AlignVCenter }
                        QmSpinBox {
                            id: shareBox
                            objectName: "MinKeptPercentBox"
                            Accessible.name: qsTr("Least share of good frames, percent")
                            width: 110
                            height: 28
                            from: 0
                            to: 100
                            stepSize: 5
                            editable: true
                            value: view.vm?.minKeptPercent ?? 50
                            onValueModified: if (view.vm) view.vm.minKeptPercent = value
                        }
                        QmText { text: qsTr("% of a target's time in that filter, and at least"); font.pixelSize: 13; height: 28; verticalAlignment: Text.AlignVCenter }
                        QmSpinBox {
                            id: hoursBox
                            objectName: "MinKeptHoursBox"
                            Accessible.name: qsTr("Least hours of good frames")
                            // Tenths of an hour: the box steps by half hours and shows one decimal.
                            width: 110
                            height: 28
                            from: 0
                            to: 1000
                            stepSize: 5
                            editable: true
                            value: Math.round((view.vm?.minKeptHours ?? 1) * 10)
                            textFromValue: (v, locale) => Number(v / 10).toLocaleString(locale, 'f', 1)
                            valueFromText: (text, locale) => Math.round(Number.fromLocaleString(locale, text) * 10)
                            validator: DoubleValidator { bottom: 0; top: 100; decimals: 1 }
                            onValueModified: if (view.vm) view.vm.minKeptHours = value / 10
                        }
                        QmText { text: qsTr("hours."); font.pixelSize: 13; height: 28; verticalAlignment: Text.AlignVCenter }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight
                Row {
                    id: header
                    objectName: "SummaryHeader"
                    x: 10
                    width: parent.width - 20
                    Repeater {
                        model: [qsTr("TARGET · FILTER"), qsTr("FRAMES"), qsTr("GOOD TIME"), qsTr("FREES")]
                        QmText {
                            required property string modelData
                            required property int index
                            objectName: "SummaryColumnHeader"
                            width: view.columns[index]
                            rightPadding: 8
                            elide: Text.ElideRight
                            classes: ["label"]
                            text: modelData
                        }
                    }
                    QmText {
                        objectName: "SummaryColumnHeader"
                        visible: !view.adviceBelow
                        width: header.width - view.columns[0] - view.columns[1] - view.columns[2] - view.columns[3]
                        classes: ["label"]
                        text: qsTr("RECOMMENDATION")
                    }
                }
            }
            Column {
                objectName: "SummaryRows"
                Layout.fillWidth: true
                Layout.topMargin: -10
                Repeater {
                    model: view.storage?.groups ?? []
                    delegate: SummaryRow {
                        required property var modelData
                        width: parent.width
                        group: modelData
                        viewModel: view.vm
                        columns: view.columns
                        adviceBelow: view.adviceBelow
                    }
                }
            }
        }
    }
}

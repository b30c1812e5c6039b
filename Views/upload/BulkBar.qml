import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// Above the groups grid: what is selected, merge, and a location or equipment for every selected
// row at once, tick and untick.
QmBorder {
    id: bar
    objectName: "BulkBar"
    property QtObject batch: null
    readonly property QtObject vm: batch

    classes: ["card"]
    padding: [10, 6, 10, 6]
    implicitHeight: row.implicitHeight + 12

    GridLayout {
        id: row
        width: bar.width - 20
        // One line while every control fits beside a readable hint; else the equipment half goes
        // under the location half, so Tick and Untick stay in reach in a narrow window or at a
        // large scale.
        readonly property bool oneLine: width >= 60 + merge.implicitWidth + 120 + locationButtons.implicitWidth + 120 +
                                                 applyEquipment.implicitWidth + tick.implicitWidth + untick.implicitWidth + 7 * 8 + 16
        columns: oneLine ? 7 : 4
        columnSpacing: 8
        rowSpacing: 6
        QmText {
            objectName: "SelectionHint"
            Layout.alignment: Qt.AlignVCenter
            // The hint gives way first in a narrow window, so every control stays in reach; it
            // wraps rather than lose its end.
            Layout.fillWidth: true
            Layout.minimumWidth: 60
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            elide: Text.ElideRight
            // As tall as the tallest text it has shown at this width, so the grid below does not
            // move when a selection shortens it.
            property real tallest: 0
            onWidthChanged: tallest = implicitHeight
            onImplicitHeightChanged: tallest = Math.max(tallest, implicitHeight)
            Layout.preferredHeight: Math.max(tallest, implicitHeight)
            classes: (bar.vm?.hasSelectedGroups ?? false) ? [] : ["muted"]
            text: bar.vm?.selectionSummary ?? ""
        }
        QmButton {
            id: merge
            objectName: "MergeButton"
            Layout.leftMargin: 8
            text: qsTr("Merge")
            enabled: bar.vm?.mergeSelectedCommand.canExecute ?? false
            onClicked: bar.vm.mergeSelectedCommand.execute()
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Combine the selected rows into one: all their frames under the first row's target")
        }
        RecordCombo {
            objectName: "BulkLocationBox"
            Layout.fillWidth: true
            Layout.preferredWidth: 200
            Layout.maximumWidth: 200
            Layout.minimumWidth: 120
            placeholder: qsTr("Location\u2026")
            model: bar.vm?.locationChoices ?? null
            chosenIndex: bar.vm?.bulkLocationIndex ?? -1
            onPicked: (index) => bar.vm.bulkLocationIndex = index
        }
        Row {
            id: locationButtons
            spacing: 4
            QmButton {
                objectName: "ApplyLocationButton"
                text: qsTr("Apply")
                enabled: bar.vm?.applyBulkLocationCommand.canExecute ?? false
                onClicked: bar.vm.applyBulkLocationCommand.execute()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Set this location on every selected row")
            }
            QmButton {
                objectName: "NewLocationButton"
                text: qsTr("New\u2026")
                enabled: bar.vm?.newLocationForSelectionCommand.canExecute ?? false
                onClicked: bar.vm.newLocationForSelectionCommand.execute()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Create a location in Quillmarch and assign it to the selected rows")
            }
        }
        RecordCombo {
            objectName: "BulkEquipmentBox"
            Layout.fillWidth: true
            Layout.preferredWidth: 200
            Layout.maximumWidth: 200
            Layout.minimumWidth: 120
            Layout.leftMargin: row.oneLine ? 8 : 0
            placeholder: qsTr("Equipment\u2026")
            model: bar.vm?.equipmentChoices ?? null
            chosenIndex: bar.vm?.bulkEquipmentIndex ?? -1
            onPicked: (index) => bar.vm.bulkEquipmentIndex = index
        }
        QmButton {
            id: applyEquipment
            objectName: "ApplyEquipmentButton"
            text: qsTr("Apply")
            enabled: bar.vm?.applyBulkEquipmentCommand.canExecute ?? false
            onClicked: bar.vm.applyBulkEquipmentCommand.execute()
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Set this equipment on every selected row")
        }
        Row {
            Layout.leftMargin: 8
            spacing: 8
            QmButton {
                id: tick
                objectName: "TickButton"
                text: qsTr("Tick")
                enabled: bar.vm?.tickSelectedCommand.canExecute ?? false
                onClicked: bar.vm.tickSelectedCommand.execute()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Include the selected rows in the upload")
            }
            QmButton {
                id: untick
                objectName: "UntickButton"
                text: qsTr("Untick")
                enabled: bar.vm?.untickSelectedCommand.canExecute ?? false
                onClicked: bar.vm.untickSelectedCommand.execute()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Leave the selected rows out of the upload")
            }
        }
    }
}

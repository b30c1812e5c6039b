import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// One row of the groups grid: tick, target, project, counts, gear, location, equipment, status.
Rectangle {
    id: line
    required property QtObject row
    required property int index
    property QtObject batch: null
    property var widths: []
    // The keyboard's row of the grid, while the grid has the keys.
    property bool current: false
    readonly property int gridRowIndex: index

    height: Theme.gridRowHeight + 6
    color: (row?.isSelected ?? false) ? Theme.rowSelected : hover.hovered ? Theme.rowHover : "transparent"
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.gridLine }

    HoverHandler { id: hover }
    Rectangle {
        objectName: "KeyboardRow"
        anchors.fill: parent
        visible: line.current
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        radius: 3
    }
    // A press anywhere on the row selects it; Ctrl toggles, Shift extends.
    TapHandler {
        id: tap
        onTapped: line.batch?.clickRow(line.index, tap.point.modifiers)
    }

    Row {
        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        Item {
            width: line.widths[0]; height: parent.height
            QmCheckBox {
                objectName: "IncludeBox"
                Accessible.name: qsTr("Include in the upload")
                anchors.centerIn: parent
                checked: line.row?.isIncluded ?? false
                onToggled: if (line.row) line.row.isIncluded = checked
            }
        }
        Item {
            width: line.widths[1]; height: parent.height
            QmTextField {
                objectName: "TargetBox"
                Accessible.name: qsTr("Target")
                anchors.fill: parent
                anchors.rightMargin: 4
                implicitHeight: 28
                leftPadding: 6; rightPadding: 6; topPadding: 3; bottomPadding: 3
                text: line.row?.targetLabel ?? ""
                onEditingFinished: if (line.row) line.row.targetLabel = text
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("The target sent to Quillmarch - edit to correct it; the correction is remembered")
            }
        }
        Item {
            width: line.widths[2]; height: parent.height
            RowLayout {
                anchors.fill: parent
                anchors.rightMargin: 4
                spacing: 0
                RecordCombo {
                    objectName: "ProjectBox"
                    Layout.fillWidth: true
                    placeholder: line.batch?.projectPlaceholder ?? ""
                    model: line.row?.availableProjects ?? null
                    chosenIndex: line.row?.projectIndex ?? -1
                    onPicked: (index) => { if (line.row) line.row.projectIndex = index }
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: qsTr("The Quillmarch project these frames are filed into. Picking one sends its name as the target.")
                }
                QmButton {
                    objectName: "ConfirmProjectButton"
                    Layout.leftMargin: 4
                    leftPadding: 8; rightPadding: 8; topPadding: 2; bottomPadding: 2
                    classes: ["accent"]
                    text: "\u2713"
                    visible: line.row?.projectNeedsConfirm ?? false
                    onClicked: line.row?.confirmProjectCommand.execute()
                    tip: qsTr("Yes, file these frames into this project (remembered for future scans)")
                }
            }
        }
        QmText {
            width: line.widths[3]; height: parent.height
            leftPadding: 6
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Theme.gridFontSize
            text: line.row?.frameCount ?? ""
        }
        QmText {
            width: line.widths[4]; height: parent.height
            leftPadding: 6
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Theme.gridFontSize
            text: line.row?.rejectedCount ?? ""
        }
        QmText {
            id: gearText
            objectName: "GearCell"
            width: line.widths[5]; height: parent.height
            leftPadding: 6; rightPadding: 6
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.pixelSize: Theme.gridFontSize
            text: line.row?.gearLabel ?? ""
            HoverHandler { id: gearHover }
            ToolTip.visible: gearHover.hovered && gearText.truncated
            ToolTip.delay: 600
            ToolTip.text: text
        }
        Item {
            width: line.widths[6]; height: parent.height
            RecordCombo {
                objectName: "LocationBox"
                Accessible.name: qsTr("Location")
                anchors.fill: parent
                anchors.rightMargin: 4
                placeholder: qsTr("pick or create in Quillmarch")
                model: line.row?.availableLocations ?? null
                chosenIndex: line.row?.locationIndex ?? -1
                onPicked: (index) => { if (line.row) line.row.locationIndex = index }
            }
        }
        Item {
            width: line.widths[7]; height: parent.height
            RecordCombo {
                objectName: "EquipmentBox"
                Accessible.name: qsTr("Equipment")
                anchors.fill: parent
                anchors.rightMargin: 4
                placeholder: qsTr("pick or create in Quillmarch")
                model: line.row?.availableEquipment ?? null
                chosenIndex: line.row?.equipmentIndex ?? -1
                onPicked: (index) => { if (line.row) line.row.equipmentIndex = index }
            }
        }
        Item {
            width: line.widths[8]; height: parent.height
            RowLayout {
                anchors.fill: parent
                spacing: 0
                QmButton {
                    objectName: "CreateButton"
                    Layout.leftMargin: 2
                    Layout.rightMargin: 6
                    Layout.alignment: Qt.AlignVCenter
                    leftPadding: 10; rightPadding: 10; topPadding: 3; bottomPadding: 3
                    text: qsTr("Create\u2026")
                    visible: line.row?.canCreate ?? false
                    onClicked: line.batch?.createRecordsCommand.execute(line.row)
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: qsTr("Create the missing location (you can name it and enter coordinates) and/or equipment in Quillmarch")
                }
                QmText {
                    id: statusText
                    objectName: "StatusText"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 6
                    Layout.alignment: Qt.AlignVCenter
                    // A failure in the error colour; a ready row's note dimmed; a problem plain.
                    readonly property bool failed: line.row?.statusIsError ?? false
                    classes: (line.row?.isReady ?? false) && !failed ? ["muted"] : []
                    color: failed ? Theme.bad : (look.foreground ?? Theme.textPrimary)
                    elide: Text.ElideRight
                    text: line.row?.displayStatus ?? ""
                    HoverHandler { id: statusHover }
                    ToolTip.visible: statusHover.hovered && statusText.truncated
                    ToolTip.delay: 600
                    ToolTip.text: line.row?.displayStatus ?? ""
                }
            }
        }
    }
}

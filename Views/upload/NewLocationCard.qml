import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The new-location dialog: name (with a place lookup), coordinates, elevation, the option to
// create the rows' equipment too, and Create.
QmBorder {
    id: card
    objectName: "NewLocationCard"
    property QtObject batch: null
    readonly property QtObject vm: batch
    readonly property bool busy: vm?.isCreatingLocation ?? false
    // Enter creates, as "Create" does.
    readonly property Item defaultButton: createButton

    classes: ["card"]
    padding: [0, 0, 0, 0]
    width: 480
    // Its whole content, or the room the overlay gives it with the content scrolling.
    property real roomHeight: Infinity
    height: Math.min(column.implicitHeight + 40, roomHeight)

    CardScroller {
        contentHeight: column.implicitHeight + 40
        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: card.width - 40
            spacing: 10

            QmText {
                text: qsTr("New location")
                font.pixelSize: 15
                font.weight: Font.Bold
            }
            QmText {
                objectName: "NewLocationFor"
                Layout.fillWidth: true
                classes: ["muted"]
                wrapMode: Text.Wrap
                text: card.vm?.newLocationFor ?? ""
            }
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                rowSpacing: 8
                columnSpacing: 0
                QmText { Layout.preferredWidth: 96; Layout.alignment: Qt.AlignVCenter; text: qsTr("Name") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    QmTextField {
                        objectName: "NewLocationNameBox"
                        Layout.fillWidth: true
                        placeholderText: qsTr("e.g. Windhoek, or Backyard")
                        text: card.vm?.newLocationName ?? ""
                        onTextEdited: card.vm.newLocationName = text
                    }
                    QmButton {
                        objectName: "FindButton"
                        text: qsTr("Find")
                        enabled: !card.busy && (card.vm?.findNewLocationCommand.canExecute ?? false)
                        onClicked: card.vm.findNewLocationCommand.execute()
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: qsTr("Look the place name up on OpenStreetMap and fill in its coordinates")
                    }
                }
                QmText { Layout.preferredWidth: 96; Layout.alignment: Qt.AlignVCenter; text: qsTr("Latitude") }
                QmTextField {
                    objectName: "NewLocationLatitudeBox"
                    Layout.fillWidth: true
                    placeholderText: qsTr("-23.46  or  23 27 36 S")
                    text: card.vm?.newLocationLatitude ?? ""
                    onTextEdited: card.vm.newLocationLatitude = text
                }
                QmText { Layout.preferredWidth: 96; Layout.alignment: Qt.AlignVCenter; text: qsTr("Longitude") }
                QmTextField {
                    objectName: "NewLocationLongitudeBox"
                    Layout.fillWidth: true
                    placeholderText: qsTr("18.02  or  18 01 12 E")
                    text: card.vm?.newLocationLongitude ?? ""
                    onTextEdited: card.vm.newLocationLongitude = text
                }
                QmText { Layout.preferredWidth: 96; Layout.alignment: Qt.AlignVCenter; text: qsTr("Elevation") }
                QmTextField {
                    objectName: "NewLocationElevationBox"
                    Layout.fillWidth: true
                    placeholderText: qsTr("metres (optional)")
                    text: card.vm?.newLocationElevation ?? ""
                    onTextEdited: card.vm.newLocationElevation = text
                }
            }
            QmText {
                objectName: "NewLocationFound"
                Layout.fillWidth: true
                classes: ["muted"]
                wrapMode: Text.Wrap
                visible: text !== ""
                text: card.vm?.newLocationFound ?? ""
            }
            QmCheckBox {
                objectName: "AlsoEquipmentBox"
                visible: card.vm?.canAlsoCreateEquipment ?? false
                text: card.vm?.newLocationEquipmentText ?? ""
                checked: card.vm?.newLocationAlsoEquipment ?? false
                onToggled: card.vm.newLocationAlsoEquipment = checked
            }
            QmText {
                objectName: "NewLocationError"
                Layout.fillWidth: true
                color: "#F85149"
                wrapMode: Text.Wrap
                visible: text !== ""
                text: card.vm?.newLocationError ?? ""
            }
            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                QmButton {
                    objectName: "NewLocationCancelButton"
                    text: qsTr("Cancel")
                    // Closing while the service creates the location would hide its answer.
                    enabled: card.vm?.cancelNewLocationCommand.canExecute ?? false
                    onClicked: card.vm.cancelNewLocationCommand.execute()
                }
                QmButton {
                    id: createButton
                    objectName: "NewLocationCreateButton"
                    classes: ["accent"]
                    text: qsTr("Create")
                    enabled: !card.busy && (card.vm?.createNewLocationCommand.canExecute ?? false)
                    onClicked: card.vm.createNewLocationCommand.execute()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The screening panel's left column: the profile choice with save and delete, its description,
// and the four kinds of problem a frame is rejected for.
ColumnLayout {
    id: column
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    spacing: 8

    QmText { text: qsTr("PROFILE"); classes: ["label"] }
    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        QmComboBox {
            id: profileBox
            objectName: "ProfileBox"
            Accessible.name: qsTr("Screening profile")
            Layout.fillWidth: true
            model: column.vm?.profiles ?? null
            textRole: "label"
            valueRole: "label"
            currentIndex: column.vm?.selectedProfileIndex ?? -1
            onActivated: index => { if (column.vm) column.vm.selectedProfileIndex = index }
            delegate: ItemDelegate {
                id: entry
                required property string label
                required property int index
                width: ListView.view ? ListView.view.width : profileBox.width
                height: 26
                leftPadding: 10
                hoverEnabled: true
                highlighted: profileBox.highlightedIndex === index
                contentItem: Text {
                    text: entry.label
                    font: profileBox.font
                    color: Theme.textPrimary
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: 4
                    color: entry.highlighted ? Theme.rowSelected : entry.hovered ? Theme.rowHover : "transparent"
                }
            }
        }
        QmButton {
            objectName: "SaveProfileButton"
            text: qsTr("Save…")
            onClicked: column.vm?.saveProfileCommand.execute()
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Save the current thresholds as a named profile")
        }
        QmButton {
            objectName: "DeleteProfileButton"
            text: qsTr("Delete")
            enabled: column.vm?.deleteProfileCommand?.canExecute ?? false
            onClicked: column.vm?.deleteProfileCommand.execute()
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Delete this saved profile")
        }
    }
    QmText {
        objectName: "PresetDescription"
        Layout.fillWidth: true
        text: column.vm?.presetDescription ?? ""
        visible: text !== ""
        classes: ["muted"]
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    QmText { text: qsTr("REJECT FOR"); classes: ["label"]; Layout.topMargin: 6 }
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 8
        rowSpacing: 4
        RejectForBox {
            objectName: "RejectCloudsBox"
            text: qsTr("Clouds / haze")
            value: column.vm?.rejectClouds ?? false
            onEdited: on => { if (column.vm) column.vm.rejectClouds = on }
            tip: qsTr("Stars dimmer than the session's clear frames, halos, or far fewer stars")
        }
        RejectForBox {
            objectName: "RejectBrightSkyBox"
            text: qsTr("Bright sky")
            value: column.vm?.rejectBrightSky ?? false
            onEdited: on => { if (column.vm) column.vm.rejectBrightSky = on }
            tip: qsTr("Sky much brighter than the session's darkest frames - moon, twilight, airglow")
        }
        RejectForBox {
            objectName: "RejectTrailingBox"
            text: qsTr("Trailing")
            value: column.vm?.rejectRoundness ?? false
            onEdited: on => { if (column.vm) column.vm.rejectRoundness = on }
            tip: qsTr("Elongated stars - guiding, wind, flexure")
        }
        RejectForBox {
            objectName: "RejectSoftBox"
            text: qsTr("Soft / out of focus")
            value: column.vm?.rejectSoft ?? false
            onEdited: on => { if (column.vm) column.vm.rejectSoft = on }
            tip: qsTr("Stars larger than the session's, or than the rig's best in that filter")
        }
    }
    QmText {
        Layout.fillWidth: true
        text: qsTr("Unticked problems are still listed as notes. Clouds, bright sky and soft stars are judged against the rest of the run; runs under 5 frames can't be checked.")
        classes: ["muted"]
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
}

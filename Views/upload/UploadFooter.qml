import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// Under the grid: upload, confirm the project matches, tick or untick all, regroup, the upload
// line and the counts.
RowLayout {
    id: footer
    objectName: "UploadFooter"
    property QtObject batch: null
    readonly property QtObject vm: batch
    spacing: 0

    Row {
        spacing: 8
        QmButton {
            objectName: "UploadButton"
            width: Math.max(180, implicitWidth)
            classes: ["accent"]
            text: footer.vm?.uploadButtonText ?? ""
            enabled: footer.vm?.uploadReadyCommand.canExecute ?? false
            onClicked: footer.vm.uploadReadyCommand.execute()
        }
        QmButton {
            objectName: "ConfirmProjectsButton"
            text: footer.vm?.confirmProjectsText ?? ""
            visible: footer.vm?.hasProjectsToConfirm ?? false
            onClicked: footer.vm.confirmAllProjectsCommand.execute()
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Accept every project matched by sky position (the \u2713 on each row); remembered for future scans")
        }
    }
    QmButton {
        objectName: "TickAllButton"
        Layout.leftMargin: 8
        text: qsTr("Tick all")
        onClicked: footer.vm.includeAllCommand.execute()
    }
    QmButton {
        objectName: "UntickAllButton"
        Layout.leftMargin: 6
        text: qsTr("Untick all")
        onClicked: footer.vm.includeNoneCommand.execute()
    }
    QmButton {
        objectName: "RegroupButton"
        Layout.leftMargin: 6
        text: qsTr("Regroup")
        enabled: footer.vm?.rescanCommand.canExecute ?? false
        onClicked: footer.vm.rescanCommand.execute()
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("Rebuild the groups and re-match locations and equipment")
    }
    QmText {
        objectName: "UploadStatusText"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.alignment: Qt.AlignVCenter
        wrapMode: Text.Wrap
        color: "#C9D3DD"
        text: footer.vm?.uploadStatus ?? ""
    }
    QmText {
        id: counts
        objectName: "UploadCounts"
        Layout.alignment: Qt.AlignVCenter
        // Gives way in a narrow window rather than pushing the surface past its edge.
        Layout.fillWidth: true
        // Whole pixels: the layout rounds, and a fraction short would cut the text.
        Layout.maximumWidth: Math.ceil(implicitWidth)
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.minimumWidth: 40
        elide: Text.ElideRight
        classes: ["muted"]
        text: footer.vm?.summary ?? ""
        HoverHandler { id: countsHover }
        ToolTip.visible: countsHover.hovered && counts.truncated
        ToolTip.delay: 600
        ToolTip.text: text
    }
}

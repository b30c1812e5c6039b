import QtQuick
import QtQuick.Layouts
import Quillmarch

// Under the toolbar while the list is narrowed to one pick of the summary view.
Rectangle {
    id: strip
    objectName: "FocusStrip"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel

    visible: vm?.hasFocus ?? false
    implicitHeight: grid.implicitHeight + 12
    color: Theme.focusStripBg
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.focusStripBorder }

    RowLayout {
        id: grid
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 10
        QmText { text: qsTr("SHOWING"); classes: ["label"] }
        QmText {
            Layout.fillWidth: true
            text: strip.vm?.focusTitle ?? ""
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        QmButton {
            text: qsTr("Back to summary")
            leftPadding: 10; rightPadding: 10; topPadding: 3; bottomPadding: 3
            enabled: strip.vm?.backToSummaryCommand?.canExecute ?? false
            onClicked: strip.vm?.backToSummaryCommand.execute()
        }
        QmButton {
            text: qsTr("Show all frames")
            leftPadding: 10; rightPadding: 10; topPadding: 3; bottomPadding: 3
            enabled: strip.vm?.clearFocusCommand?.canExecute ?? false
            onClicked: strip.vm?.clearFocusCommand.execute()
        }
    }
}

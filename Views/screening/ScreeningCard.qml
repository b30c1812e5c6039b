import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The screening panel's card: which frames get rejected and how strictly. Header and footer stay
// in place; the two columns between them scroll when the view is too short. Every change applies
// through the view model at once, so "Done" only closes.
QmBorder {
    id: card
    objectName: "ScreeningCard"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // Enter closes, as "Done" does.
    readonly property Item defaultButton: doneButton
    // The view's size: the card never grows past it (less its 12-unit margin on each side).
    property real viewWidth: 900
    property real viewHeight: 600

    classes: ["card"]
    padding: [0, 0, 0, 0]
    width: Math.min(900, viewWidth - 24)
    // Tall enough for everything, else the view's height with the body scrolling.
    height: Math.min(layout.implicitHeight, viewHeight - 24)

    ColumnLayout {
        id: layout
        width: card.width
        height: card.height
        spacing: 0

        // Header.
        Column {
            id: header
            Layout.fillWidth: true
            Layout.leftMargin: 22; Layout.rightMargin: 22; Layout.topMargin: 16; Layout.bottomMargin: 6
            spacing: 2
            QmText { text: qsTr("Screening"); font.pixelSize: 16; font.weight: Font.Bold }
            QmText {
                width: parent.width
                text: qsTr("Which frames get rejected, and how strictly. Changes apply straight away.")
                classes: ["muted"]
                wrapMode: Text.Wrap
            }
        }

        // Body: profile and reject-for choices, a 28-unit gutter, thresholds.
        ScrollView {
            id: body
            objectName: "ScreeningBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight + topPadding + bottomPadding
            leftPadding: 22; topPadding: 4; rightPadding: 22; bottomPadding: 8
            contentWidth: availableWidth
            contentHeight: columns.implicitHeight
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            // In the right padding, beside the thresholds rather than over them.
            ScrollBar.vertical: QmScrollBar {
                parent: body
                x: body.width - width - 6
                y: body.topPadding
                height: body.availableHeight
            }

            RowLayout {
                id: columns
                width: body.availableWidth
                spacing: 28
                ProfileColumn {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    viewModel: card.vm
                }
                ThresholdsColumn {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    viewModel: card.vm
                }
            }
        }

        // Footer.
        RowLayout {
            id: footer
            Layout.fillWidth: true
            Layout.leftMargin: 22; Layout.rightMargin: 22; Layout.topMargin: 10; Layout.bottomMargin: 14
            QmButton {
                objectName: "ResetThresholdsButton"
                text: qsTr("Reset to Balanced")
                onClicked: card.vm?.resetThresholdsCommand.execute()
            }
            Item { Layout.fillWidth: true }
            QmButton {
                id: doneButton
                objectName: "ScreeningDoneButton"
                text: qsTr("Done")
                classes: ["accent"]
                Layout.minimumWidth: 90
                contentItem: Text {
                    text: doneButton.text
                    font: doneButton.font
                    color: doneButton.foreground
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: card.vm?.closeScreeningCommand.execute()
            }
        }
    }
}

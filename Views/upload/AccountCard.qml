import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The account card: sign-in state, the service address, sign in and out, and the manual sign-in
// box for a browser that cannot hand the sign-in back.
QmBorder {
    id: card
    objectName: "AccountCard"
    property QtObject publish: null
    readonly property QtObject pub: publish
    readonly property bool signedIn: pub?.isSignedIn ?? false

    classes: ["card"]
    padding: [12, 10, 12, 10]
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        width: card.width - 24
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            QmText {
                objectName: "AccountStatus"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: card.pub?.accountStatus ?? ""
                wrapMode: Text.Wrap
            }
            QmTextField {
                id: baseUrlBox
                objectName: "BaseUrlBox"
                Accessible.name: qsTr("Quillmarch address")
                Layout.preferredWidth: 240
                Layout.leftMargin: 12
                implicitHeight: Math.max(30, contentHeight + topPadding + bottomPadding)
                // The token belongs to the address it was issued for: while signed in the address
                // cannot change, and an edit takes effect only when Enter commits it.
                readOnly: card.signedIn
                opacity: card.signedIn ? 0.7 : 1
                text: card.pub?.baseUrl ?? ""
                onTextEdited: if (card.pub && !card.signedIn) card.pub.baseUrl = text
                onAccepted: if (card.pub && !card.signedIn) card.pub.commitBaseUrlCommand.execute()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: card.signedIn ? qsTr("Quillmarch server - sign out to change it") : qsTr("Quillmarch server")
            }
            QmButton {
                objectName: "SignInButton"
                Layout.leftMargin: 8
                Layout.minimumWidth: 96
                classes: ["accent"]
                text: card.pub?.signInButtonText ?? qsTr("Sign in")
                visible: card.pub?.canSignIn ?? true
                enabled: card.pub?.signInCommand?.canExecute ?? false
                onClicked: card.pub.signInCommand.execute()
            }
            QmButton {
                objectName: "SignOutButton"
                Layout.leftMargin: 8
                text: qsTr("Sign out")
                visible: card.pub?.canSignOut ?? false
                enabled: card.pub?.signOutCommand?.canExecute ?? false
                onClicked: card.pub.signOutCommand.execute()
            }
        }
        QmButton {
            objectName: "TroubleSigningInButton"
            Layout.alignment: Qt.AlignLeft
            classes: ["link"]
            text: qsTr("Trouble signing in?")
            visible: !card.signedIn
            enabled: card.pub?.toggleManualSignInCommand?.canExecute ?? false
            onClicked: card.pub.toggleManualSignInCommand.execute()
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Finish a sign-in by hand - paste the link from your browser, or use an API token")
        }
        ColumnLayout {
            objectName: "ManualSignInBox"
            Layout.fillWidth: true
            spacing: 8
            visible: card.pub?.isManualSignInVisible ?? false
            QmText {
                Layout.fillWidth: true
                classes: ["muted"]
                wrapMode: Text.Wrap
                text: qsTr("Only needed if the browser cannot hand the sign-in back to this app.")
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                visible: (card.pub?.signInUrl ?? "") !== ""
                QmText { classes: ["muted"]; text: qsTr("If no browser opened, visit this address:") }
                TextEdit {
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: "#8FA6BF"
                    selectionColor: Theme.accent
                    text: card.pub?.signInUrl ?? ""
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                QmTextField {
                    objectName: "CallbackUrlBox"
                    Layout.fillWidth: true
                    implicitHeight: 30
                    placeholderText: qsTr("Paste the quillmarch://auth?token=\u2026 link from the browser")
                    text: card.pub?.callbackUrl ?? ""
                    onTextEdited: if (card.pub) card.pub.callbackUrl = text
                }
                QmButton {
                    objectName: "CompleteSignInButton"
                    Layout.leftMargin: 8
                    Layout.minimumWidth: 130
                    text: qsTr("Complete sign-in")
                    enabled: card.pub?.completeSignInCommand?.canExecute ?? false
                    onClicked: card.pub.completeSignInCommand.execute()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                QmTextField {
                    objectName: "ApiTokenBox"
                    Layout.fillWidth: true
                    implicitHeight: 30
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    placeholderText: qsTr("Or paste an API token")
                    text: card.pub?.apiTokenInput ?? ""
                    onTextEdited: if (card.pub) card.pub.apiTokenInput = text
                }
                QmButton {
                    objectName: "UseTokenButton"
                    Layout.leftMargin: 8
                    Layout.minimumWidth: 96
                    text: qsTr("Use token")
                    enabled: card.pub?.useTokenCommand?.canExecute ?? false
                    onClicked: card.pub.useTokenCommand.execute()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The screening panel's right column: five threshold sliders with their values and hints, the
// unit of the FWHM limit, and the AI model while AI scoring is on.
ColumnLayout {
    id: column
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    spacing: 8

    QmText { text: qsTr("THRESHOLDS"); classes: ["label"] }
    ThresholdRow {
        objectName: "TrailThreshold"
        Layout.fillWidth: true
        label: qsTr("Trailing")
        from: 0.05; to: 0.3; step: 0.01
        value: column.vm?.trailThreshold ?? 0.15
        valueText: ViewFormat.fixed(value, 2)
        onMoved: v => { if (column.vm) column.vm.trailThreshold = v }
        tip: qsTr("Flag a frame when coherent ellipticity exceeds this. 0.05-0.10 very tight; 0.15 = visibly oval stars; 0.25 = obvious streaks.")
        hint: qsTr("Star elongation. 0.08 tight, 0.15 visibly oval, 0.25 streaks.")
    }
    ThresholdRow {
        objectName: "DimmerStars"
        Layout.fillWidth: true
        label: qsTr("Dimmer stars")
        from: 2; to: 60; step: 1
        value: column.vm?.dimmerStarsPercent ?? 20
        valueText: ViewFormat.percent(value)
        onMoved: v => { if (column.vm) column.vm.dimmerStarsPercent = v }
        tip: qsTr("Reject a frame whose stars are this much dimmer than the session's clear frames at the same altitude. Clear frames stay within ~2%; thin haze 5-15%; cloud 20% and more.")
        hint: qsTr("Cloud or haze. Clear frames stay within ~2%.")
    }
    ThresholdRow {
        objectName: "GlowWarning"
        Layout.fillWidth: true
        label: qsTr("Glow warning")
        from: 0.05; to: 1; step: 0.01
        value: column.vm?.cloudThreshold ?? 0.2
        // As "Dimmer stars" above writes its percentage, whatever the culture's percent pattern.
        valueText: ViewFormat.percent(value * 100)
        onMoved: v => { if (column.vm) column.vm.cloudThreshold = v }
        tip: qsTr("Warn when patches of sky sit this far above the session's usual sky, as a share of the pixel noise. Clear frames stay under ~10%; real cloud runs past 100%. A warning only - cloud is rejected by how much dimmer the stars are, and halos by their own check.")
        hint: qsTr("Brighter sky patches, % of the noise. Clear: under 10%. A note only.")
    }
    ThresholdRow {
        objectName: "MinAltitude"
        Layout.fillWidth: true
        label: qsTr("Min altitude")
        from: 0; to: 45; step: 1
        value: column.vm?.minAltitude ?? 20
        valueText: ViewFormat.fixed(value, 0) + "°"
        onMoved: v => { if (column.vm) column.vm.minAltitude = v }
        tip: qsTr("Flag frames below this altitude - low targets have more airmass, worse seeing and airglow. 0 disables the check.")
        hint: qsTr("Reject lower frames. 0 turns it off.")
    }
    ThresholdRow {
        objectName: "MaxFwhm"
        Layout.fillWidth: true
        label: qsTr("Max FWHM")
        from: 0; to: 15; step: 0.1
        value: column.vm?.maxFwhm ?? 0
        valueText: column.vm?.maxFwhmText ?? ""
        onMoved: v => { if (column.vm) column.vm.maxFwhm = v }
        tip: qsTr("Reject a frame whose stars are wider (FWHM) than this - a plain line of your own, whatever the seeing or altitude. 0 turns it off. Counts as soft stars.")
        // One line, "· 0 = off" at its end: under the slider where it fits there, else starting as
        // far left as it has to, so that it neither wraps nor is cut.
        belowIndent: Math.max(0, Math.min(128, width - unitLine.implicitWidth))
        Row {
            id: unitLine
            objectName: "FwhmUnitLine"
            spacing: 10
            QmText { height: 20; verticalAlignment: Text.AlignVCenter; text: qsTr("Reject wider stars, in"); classes: ["muted"]; font.pixelSize: 11 }
            QmRadioButton {
                objectName: "FwhmArcsecRadio"
                text: qsTr("arcsec")
                font.pixelSize: 11
                implicitHeight: 20
                checked: column.vm?.maxFwhmInArcsec ?? true
                onToggled: if (checked && column.vm) column.vm.maxFwhmInArcsec = true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Needs the pixel scale from the header (focal length and pixel size)")
            }
            QmRadioButton {
                objectName: "FwhmPixelsRadio"
                text: qsTr("pixels")
                font.pixelSize: 11
                implicitHeight: 20
                checked: column.vm?.maxFwhmInPixels ?? false
                onToggled: if (checked && column.vm) column.vm.maxFwhmInPixels = true
            }
            QmText { objectName: "FwhmOffNote"; height: 20; verticalAlignment: Text.AlignVCenter; text: qsTr("· 0 = off"); classes: ["muted"]; font.pixelSize: 11 }
        }
    }
    ColumnLayout {
        objectName: "AiModelBlock"
        Layout.fillWidth: true
        spacing: 4
        visible: column.vm?.useCnn ?? false
        QmText { text: qsTr("AI MODEL"); classes: ["label"] }
        QmComboBox {
            objectName: "AiModelBox"
            Layout.fillWidth: true
            font.pixelSize: 11
            model: column.vm?.cnnModels ?? []
            currentIndex: (column.vm?.cnnModels ?? []).indexOf(column.vm?.selectedCnnModel ?? "")
            onActivated: index => { if (column.vm) column.vm.selectedCnnModel = (column.vm.cnnModels)[index] }
            // Not over its own open list.
            ToolTip.visible: hovered && !popup.visible
            ToolTip.delay: 600
            ToolTip.text: qsTr("The AI model to score with: %1 (the folders under models/).").arg((column.vm?.cnnModels ?? []).join(", "))
        }
    }
}

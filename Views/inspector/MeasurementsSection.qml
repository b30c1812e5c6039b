import QtQuick
import QtQuick.Layouts
import Quillmarch

// The selected frame's measurements, label and value per line; the row formats the values.
ColumnLayout {
    id: section
    objectName: "MeasurementsSection"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property QtObject row: vm?.selectedRow ?? null
    spacing: 8
    visible: vm?.hasSelection ?? false

    QmText { text: qsTr("MEASUREMENTS"); classes: ["label"] }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 7
        MetricLine {
            objectName: "TrailEllipValue"
            Layout.fillWidth: true
            label: qsTr("Trail ellipticity")
            // "-" for a frame that was not measured, as in the lists: 0.000 would read as a measurement.
            value: section.row?.trailCell ?? ""
        }
        MetricLine { Layout.fillWidth: true; label: qsTr("Trail angle"); value: section.row?.trailAngle ?? "" }
        MetricLine {
            objectName: "FwhmValue"
            Layout.fillWidth: true
            label: qsTr("FWHM")
            readonly property bool measured: (section.row?.fwhmCell ?? "-") !== "-"
            value: measured ? ViewFormat.fixed(section.row.fwhm, 2) : "-"
            // An unmeasured frame shows one "-", not one for the pixels and one for the arc seconds.
            suffix: measured ? (section.row?.fwhmArcsec ?? "") : ""
            suffixColor: "#FF8FA6BF"
        }
        MetricLine { objectName: "StarsValue"; Layout.fillWidth: true; label: qsTr("Stars"); value: section.row?.starsCell ?? "" }
        MetricLine {
            Layout.fillWidth: true
            label: qsTr("Cloud")
            labelTip: qsTr("Starlight lost to cloud: how much dimmer the stars are than the session's clear frames - or, where no star can be matched, the share of its usual stars missing. 100% = clouded out.")
            value: section.row?.cloud ?? ""
            valueColor: section.row?.cloudForeground ?? Theme.textPrimary
            valueTip: section.row?.cloudTip ?? ""
        }
        MetricLine {
            Layout.fillWidth: true
            label: qsTr("Patchy sky glow")
            labelTip: qsTr("How far the brightest patches of sky sit above the session's usual sky, as a share of the pixel noise - light pollution lit up by broken cloud. Even cloud cover is smooth and barely shows here: see Cloud. Clear frames stay under ~10%.")
            value: section.row?.cloudGlow ?? ""
            valueColor: section.row?.glowForeground ?? Theme.textPrimary
        }
        MetricLine { Layout.fillWidth: true; label: qsTr("Altitude"); value: section.row?.altitude ?? "" }
        MetricLine { Layout.fillWidth: true; label: qsTr("Airmass"); value: section.row?.airmass ?? "" }
        MetricLine { Layout.fillWidth: true; label: qsTr("Sky vs session"); value: section.row?.skyRatio ?? "" }
        MetricLine { Layout.fillWidth: true; label: qsTr("FWHM vs session"); value: section.row?.fwhmRatio ?? "" }
        MetricLine { Layout.fillWidth: true; label: qsTr("Stars vs session"); value: section.row?.starRatio ?? "" }
        MetricLine { Layout.fillWidth: true; label: qsTr("Filter · exposure"); value: section.row?.filter ?? "" }
        MetricLine { Layout.fillWidth: true; label: qsTr("Session size"); value: section.row?.sessionSize ?? "" }
    }
}

import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import QtQuick.Controls.Basic

// The only top-level window. "Scaler" lays the main view out at window size / uiScale and draws
// it scaled back up, so a larger scale means larger text and controls and less of the view.
Window {
    id: window
    title: "Quillmarch"
    width: 1280
    height: 800
    // 900 x 560 times the interface scale, set with the scale.
    minimumWidth: 900
    minimumHeight: 560
    color: Theme.appBg
    visible: false

    // The data context: the main view model, set by the application before the window is shown.
    property QtObject viewModel: null
    // The interface scales whose minimum window the screen holds; the window's code keeps it.
    property var offeredScales: []

    Item {
        id: scaler
        objectName: "Scaler"
        // The scale the user chose.
        property real uiScale: 1
        // The scale the view is laid out at: the chosen one, but in a window given less than that
        // scale's minimum (a bare X server, a tiling window manager or a remote desktop need not
        // keep to it) the largest, down to 1, at which 900 x 560 still fits, so the toolbar keeps
        // its Scan button and nothing is cut.
        readonly property real layoutScale: Math.max(1, Math.min(uiScale, window.width / 900, window.height / 560))
        readonly property Item popupLayer: T.Overlay.overlay
        width: window.width / layoutScale
        height: window.height / layoutScale
        transform: Scale { xScale: scaler.layoutScale; yScale: scaler.layoutScale }
        // Tool tips take the theme's floating-box colours, not the toolkit's white box; every
        // control below passes the palette on to its tool tip.
        palette.toolTipBase: Theme.floatingBg
        palette.toolTipText: Theme.textPrimary
        palette.dark: Theme.floatingBorder
        // The tool tip that most controls share lives in the pop-up layer, which follows the
        // window's palette: a dialog that re-colours the window while the tip shows (the folder
        // dialog) would turn it white. Its own colours are set on it, so nothing above overrides
        // them.
        Component.onCompleted: {
            const tip = ToolTip.toolTip
            tip.palette.toolTipBase = Theme.floatingBg
            tip.palette.toolTipText = Theme.textPrimary
            tip.palette.dark = Theme.floatingBorder
        }

        MainView {
            anchors.fill: parent
            viewModel: window.viewModel
            offeredScales: window.offeredScales
        }
    }

    // Pop-ups, drop-down lists and tool tips are drawn in the window's overlay layer, outside the
    // Scaler: the layer takes the same scale.
    Binding { target: scaler.popupLayer; property: "transformOrigin"; value: Item.TopLeft }
    Binding { target: scaler.popupLayer; property: "scale"; value: scaler.layoutScale }
}

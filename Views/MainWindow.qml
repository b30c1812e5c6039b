import QtQuick
import QtQuick.Window

// The only top-level window. "Scaler" lays the main view out at window size / uiScale and draws
// it scaled back up, so a larger scale means larger text and controls and less of the view.
Window {
    id: window
    title: "Quillmarch"
    width: 1280
    height: 800
    minimumWidth: 900
    minimumHeight: 560
    color: Theme.appBg
    visible: false

    // The data context: the main view model, set by the application before the window is shown.
    property QtObject viewModel: null

    Item {
        id: scaler
        objectName: "Scaler"
        property real uiScale: 1
        width: window.width / uiScale
        height: window.height / uiScale
        transform: Scale { xScale: scaler.uiScale; yScale: scaler.uiScale }

        MainView {
            anchors.fill: parent
            viewModel: window.viewModel
        }
    }
}

import QtQuick
import Quillmarch

// The body's flexible middle: the review surface with its five views (one shown at a time) and
// the upload surface. The views other than the single frame fill their seams as they come.
Item {
    id: centre
    objectName: "CentreColumn"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // A right click on a frame of the table: the main view opens the frame menu.
    signal frameMenuRequested(QtObject row, point scenePosition)
    // The list of frames shown here, for the keyboard's frame menu: the table or the contact sheet.
    readonly property Item shownFrameList: !reviewSurface.visible ? null
                                           : results.visible ? results.grid : sheet.visible ? sheet : null

    Item {
        id: reviewSurface
        objectName: "ReviewSurface"
        anchors.fill: parent
        visible: centre.vm?.isReviewSurface ?? true
        SingleFrameView {
            anchors.fill: parent
            viewModel: centre.vm
        }
        ContactSheetView {
            id: sheet
            anchors.fill: parent
            visible: centre.vm?.isGridView ?? false
            viewModel: centre.vm
            onContextRequested: (row, at) => centre.frameMenuRequested(row, at)
        }
        ResultsView {
            id: results
            anchors.fill: parent
            viewModel: centre.vm
            onFrameMenuRequested: (row, scenePosition) => centre.frameMenuRequested(row, scenePosition)
        }
        SummaryView { anchors.fill: parent; visible: centre.vm?.isSummaryView ?? false; viewModel: centre.vm }
        ReportView { anchors.fill: parent; visible: centre.vm?.isReportView ?? false; viewModel: centre.vm }
    }
    UploadSurface {
        anchors.fill: parent
        visible: centre.vm?.isBatchSurface ?? false
        viewModel: centre.vm
    }
}

import QtQuick
import Quillmarch

// The body's flexible middle: the review surface with its five views (one shown at a time) and
// the upload surface. The views other than the single frame fill their seams as they come.
Item {
    id: centre
    objectName: "CentreColumn"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel

    Item {
        id: reviewSurface
        objectName: "ReviewSurface"
        anchors.fill: parent
        visible: centre.vm?.isReviewSurface ?? true
        SingleFrameView {
            anchors.fill: parent
            viewModel: centre.vm
        }
        Item { objectName: "ContactSheetSeam"; anchors.fill: parent; visible: centre.vm?.isGridView ?? false }
        Item { objectName: "TableSeam"; anchors.fill: parent; visible: centre.vm?.isTableView ?? false }
        Item { objectName: "SummarySeam"; anchors.fill: parent; visible: centre.vm?.isSummaryView ?? false }
        Item { objectName: "ReportSeam"; anchors.fill: parent; visible: centre.vm?.isReportView ?? false }
    }
    UploadSurface {
        anchors.fill: parent
        visible: centre.vm?.isBatchSurface ?? false
        viewModel: centre.vm
    }
}

#pragma once
// The upload surface's view model, as far as the screening workflow needs it: made once by the
// main view model, handed the light rows after every scan, clearing and removal, told when
// verdicts change, and given the confirm dialog for creating records on the web service. The
// grouping, matching and upload join with the upload batching. UI thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <vector>

#include "shell/AppSettings.h"
#include "workflow/FrameRow.h"

namespace qm {

class PublishViewModel;

class BatchViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main view model.")

public:
    // Asks the user first; `action` runs only when the user confirms.
    using ConfirmDelegate = std::function<void(const QString& title, const QString& message, std::function<void()> action)>;

    BatchViewModel(PublishViewModel* publish, AppSettings& settings, QObject* parent = nullptr);

    PublishViewModel* Publish() const { return publish_; }
    AppSettings& Settings() const { return settings_; }

    // Set by the main view model right after construction.
    ConfirmDelegate AskToConfirm;

    // The light rows the upload groups are built from; replaced whole, then Rebuild.
    const std::vector<FrameRowPtr>& Frames() const { return frames_; }
    void SetFrames(std::vector<FrameRowPtr> rows) { frames_ = std::move(rows); }

    // Regroups Frames into upload groups.
    void Rebuild();
    // Every upload group re-reads its frames' verdicts, then the counts are refreshed.
    void RefreshVerdicts();

private:
    // Seam: grouping, matching and the surface's status come with the upload grouping.
    void BuildGroups() {}
    // Seam: the group rows' rejected counts come with the upload group rows.
    void RefreshGroupVerdicts() {}

    PublishViewModel* publish_;
    AppSettings& settings_;
    std::vector<FrameRowPtr> frames_;
};

}  // namespace qm

#include "sync/PublishViewModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

#include "sync/AuthCallbackRouter.h"

namespace qm {

PublishViewModel::PublishViewModel(QObject* parent) : QObject(parent) {
    LoadSettings();
    ValidateAndLoad();
    // The router may call from any thread (the single-instance listener), and may outlive this
    // object: the handler only posts to the UI thread, and the post finds the panel gone safely.
    QPointer<PublishViewModel> self(this);
    AuthCallbackRouter::SetHandler([self](const std::string& url) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, [self, url] {
            if (self) self->CompleteCallbackSignIn(url);
        }, Qt::QueuedConnection);
    });
}

PublishViewModel::~PublishViewModel() = default;

void PublishViewModel::SetFrames(const std::vector<FrameRowPtr>& rows) {
    frames_.clear();
    frames_.insert(frames_.end(), rows.begin(), rows.end());
    RefreshCounts();
}

bool PublishViewModel::RemoveFrame(const FrameRow* row) {
    auto it = std::find_if(frames_.begin(), frames_.end(), [row](const FrameRowPtr& held) { return held.get() == row; });
    if (it == frames_.end()) return false;
    frames_.erase(it);
    return true;
}

int PublishViewModel::CountVerdict(const char* verdict) const {
    return static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [verdict](const FrameRowPtr& row) {
        return row && row->Result().Verdict == verdict;
    }));
}

int PublishViewModel::GoodCount() const { return CountVerdict("good"); }
int PublishViewModel::BadCount() const { return CountVerdict("bad"); }

void PublishViewModel::RefreshCounts() {
    emit lightCountChanged();
    emit goodCountChanged();
    emit badCountChanged();
    if (frames_.empty()) {
        SetSummary(QString());
        return;
    }
    SetSummary(QString::number(LightCount()) + QStringLiteral(" lights · ") + QString::number(GoodCount()) +
               QStringLiteral(" good · ") + QString::number(BadCount()) + QStringLiteral(" rejected"));
}

void PublishViewModel::SetSummary(const QString& value) {
    if (summary_ == value) return;
    summary_ = value;
    emit summaryChanged();
}

}  // namespace qm

#pragma once
// The sign-in panel's view model, as far as the screening workflow needs it: it is made once by
// the main view model, registers for sign-in callbacks, tells when a sign-in has completed, and
// holds the light frames of the last scan for the upload counts. Signing in, the account's lists
// and the sync files join with the cloud service client. UI thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <string>
#include <vector>

#include "workflow/FrameRow.h"

namespace qm {

class PublishViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main view model.")
    Q_PROPERTY(int lightCount READ LightCount NOTIFY lightCountChanged)
    Q_PROPERTY(int goodCount READ GoodCount NOTIFY goodCountChanged)
    Q_PROPERTY(int badCount READ BadCount NOTIFY badCountChanged)
    Q_PROPERTY(QString summary READ Summary NOTIFY summaryChanged)

public:
    explicit PublishViewModel(QObject* parent = nullptr);
    ~PublishViewModel() override;

    // Replaces the held frames with `rows` in order, then RefreshCounts.
    void SetFrames(const std::vector<FrameRowPtr>& rows);
    // The held frames; RemoveFrame takes one out by identity (false when it was not held).
    const std::vector<FrameRowPtr>& Frames() const { return frames_; }
    bool RemoveFrame(const FrameRow* row);
    // Announces the three counts again and rewrites Summary.
    void RefreshCounts();

    int LightCount() const { return static_cast<int>(frames_.size()); }
    int GoodCount() const;
    int BadCount() const;
    const QString& Summary() const { return summary_; }

signals:
    // A sign-in has completed (raised on the UI thread).
    void SignedIn();
    void lightCountChanged();
    void goodCountChanged();
    void badCountChanged();
    void summaryChanged();

private:
    // Seam: reading "sync.json" and "sync-token.json" comes with the sync settings.
    void LoadSettings() {}
    // Seam: validating a held token and loading the account's lists come with the service client.
    void ValidateAndLoad() {}
    // Seam: completing a callback sign-in comes with the browser sign-in; it raises SignedIn.
    void CompleteCallbackSignIn(const std::string& url) { (void)url; }

    int CountVerdict(const char* verdict) const;
    void SetSummary(const QString& value);

    std::vector<FrameRowPtr> frames_;
    QString summary_;
};

}  // namespace qm

#pragma once
// The night report of one target and night: its dated frames in capture order. Built in one call
// and never changed afterwards, so views read it without further notifications.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/DateTime.h"
#include "workflow/FrameRow.h"

namespace qm {

// One frame of a report.
struct ReportFrame {
    FrameRowPtr Row;  // the row the frame shows
    Ticks Utc = 0;    // capture start, UTC

    // Everything except a "bad" verdict counts as kept ("unknown" and missing verdicts too).
    bool Kept() const { return Row->Result().Verdict != "bad"; }
};

class SessionReport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reports are built by the main view model.")
    Q_PROPERTY(QString target READ Target CONSTANT)
    Q_PROPERTY(QString nightKey READ NightKey CONSTANT)
    Q_PROPERTY(int frameCount READ FrameCount CONSTANT)

public:
    using NightOf = std::function<QString(const FrameRow&)>;

    // The rows without error whose night key is `nightKey` and whose DATE-OBS gives a UTC time,
    // in capture order (equal times keep their input order); none when no row remains.
    static std::shared_ptr<SessionReport> Build(const QString& target, const QString& nightKey,
                                                const std::vector<FrameRowPtr>& candidates, const NightOf& nightOf);
    // DATE-OBS as UTC: a time without zone is taken as UTC, one with an offset is converted.
    static std::optional<Ticks> Utc(const FrameRow& row);

    const QString& Target() const { return target_; }
    const QString& NightKey() const { return nightKey_; }
    // Never empty for a report that Build returned.
    const std::vector<ReportFrame>& Frames() const { return frames_; }
    int FrameCount() const { return static_cast<int>(frames_.size()); }

private:
    SessionReport(QString target, QString nightKey, std::vector<ReportFrame> frames);

    QString target_;
    QString nightKey_;
    std::vector<ReportFrame> frames_;
};

}  // namespace qm

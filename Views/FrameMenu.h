#pragma once
// What a frame's right-click menu offers: the hand verdicts for a light frame that was read
// (with the way back to the automatic verdict once one was set by hand), and always the copy of
// its full path. The layout shows the entries; the clicks go to the view model or the clipboard.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace qm {

struct FrameResult;

class FrameMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit FrameMenu(QObject* parent = nullptr) : QObject(parent) {}

    // The entries in order: "approve", "reject", "automatic" (only while the verdict is the
    // user's), "separator", "copy"; only "copy" for an unread or non-light frame, or without a
    // view model to apply a verdict.
    static QStringList EntriesFor(const FrameResult& result, bool isManual, bool hasViewModel);

    // `row` is a FrameRow; `viewModel` the main view model or anything else.
    Q_INVOKABLE QStringList entries(QObject* viewModel, QObject* row) const;
    // Puts the row's full path on the clipboard as plain text; false when there is no clipboard.
    Q_INVOKABLE bool copyPath(QObject* row) const;
};

}  // namespace qm

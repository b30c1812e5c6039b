/*
 * Chooses the entry keys of a frame's menu from the frame's state, and copies its path. The
 * QML-facing methods cast plain objects to their real types and treat a failed cast as absent; the
 * choice itself is a static function of plain values.
 */
#include "Views/FrameMenu.h"

#include <QClipboard>
#include <QGuiApplication>

#include "viewmodel/FrameRow.h"
#include "workflow/MainViewModel.h"

namespace qm {

QStringList FrameMenu::EntriesFor(const FrameResult& result, bool isManual, bool hasViewModel) {
    QStringList entries;
    if (hasViewModel && result.IsLightFrame() && !result.Error) {
        entries << QStringLiteral("approve") << QStringLiteral("reject");
        if (isManual) entries << QStringLiteral("automatic");
        entries << QStringLiteral("separator");
    }
    entries << QStringLiteral("copy");
    return entries;
}

QStringList FrameMenu::entries(QObject* viewModel, QObject* row) const {
    const auto* frame = qobject_cast<const FrameRow*>(row);
    // Without a frame there is no path either, so not even "copy" is offered.
    if (!frame) return {};
    return EntriesFor(frame->Result(), frame->IsManual(), qobject_cast<MainViewModel*>(viewModel) != nullptr);
}

bool FrameMenu::copyPath(QObject* row) const {
    const auto* frame = qobject_cast<const FrameRow*>(row);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // An object that is no FrameRow also gives false, and the clipboard keeps what it held.
    if (!frame || !clipboard) return false;
    clipboard->setText(frame->FullPath());
    return true;
}

}  // namespace qm

#include "Views/FrameViewport.h"

#include <QFutureWatcher>

#include "workflow/MainViewModel.h"

namespace qm {

void FrameViewport::fitAfterPreview(QObject* viewModel) { AfterPreview(viewModel, false, &FrameViewport::fit); }

void FrameViewport::actualSizeAfterPreview(QObject* viewModel) {
    AfterPreview(viewModel, true, &FrameViewport::actualSize);
}

void FrameViewport::AfterPreview(QObject* viewModel, bool fullResolution, void (FrameViewport::*then)()) {
    auto* vm = qobject_cast<MainViewModel*>(viewModel);
    if (!vm) return (this->*then)();
    // A watcher, not a continuation: a render dropped for a newer one still ends the wait.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, then] {
        watcher->deleteLater();
        (this->*then)();
    });
    watcher->setFuture(vm->SetFullResolutionAsync(fullResolution));
}

}  // namespace qm

// The loader's side that knows frame rows; kept apart so the loader itself builds without them.
#include <QCoreApplication>
#include <QPointer>

#include "workflow/FrameImages.h"

namespace qm {

void FrameRowImages::Request(FrameRow& row) {
    // The loader forgets a row when it is destroyed, so the handlers never outlive it.
    FrameRow* r = &row;
    FrameImages::Handlers calls;
    calls.SetImages = [r](const QImage& thumbnail, const QImage& profile, bool tried) {
        r->SetImages(thumbnail, profile, tried);
    };
    calls.Dropped = [r] { r->CancelImageRequest(); };
    calls.ReleaseThumbnail = [r] { r->ReleaseThumbnail(); };
    calls.ReleaseProfile = [r] { r->ReleaseProfile(); };
    loader_.Request(r, row.Result(), std::move(calls));
}

namespace {

QPointer<FrameImages> g_loader;
FrameRowImages* g_requests = nullptr;

}  // namespace

FrameImages* FrameRowImages::Current() { return g_loader; }

FrameImages* FrameRowImages::Install() {
    QPointer<FrameImages>& loader = g_loader;
    FrameRowImages*& requests = g_requests;
    if (loader) return loader;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return nullptr;
    // Owned by the application object: its workers stop when the application goes.
    loader = new FrameImages(app);
    delete requests;
    requests = new FrameRowImages(*loader);
    FrameRow::SetImageLoader(requests);
    QObject::connect(loader, &QObject::destroyed, [] { FrameRow::SetImageLoader(nullptr); });
    return loader;
}

}  // namespace qm

#pragma once
// Renders frame thumbnails and stacked star profiles in the background, newest request first, and
// hands them to their rows on the UI thread. One per process. Rows are known only by identity and
// a set of callbacks, so anything with a path and a star list can ask.
#include <QImage>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/FrameResult.h"
#include "viewmodel/FrameRow.h"

namespace qm {

struct FrameImagesRendered {
    QImage Thumbnail;  // null when the frame could not be read or rendered
    QImage Profile;    // null when no star was stacked
};

class FrameImages : public QObject {
    Q_OBJECT
public:
    // What the loader calls on the UI thread for one row.
    struct Handlers {
        std::function<void(const QImage& thumbnail, const QImage& profile, bool profileTried)> SetImages;
        std::function<void()> Dropped;           // the request was forgotten (queue full, Clear): ask again when read again
        std::function<void()> ReleaseThumbnail;  // evicted from the thumbnail list
        std::function<void()> ReleaseProfile;    // evicted from the profile list
    };
    // Reads and renders one frame; `workspace` is the worker's own image buffer, reused within a burst
    // of requests and released when the queue runs dry. `stop` is raised when the loader goes: a
    // render that sees it after its read draws nothing.
    using Renderer = std::function<FrameImagesRendered(const std::string& path, const std::vector<Star>& stars,
                                                       FitsImage& workspace, const std::atomic<bool>& stop)>;

    static constexpr int QueueCap = 160;
    static constexpr int ThumbnailCap = 600;
    static constexpr int ProfileCap = 3000;

    // A quarter of the processors, at least 2 and at most 4.
    static int WorkerCountFor(int processors);

    explicit FrameImages(QObject* parent = nullptr);
    FrameImages(int workers, Renderer renderer, QObject* parent = nullptr);
    // Stops the workers; waits at most `ShutdownWaitMs` for a render in progress, so closing never hangs.
    // A worker still reading then goes on alone, owning what it uses, and ends after its read.
    ~FrameImages() override;
    static constexpr int ShutdownWaitMs = 3000;

    // UI thread. A result with an error is ignored. A row already waiting moves to the front; a row
    // being rendered is left alone. The loader forgets a row when the row object is destroyed.
    void Request(QObject* row, const FrameResult& result, Handlers handlers);
    // UI thread: forgets every waiting request and drops renders already under way.
    void Clear();

    static FrameImagesRendered Render(const std::string& path, const std::vector<Star>& stars, FitsImage& workspace);
    static FrameImagesRendered Render(const std::string& path, const std::vector<Star>& stars, FitsImage& workspace,
                                      const std::atomic<bool>& stop);
    static QImage RenderThumbnail(const FitsImage& image);
    // An opaque 8-bit BGRA copy of a preview.
    static QImage ToBitmap(const PreviewImage& image);

    int Workers() const { return int(threads_.size()); }
    int Waiting() const;
    // Workers done with their last hand-over and waiting for work, buffers released (tests).
    int IdleWorkers() const;
    int ThumbnailHolders() const { return int(thumbnails_.Order.size()); }
    int ProfileHolders() const { return int(profiles_.Order.size()); }

protected:
    bool event(QEvent* e) override;

private:
    struct Job {
        QObject* Row = nullptr;
        std::uint64_t Ticket = 0;
        std::string Path;
        Frozen<std::vector<Star>> Stars;
    };
    struct Shared;
    struct Retention {
        std::list<QObject*> Order;  // least recently loaded first
        std::unordered_map<QObject*, std::list<QObject*>::iterator> Where;
        void Remove(QObject* row);
    };
    struct RowEntry {
        std::uint64_t Ticket = 0;
        Handlers Calls;
    };
    class Handover;

    static void Work(std::shared_ptr<Shared> shared, FrameImages* owner);
    void Hold(Retention& list, QObject* row, int cap, bool thumbnail);
    void Forget(QObject* row);

    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
    // UI thread only.
    std::unordered_map<QObject*, RowEntry> rows_;
    std::uint64_t nextTicket_ = 1;
    Retention thumbnails_;
    Retention profiles_;
};

// The loader as frame rows ask it: a row's request becomes a render whose pictures go back
// through the row's own setters.
class FrameRowImages final : public FrameImageRequests {
public:
    explicit FrameRowImages(FrameImages& loader) : loader_(loader) {}
    void Request(FrameRow& row) override;
    FrameImages& Loader() const { return loader_; }

    // The process-wide loader, made on first use and installed for every row; it lives as long as
    // the application object. Null without one.
    static FrameImages* Install();
    static FrameImages* Current();

private:
    FrameImages& loader_;
};

}  // namespace qm

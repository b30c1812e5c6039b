#include "workflow/FrameImages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/FitsReader.h"
#include "engine/Preview.h"
#include "engine/StarProfile.h"

namespace qm {

struct FrameImages::Shared {
    std::mutex Mutex;
    std::condition_variable Wake;  // new work, a finished hand-over, or shutdown
    std::list<Job> Queue;          // oldest first
    std::unordered_map<QObject*, std::list<Job>::iterator> Queued;
    std::unordered_map<QObject*, std::uint64_t> InFlight;
    int Generation = 0;
    // Written under the mutex; read without it by a render between its read and its drawing.
    std::atomic<bool> Stopping = false;
    int Running = 0;
    int Idle = 0;  // workers waiting for work, their buffer released
    Renderer Render;
};

namespace {

const QEvent::Type kHandoverType = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// A finished render on its way to the UI thread. The worker that posted it waits until it has
// been handled, or discarded (its destructor), or the loader stops.
class FrameImages::Handover : public QEvent {
public:
    Handover(std::shared_ptr<Shared> shared, Job job, int generation, FrameImagesRendered images,
             std::shared_ptr<bool> done)
        : QEvent(kHandoverType), Shared_(std::move(shared)), Work(std::move(job)), Generation(generation),
          Images(std::move(images)), Done(std::move(done)) {}
    ~Handover() override {
        std::lock_guard lock(Shared_->Mutex);
        *Done = true;
        Shared_->Wake.notify_all();
    }
    std::shared_ptr<Shared> Shared_;
    Job Work;
    int Generation;
    FrameImagesRendered Images;
    std::shared_ptr<bool> Done;
};

int FrameImages::WorkerCountFor(int processors) { return std::clamp(processors / 4, 2, 4); }

FrameImages::FrameImages(QObject* parent)
    : FrameImages(WorkerCountFor(QThread::idealThreadCount()),
                  [](const std::string& path, const std::vector<Star>& stars, FitsImage& workspace,
                     const std::atomic<bool>& stop) { return Render(path, stars, workspace, stop); },
                  parent) {}

FrameImages::FrameImages(int workers, Renderer renderer, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->Render = std::move(renderer);
    shared_->Running = workers;
    for (int i = 0; i < workers; ++i) threads_.emplace_back(&FrameImages::Work, shared_, this);
}

FrameImages::~FrameImages() {
    {
        std::lock_guard lock(shared_->Mutex);
        shared_->Stopping = true;
    }
    shared_->Wake.notify_all();
    std::unique_lock lock(shared_->Mutex);
    const bool exited = shared_->Wake.wait_for(lock, std::chrono::milliseconds(ShutdownWaitMs),
                                               [&] { return shared_->Running == 0; });
    lock.unlock();
    // A worker still inside a long read (a hung network share) is left behind. It holds the shared
    // state, its job and its buffer itself and touches this object only under the lock while
    // Stopping is false; after the read it draws nothing and ends, so it does no rendering while the
    // process tears down.
    for (auto& t : threads_) {
        if (exited)
            t.join();
        else
            t.detach();
    }
}

void FrameImages::Work(std::shared_ptr<Shared> shared, FrameImages* owner) {
    FitsImage workspace;
    for (;;) {
        Job job;
        int generation = 0;
        {
            std::unique_lock lock(shared->Mutex);
            if (shared->Queue.empty() && workspace.Pixels.capacity() > 0) {
                // The burst is over: a 60 MP frame's buffer is about 240 MB, too much to keep idle.
                lock.unlock();
                workspace = FitsImage{};
                lock.lock();
            }
            ++shared->Idle;
            shared->Wake.wait(lock, [&] { return shared->Stopping || !shared->Queue.empty(); });
            --shared->Idle;
            if (shared->Stopping) break;
            job = std::move(shared->Queue.back());  // newest first
            shared->Queue.pop_back();
            shared->Queued.erase(job.Row);
            shared->InFlight[job.Row] = job.Ticket;
            generation = shared->Generation;
        }

        FrameImagesRendered images;
        try {
            images = shared->Render(job.Path, *job.Stars, workspace, shared->Stopping);
        } catch (...) {
            // A frame that cannot be read gets no pictures; the row shows that.
        }

        auto done = std::make_shared<bool>(false);
        std::unique_lock lock(shared->Mutex);
        if (shared->Stopping) break;
        // Posted under the lock: the loader's destructor sets Stopping under it first, so nothing
        // is posted to a loader that is going away.
        QCoreApplication::postEvent(owner, new Handover(shared, std::move(job), generation, std::move(images), done),
                                    Qt::LowEventPriority);
        shared->Wake.wait(lock, [&] { return *done || shared->Stopping; });
        if (shared->Stopping) break;
    }
    std::lock_guard lock(shared->Mutex);
    --shared->Running;
    shared->Wake.notify_all();
}

void FrameImages::Request(QObject* row, const FrameResult& result, Handlers handlers) {
    if (!row || result.Error) return;
    auto [entry, fresh] = rows_.try_emplace(row);
    if (fresh) {
        entry->second.Ticket = nextTicket_++;
        connect(row, &QObject::destroyed, this, [this, row] { Forget(row); });
    }
    entry->second.Calls = std::move(handlers);
    const std::uint64_t ticket = entry->second.Ticket;

    std::vector<QObject*> dropped;
    bool appended = false;
    {
        std::lock_guard lock(shared_->Mutex);
        if (shared_->InFlight.count(row)) return;
        if (auto q = shared_->Queued.find(row); q != shared_->Queued.end()) {
            shared_->Queue.splice(shared_->Queue.end(), shared_->Queue, q->second);
        } else {
            shared_->Queue.push_back({row, ticket, result.Path, result.Stars});
            shared_->Queued[row] = std::prev(shared_->Queue.end());
            appended = true;
            while (int(shared_->Queue.size()) > QueueCap) {
                QObject* oldest = shared_->Queue.front().Row;
                shared_->Queued.erase(oldest);
                shared_->Queue.pop_front();
                dropped.push_back(oldest);
            }
        }
    }
    if (appended) shared_->Wake.notify_all();
    for (QObject* r : dropped)
        if (auto it = rows_.find(r); it != rows_.end() && it->second.Calls.Dropped) it->second.Calls.Dropped();
}

void FrameImages::Clear() {
    std::vector<QObject*> dropped;
    {
        std::lock_guard lock(shared_->Mutex);
        for (const auto& job : shared_->Queue) dropped.push_back(job.Row);
        shared_->Queue.clear();
        shared_->Queued.clear();
        ++shared_->Generation;
    }
    for (QObject* r : dropped)
        if (auto it = rows_.find(r); it != rows_.end() && it->second.Calls.Dropped) it->second.Calls.Dropped();
    thumbnails_ = {};
    profiles_ = {};
}

int FrameImages::Waiting() const {
    std::lock_guard lock(shared_->Mutex);
    return int(shared_->Queue.size());
}

int FrameImages::IdleWorkers() const {
    std::lock_guard lock(shared_->Mutex);
    return shared_->Idle;
}

bool FrameImages::event(QEvent* e) {
    if (e->type() != kHandoverType) return QObject::event(e);
    auto* handover = static_cast<Handover*>(e);
    QObject* row = handover->Work.Row;
    {
        std::lock_guard lock(shared_->Mutex);
        auto it = shared_->InFlight.find(row);
        if (it != shared_->InFlight.end() && it->second == handover->Work.Ticket) shared_->InFlight.erase(it);
        if (handover->Generation != shared_->Generation) return true;
    }
    // The row may have gone (or its address been reused by a new row) while the frame rendered.
    auto entry = rows_.find(row);
    if (entry == rows_.end() || entry->second.Ticket != handover->Work.Ticket) return true;

    const bool hasProfile = !handover->Images.Profile.isNull();
    if (entry->second.Calls.SetImages)
        entry->second.Calls.SetImages(handover->Images.Thumbnail, handover->Images.Profile, true);
    Hold(thumbnails_, row, ThumbnailCap, true);
    if (hasProfile) Hold(profiles_, row, ProfileCap, false);
    return true;
}

void FrameImages::Retention::Remove(QObject* row) {
    if (auto it = Where.find(row); it != Where.end()) {
        Order.erase(it->second);
        Where.erase(it);
    }
}

void FrameImages::Hold(Retention& list, QObject* row, int cap, bool thumbnail) {
    list.Remove(row);
    list.Order.push_back(row);
    list.Where[row] = std::prev(list.Order.end());
    while (int(list.Order.size()) > cap) {
        QObject* evicted = list.Order.front();
        list.Remove(evicted);
        // Taken off the list before the call: releasing may make the row ask again at once.
        if (auto it = rows_.find(evicted); it != rows_.end()) {
            const auto& release = thumbnail ? it->second.Calls.ReleaseThumbnail : it->second.Calls.ReleaseProfile;
            if (release) release();
        }
    }
}

void FrameImages::Forget(QObject* row) {
    {
        std::lock_guard lock(shared_->Mutex);
        if (auto q = shared_->Queued.find(row); q != shared_->Queued.end()) {
            shared_->Queue.erase(q->second);
            shared_->Queued.erase(q);
        }
        shared_->InFlight.erase(row);
    }
    thumbnails_.Remove(row);
    profiles_.Remove(row);
    rows_.erase(row);
}

QImage FrameImages::ToBitmap(const PreviewImage& image) {
    if (image.Width <= 0 || image.Height <= 0 ||
        image.Pixels.size() < std::size_t(image.Width) * std::size_t(image.Height) * 4)
        return {};
    // ARGB32 is B, G, R, A in memory on this little-endian platform: the preview's own byte order.
    QImage out(image.Width, image.Height, QImage::Format_ARGB32);
    if (out.isNull()) return {};
    const std::size_t rowBytes = std::size_t(image.Width) * 4;
    for (int y = 0; y < image.Height; ++y) {
        std::uint8_t* dst = out.scanLine(y);
        std::memcpy(dst, image.Pixels.data() + rowBytes * std::size_t(y), rowBytes);
        for (std::size_t x = 3; x < rowBytes; x += 4) dst[x] = 0xFF;  // opaque
    }
    return out;
}

QImage FrameImages::RenderThumbnail(const FitsImage& image) {
    return ToBitmap(Preview::Render(image, {}, 220, false, true, 0.15, 0.1, -2.8));
}

FrameImagesRendered FrameImages::Render(const std::string& path, const std::vector<Star>& stars, FitsImage& workspace) {
    const std::atomic<bool> never = false;
    return Render(path, stars, workspace, never);
}

FrameImagesRendered FrameImages::Render(const std::string& path, const std::vector<Star>& stars, FitsImage& workspace,
                                        const std::atomic<bool>& stop) {
    FrameImagesRendered out;
    try {
        FitsReader::Read(path, workspace);
        if (stop) return out;
        out.Thumbnail = RenderThumbnail(workspace);
        if (!stars.empty()) {
            const StackedProfile profile = StarProfile::Stack(workspace, stars, 10, 5, 300);
            if (profile.Stars >= 1) out.Profile = ToBitmap(profile.Image);
        }
    } catch (...) {
        // What was made so far is kept.
    }
    return out;
}

}  // namespace qm

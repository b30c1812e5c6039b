#pragma once
// Hands work from background threads to a QObject's thread. The owner closes the sink in its
// destructor; after that nothing more is posted, so a late thread never reaches a dead object.
#include <functional>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QObject>

namespace qm {

class UiSink {
public:
    explicit UiSink(QObject* target) : target_(target) {}

    // Queues `fn` on the target's thread; false (and nothing runs) once the sink is closed.
    bool Post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (!target_) return false;
        return QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
    }
    // Called by the owner before it dies; waits for a Post in progress.
    void Close() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
};

}  // namespace qm

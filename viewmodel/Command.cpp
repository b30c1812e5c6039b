/*
 * Runs one stored callable for the layout and keeps `canExecute` in step with the predicate and
 * with a run in progress. A plain action runs to its end inside `execute`; an asynchronous one
 * hands its future to the watcher, whose finished signal ends the run.
 */
#include "viewmodel/Command.h"

#include <utility>

namespace qm {

Command* Command::Sync(QObject* parent, Action action, Predicate canRun) {
    return new Command(parent, std::move(action), {}, std::move(canRun));
}

Command* Command::Async(QObject* parent, AsyncAction action, Predicate canRun) {
    return new Command(parent, {}, std::move(action), std::move(canRun));
}

Command::Command(QObject* parent, Action action, AsyncAction asyncAction, Predicate canRun)
    : QObject(parent), action_(std::move(action)), asyncAction_(std::move(asyncAction)), canRun_(std::move(canRun)) {
    canExecute_ = !canRun_ || canRun_();
    // The watcher signals on this object's thread once the future is done, also after a failure
    // or a cancel, so `running` can never stay stuck.
    connect(&watcher_, &QFutureWatcherBase::finished, this, [this] { SetRunning(false); });
}

void Command::execute(const QVariant& parameter) {
    reevaluate();
    if (!canExecute_) return;
    if (action_) {
        action_(parameter);
        return;
    }
    // Set before the call, so a nested `execute` from inside the action is already refused.
    SetRunning(true);
    QFuture<void> future;
    try {
        future = asyncAction_(parameter);
    } catch (...) {
        // Without a future the watcher would not signal, so the run is ended here before the
        // exception goes on.
        SetRunning(false);
        throw;
    }
    watcher_.setFuture(future);
}

void Command::reevaluate() {
    const bool value = !running_ && (!canRun_ || canRun_());
    if (value == canExecute_) return;
    canExecute_ = value;
    emit canExecuteChanged();
}

void Command::SetRunning(bool value) {
    if (running_ == value) return;
    running_ = value;
    emit runningChanged();
    reevaluate();
}

}  // namespace qm

#pragma once
// SIGTERM (logout, shutdown), SIGINT and SIGHUP turned into a signal on the UI thread, so the
// program ends as when its window is closed: a scan stopped, its results written, the settings
// saved. The handler only writes the signal's number to a pipe the event loop watches; a second
// signal of the same kind ends the process at once, as if none were handled.
#include <QObject>
#include <memory>

class QSocketNotifier;

namespace qm {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Handles the three signals until destroyed, when their former handling comes back. One at a
    // time in a process.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be made: the signals then keep their default action.
    bool Active() const { return notifier_ != nullptr; }

signals:
    // Once for each signal delivered (the signal's number).
    void received(int signal);

private:
    void Drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qm

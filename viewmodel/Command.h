#pragma once
// A command object for the layout: `execute` runs its action, `canExecute` says whether it may run
// now, and an asynchronous command reports `running` and refuses to start again until its run
// has finished.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace qm {

class Command : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Commands are made by the view models.")
    Q_PROPERTY(bool canExecute READ canExecute NOTIFY canExecuteChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    using Action = std::function<void(const QVariant& parameter)>;
    using AsyncAction = std::function<QFuture<void>(const QVariant& parameter)>;
    using Predicate = std::function<bool()>;

    // A command that runs `action` at once; `canRun` (when given) decides canExecute.
    static Command* Sync(QObject* parent, Action action, Predicate canRun = {});
    // A command whose action starts work and returns its future; running until it finishes,
    // whether it completes, fails or is cancelled.
    static Command* Async(QObject* parent, AsyncAction action, Predicate canRun = {});

    bool canExecute() const { return canExecute_; }
    bool running() const { return running_; }

    // Does nothing when the command cannot execute now.
    Q_INVOKABLE void execute(const QVariant& parameter = QVariant());
    // Asks the predicate again; raises canExecuteChanged when the answer changed.
    Q_INVOKABLE void reevaluate();

signals:
    void canExecuteChanged();
    void runningChanged();

private:
    Command(QObject* parent, Action action, AsyncAction asyncAction, Predicate canRun);
    void SetRunning(bool value);

    Action action_;
    AsyncAction asyncAction_;
    Predicate canRun_;
    QFutureWatcher<void> watcher_;
    bool canExecute_ = true;
    bool running_ = false;
};

}  // namespace qm

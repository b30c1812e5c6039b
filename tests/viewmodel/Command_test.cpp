/*
 * Checks that a command runs its action only when its predicate allows it and, for an asynchronous
 * action, only while no earlier run is still open. Each test hands the command lambdas that write
 * to locals, then reads those locals, the signals and the command's state. The asynchronous tests
 * drive a QPromise by hand and then pump the event loop, because the end of a run is seen only
 * after queued events are delivered.
 */
#include <gtest/gtest.h>

#include <QPromise>
#include <stdexcept>

#include "tests/support/RowTestSupport.h"
#include "viewmodel/Command.h"

namespace qm {
namespace {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override { test::App(); }
    // Lets the futures' watchers deliver.
    static void Settle() {
        // Several passes, since an event handled in one pass may post another; the fixed count
        // keeps a run that never ends from hanging the test.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(CommandTest, SyncCommandRunsWithItsParameterOnlyWhenAllowed) {
    QObject owner;
    bool allowed = false;
    QVariant seen;
    Command* command = Command::Sync(&owner, [&](const QVariant& p) { seen = p; }, [&] { return allowed; });
    int changes = 0;
    QObject::connect(command, &Command::canExecuteChanged, [&] { ++changes; });
    EXPECT_FALSE(command->canExecute());
    command->execute(QStringLiteral("bad"));
    EXPECT_FALSE(seen.isValid());

    allowed = true;
    command->reevaluate();
    // The second call finds the same answer as the first, so the change count stays at 1.
    command->reevaluate();
    EXPECT_EQ(changes, 1);
    command->execute(QStringLiteral("bad"));
    EXPECT_EQ(seen.toString(), QStringLiteral("bad"));
    EXPECT_FALSE(command->running());

    // execute asks the predicate itself, so a stale canExecute never lets a run through.
    allowed = false;
    // Clears the value left by the allowed run, so that a refused run shows as an invalid variant.
    seen = QVariant();
    command->execute(QStringLiteral("good"));
    EXPECT_FALSE(seen.isValid());
    EXPECT_FALSE(command->canExecute());
}

TEST_F(CommandTest, AsyncCommandRunsOnceAtATimeAndEndsAfterSuccessFailureOrCancel) {
    QObject owner;
    int starts = 0;
    // Allocated anew by the action on each start and deleted by finishWith once the run has ended.
    QPromise<void>* promise = nullptr;
    Command* command = Command::Async(&owner, [&](const QVariant&) {
        ++starts;
        promise = new QPromise<void>();
        promise->start();
        return promise->future();
    });
    std::vector<bool> running;
    // Stores the state read inside the signal, so a complete run leaves the pair true, false.
    QObject::connect(command, &Command::runningChanged, [&] { running.push_back(command->running()); });

    const auto finishWith = [&](const std::function<void(QPromise<void>&)>& end) {
        command->execute();
        EXPECT_TRUE(command->running());
        EXPECT_FALSE(command->canExecute());
        command->execute();
        // Each finished run has left two entries and the current one a single entry, so integer
        // division counts the finished runs: in the third run the size is 5, and 5 / 2 + 1 = 3.
        EXPECT_EQ(starts, static_cast<int>(running.size() / 2) + 1) << "a second start while running is refused";
        end(*promise);
        promise->finish();
        Settle();
        delete promise;
        promise = nullptr;
        EXPECT_FALSE(command->running());
        EXPECT_TRUE(command->canExecute());
    };
    finishWith([](QPromise<void>&) {});
    finishWith([](QPromise<void>& p) { p.setException(std::make_exception_ptr(std::runtime_error("boom"))); });
    finishWith([](QPromise<void>& p) { p.future().cancel(); });
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(running, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(CommandTest, AsyncActionThatThrowsLeavesTheCommandReady) {
    QObject owner;
    // The return type is spelled out because the body only throws and would otherwise be deduced
    // as void.
    Command* command = Command::Async(&owner, [](const QVariant&) -> QFuture<void> { throw std::runtime_error("no start"); });
    EXPECT_THROW(command->execute(), std::runtime_error);
    EXPECT_FALSE(command->running());
    EXPECT_TRUE(command->canExecute());

    // An action that hands back an already finished (empty) future also ends its run.
    Command* empty = Command::Async(&owner, [](const QVariant&) { return QFuture<void>(); });
    // A default-constructed QFuture has no promise behind it and already counts as finished, so
    // nothing further will happen to end this run.
    empty->execute();
    Settle();
    EXPECT_FALSE(empty->running());
}

}  // namespace
}  // namespace qm

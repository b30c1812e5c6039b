// Construction, commands, the confirm dialog, profiles and thresholds of the main view model.
#include "tests/workflow/MainViewModelFixture.h"

#include <array>

namespace qm::test {
namespace {

// Drives the main view model through its setters and commands and checks the state, status text
// and stored settings that result, without scanning a folder. Vm() hands out the instance held in
// vm_, so settings meant for start-up are written before its first call, and loops over stored
// values reset vm_ to get a new instance. Changing a threshold moves the selection to the custom
// profile, and saving turns those values into a named profile in AppSettings. Questions to the
// user pass through one shared confirm dialog that holds a single pending action.
TEST_F(MainViewModelTest, StartsWithoutModelsAndWithDefaults) {
    AppSettings::Current().UseCnn = true;  // the network was on last time, but no model is found now
    MainViewModel& vm = Vm();
    EXPECT_EQ(vm.Status(), QStringLiteral("Choose a folder and press Scan.  (CNN model not found - scoring disabled.)"));
    EXPECT_FALSE(vm.IsCnnAvailable());
    EXPECT_FALSE(vm.UseCnn());
    EXPECT_FALSE(vm.HasSeveralCnnModels());
    EXPECT_TRUE(vm.HasScanCache());
    EXPECT_EQ(vm.SelectedProfile()->Name, "Balanced");
    EXPECT_EQ(vm.TrailThreshold(), 0.15);
    EXPECT_EQ(vm.MaxFwhmText(), QStringLiteral("off"));
    EXPECT_EQ(vm.MoveGoodLabel(), QStringLiteral("Move 0 good frames…"));
    EXPECT_EQ(vm.SortLabels().size(), 10);
    EXPECT_TRUE(vm.IsInspectorVisible());
    EXPECT_TRUE(vm.ShowInspectorDock());
    // The profile list: three built-ins, then the custom entry.
    ASSERT_EQ(vm.Profiles().size(), 4u);
    EXPECT_TRUE(vm.Profiles().back()->IsCustom);
    EXPECT_EQ(vm.Profiles().back()->Label(), "Custom (unsaved)");
}

// Only a name that matches a known profile is restored; anything else ends at Balanced. The trail
// value is checked as well as the name, which shows that the profile's thresholds were applied and
// not just its entry selected.
TEST_F(MainViewModelTest, SavedProfileOrBalanced) {
    struct Case { const char* name; std::optional<std::string> saved; const char* expected; double trail; };
    const Case cases[] = {
        {"saved-built-in", "Perfect", "Perfect", 0.08},
        {"unknown-name", "Gone", "Balanced", 0.15},
        {"custom-never-at-start", "Custom", "Balanced", 0.15},
        {"nothing-saved", std::nullopt, "Balanced", 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings keep values written during one case from reaching the next.
        AppSettings::Current() = AppSettings{};
        AppSettings::Current().ProfileName = c.saved;
        // The saved name is read while the view model is built, so the old instance has to go
        // before Vm() is called again.
        vm_.reset();
        EXPECT_EQ(Vm().SelectedProfile()->Name, c.expected);
        EXPECT_EQ(Vm().TrailThreshold(), c.trail);
    }
}

TEST_F(MainViewModelTest, RejectForMaskFromSettings) {
    struct Case { int stored; int mask; };
    // Only the four low bits count, and a mask with none of them set becomes 15, all four. So 21
    // is 16 + 5 and gives 5, while 16 leaves 0 and gives 15.
    const Case cases[] = {{0, 15}, {16, 15}, {15, 15}, {5, 5}, {21, 5}, {8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        AppSettings::Current().RejectFor = c.stored;
        vm_.reset();
        EXPECT_EQ(Vm().RejectForMask(), c.mask);
        // Bit 1 stands for roundness and bit 8 for bright sky. A stored 5 therefore ticks the
        // first and not the second.
        EXPECT_EQ(Vm().RejectRoundness(), (c.mask & 1) != 0);
        EXPECT_EQ(Vm().RejectBrightSky(), (c.mask & 8) != 0);
    }
}

TEST_F(MainViewModelTest, CommandsCanExecute) {
    MainViewModel& vm = Vm();
    struct Case { const char* name; Command* command; bool expected; };
    // At the start four commands are disabled: there are no rows to clear, the selected profile is
    // built in, no move is advised and no model is loaded. The others can run even with nothing to
    // act on, such as Confirm with no open question.
    const Case cases[] = {
        {"analyse", vm.AnalyseCommand(), true},
        {"cancel", vm.CancelCommand(), true},
        {"clear-scan-without-results", vm.ClearScanCommand(), false},
        {"forget-scan-cache", vm.ForgetScanCacheCommand(), true},
        {"set-filter", vm.SetFilterCommand(), true},
        {"set-view", vm.SetViewCommand(), true},
        {"toggle-inspector", vm.ToggleInspectorCommand(), true},
        {"reset-thresholds", vm.ResetThresholdsCommand(), true},
        {"dismiss-welcome", vm.DismissWelcomeCommand(), true},
        {"open-screening", vm.OpenScreeningCommand(), true},
        {"close-screening", vm.CloseScreeningCommand(), true},
        {"show-review", vm.ShowReviewCommand(), true},
        {"show-batch", vm.ShowBatchCommand(), true},
        {"show-all-sessions", vm.ShowAllSessionsCommand(), true},
        {"save-profile", vm.SaveProfileCommand(), true},
        {"confirm-save-profile", vm.ConfirmSaveProfileCommand(), true},
        {"cancel-save-profile", vm.CancelSaveProfileCommand(), true},
        {"delete-built-in-profile", vm.DeleteProfileCommand(), false},
        {"open-summary-pick", vm.OpenSummaryPickCommand(), true},
        {"clear-focus", vm.ClearFocusCommand(), true},
        {"back-to-summary", vm.BackToSummaryCommand(), true},
        {"move-recommended-without-advice", vm.MoveRecommendedCommand(), false},
        {"cancel-move", vm.CancelMoveCommand(), true},
        {"confirm-move", vm.ConfirmMoveCommand(), true},
        {"approve", vm.ApproveFrameCommand(), true},
        {"reject", vm.RejectFrameCommand(), true},
        {"clear-verdict", vm.ClearFrameVerdictCommand(), true},
        {"confirm", vm.ConfirmCommand(), true},
        {"cancel-confirm", vm.CancelConfirmCommand(), true},
        {"score-without-model", vm.ScoreSelectedWithAiCommand(), false},
        {"set-reference", vm.SetReferenceCommand(), true},
        {"clear-reference", vm.ClearReferenceCommand(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This has to be a fatal check, because the next line dereferences the pointer.
        ASSERT_NE(c.command, nullptr);
        EXPECT_EQ(c.command->canExecute(), c.expected);
    }
    EXPECT_EQ(vm.AnalyseCommand(), vm.AnalyseCommand()) << "made once, then the same object";

    // Clearing becomes possible with the first row and impossible while a scan runs.
    int changes = 0;
    // Connected before the first row arrives, so that its change is counted too. The three changes
    // are the first row, the start of running and its end.
    QObject::connect(vm.ClearScanCommand(), &Command::canExecuteChanged, [&] { ++changes; });
    Drain({Light("/f/a.fits")});
    EXPECT_TRUE(vm.ClearScanCommand()->canExecute());
    // The flag is set by hand, which tests the running state without a real scan.
    vm.SetIsRunning(true);
    EXPECT_FALSE(vm.ClearScanCommand()->canExecute());
    vm.SetIsRunning(false);
    EXPECT_EQ(changes, 3);

    // A user profile can be deleted.
    vm.SetProfileNameInput(QStringLiteral("Mine"));
    // Confirming works from the typed name alone, without SaveProfile having opened the name box.
    // The new profile is then selected, which is what enables deleting.
    vm.ConfirmSaveProfile();
    EXPECT_TRUE(vm.DeleteProfileCommand()->canExecute());
}

// The dialog keeps one action at a time. Cancelling drops it, a new request replaces it, and
// confirming runs it once and then forgets it.
TEST_F(MainViewModelTest, ConfirmDialogRunsOnlyOnConfirm) {
    MainViewModel& vm = Vm();
    int first = 0, second = 0;
    vm.RequestConfirm(QStringLiteral("T"), QStringLiteral("M"), [&] { ++first; }, QStringLiteral("Forget"), true);
    EXPECT_TRUE(vm.IsConfirmVisible());
    vm.CancelConfirm();
    EXPECT_FALSE(vm.IsConfirmVisible());
    vm.Confirm();  // nothing waits any more
    EXPECT_EQ(first, 0);

    // A second request drops the first action.
    vm.RequestConfirm(QStringLiteral("A"), QStringLiteral("B"), [&] { ++first; }, QStringLiteral("Delete"), true);
    vm.RequestConfirm(QStringLiteral("C"), QStringLiteral("D"), [&] { ++second; }, QStringLiteral("Create"), false);
    EXPECT_EQ(vm.ConfirmTitle(), QStringLiteral("C"));
    EXPECT_FALSE(vm.IsConfirmDestructive());
    vm.ConfirmCommand()->execute();
    // A repeated confirm, as from a double click, finds no action left, so second stays at 1.
    vm.ConfirmCommand()->execute();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(vm.ConfirmActionText(), QStringLiteral("Create")) << "stays as the last request left it";

    // The upload surface asks through the same dialog with "Create", not destructive.
    bool created = false;
    // The batch surface passes only a title, a message and an action; the button text and the
    // non-destructive look come from the code that forwards the request.
    vm.Batch()->AskToConfirm(QStringLiteral("New location?"), QStringLiteral("msg"), [&] { created = true; });
    EXPECT_EQ(vm.ConfirmActionText(), QStringLiteral("Create"));
    EXPECT_FALSE(vm.IsConfirmDestructive());
    vm.CancelConfirm();
    EXPECT_FALSE(created);
}

// Names are trimmed and compared without regard to case. A built-in is refused under its plain
// name and also in a longer form such as "perfect only", and the message quotes the trimmed text
// as typed.
TEST_F(MainViewModelTest, SavingProfilesChecksNames) {
    MainViewModel& vm = Vm();
    struct Case { const char* typed; const char* error; };
    const Case refused[] = {
        {"   ", "Give the profile a name."},
        {"  balanced ", "\"balanced\" is a built-in profile - choose another name."},
        {"perfect only", "\"perfect only\" is a built-in profile - choose another name."},
        {"BALANCED (DEFAULT)", "\"BALANCED (DEFAULT)\" is a built-in profile - choose another name."},
        {"custom", "\"custom\" is a built-in profile - choose another name."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.typed);
        // SaveProfile fills the name box itself, so the test's name must be typed after it or it
        // would be overwritten.
        vm.SaveProfile();
        vm.SetProfileNameInput(QString::fromUtf8(c.typed));
        vm.ConfirmSaveProfile();
        EXPECT_EQ(vm.ProfileNameError(), QString::fromUtf8(c.error));
        EXPECT_TRUE(vm.IsProfileNameVisible());
    }
    // A refused name must leave nothing behind in the settings.
    EXPECT_TRUE(AppSettings::Current().Profiles.empty());

    // "Custom (unsaved)" is accepted: only the custom entry's name is reserved.
    vm.SetProfileNameInput(QStringLiteral("Custom (unsaved)"));
    vm.ConfirmSaveProfile();
    EXPECT_FALSE(vm.IsProfileNameVisible());
    EXPECT_EQ(vm.SelectedProfile()->Name, "Custom (unsaved)");

    // A name differing only in letter case replaces the stored profile, spelled as typed last.
    vm.SetTrailThreshold(0.3);
    vm.SaveProfile();
    EXPECT_EQ(vm.ProfileNameInput(), QString()) << "the custom entry is selected after a change";
    vm.SetProfileNameInput(QStringLiteral(" custom (UNSAVED) "));
    vm.ConfirmSaveProfile();
    // One entry, not two, proves that the earlier profile was replaced.
    ASSERT_EQ(AppSettings::Current().Profiles.size(), 1u);
    EXPECT_EQ(AppSettings::Current().Profiles[0].Name, "custom (UNSAVED)");
    EXPECT_EQ(AppSettings::Current().Profiles[0].Trail, 0.3);
    EXPECT_EQ(vm.Status(), QStringLiteral("Saved screening profile \"custom (UNSAVED)\"."));
    EXPECT_EQ(*AppSettings::Current().ProfileName, "custom (UNSAVED)");
    vm.SaveProfile();
    EXPECT_EQ(vm.ProfileNameInput(), QStringLiteral("custom (UNSAVED)")) << "a user profile starts with its name";
}

// DeleteProfile only asks the question; the removal is the pending action that Confirm runs.
TEST_F(MainViewModelTest, DeletingAProfileAsksAndKeepsThresholds) {
    MainViewModel& vm = Vm();
    vm.SetMinAltitude(35);
    vm.SetProfileNameInput(QStringLiteral("Low"));
    vm.ConfirmSaveProfile();
    ASSERT_TRUE(vm.CanDeleteProfile());
    vm.DeleteProfile();
    EXPECT_EQ(vm.ConfirmTitle(), QStringLiteral("Delete the profile \"Low\"?"));
    vm.CancelConfirm();
    EXPECT_EQ(AppSettings::Current().Profiles.size(), 1u) << "cancel never runs the action";
    // Cancelling dropped the first request, so it has to be made again before Confirm can do
    // anything.
    vm.DeleteProfile();
    vm.Confirm();
    EXPECT_TRUE(AppSettings::Current().Profiles.empty());
    // The thresholds in use no longer belong to a saved profile, so the custom entry takes over
    // and the altitude stays at 35.
    EXPECT_EQ(vm.SelectedProfile(), vm.CustomProfile());
    EXPECT_EQ(vm.MinAltitude(), 35);
    EXPECT_EQ(*AppSettings::Current().ProfileName, "Low") << "the next start falls back to Balanced";
    EXPECT_EQ(vm.Status(), QStringLiteral("Deleted screening profile \"Low\"."));
}

TEST_F(MainViewModelTest, ThresholdsAndUnitSwitch) {
    MainViewModel& vm = Vm();
    // Kept to compare the selected object itself and not only its name.
    const auto balanced = vm.SelectedProfile();
    vm.SetTrailThreshold(0.15);  // unchanged value
    EXPECT_EQ(vm.SelectedProfile(), balanced);
    // A limit of 0 means off, so changing its unit alone leaves the screening as it was.
    vm.SetMaxFwhmInPixels(true);  // no limit set: no custom switch
    EXPECT_EQ(vm.SelectedProfile(), balanced);
    vm.SetMaxFwhm(2.5);
    EXPECT_EQ(vm.SelectedProfile(), vm.CustomProfile());
    EXPECT_EQ(vm.MaxFwhmText(), QStringLiteral("2.5 px"));
    // Switching the unit keeps the number: 2.5 pixels becomes 2.5 arcseconds, with no conversion.
    vm.SetMaxFwhmInArcsec(true);
    EXPECT_EQ(vm.MaxFwhmText(), QStringLiteral("2.5\u2033"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // No setter ran after the locale changed, so the text must be formatted each time it is read.
    EXPECT_EQ(vm.MaxFwhmText(), QStringLiteral("2,5\u2033"));

    // Reset selects and applies Balanced; resetting again changes nothing.
    vm.ResetThresholds();
    EXPECT_EQ(vm.SelectedProfile(), balanced);
    EXPECT_EQ(vm.MaxFwhm(), 0);
    EXPECT_FALSE(vm.MaxFwhmInPixels());
}

TEST_F(MainViewModelTest, LastRejectForTickStaysOn) {
    // 4 is the clouds bit alone. Clearing it would leave 0, which the next start would read as all
    // four kinds, so the setter refuses and keeps the tick.
    AppSettings::Current().RejectFor = 4;
    MainViewModel& vm = Vm();
    int announced = 0;
    QObject::connect(&vm, &MainViewModel::rejectCloudsChanged, [&] { ++announced; });
    vm.SetRejectClouds(false);
    EXPECT_TRUE(vm.RejectClouds());
    EXPECT_EQ(announced, 1) << "announced so the tick springs back";
    EXPECT_TRUE(vm.IsError());
    EXPECT_EQ(vm.Status(), QStringLiteral("At least one kind of problem has to stay ticked."));
    vm.SetRejectSoft(true);
    // Soft adds bit 2 to the 4 that was kept, giving 6, and the change is stored at once.
    EXPECT_EQ(vm.RejectForMask(), 6);
    EXPECT_EQ(AppSettings::Current().RejectFor, 6);
}

TEST_F(MainViewModelTest, PickedFoldersJoinTheFolderBox) {
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QStringLiteral("/a; /b"));
    vm.SetScanSubfolders(true);
    // The picked /b is already in the box, so only /c is appended and three folders remain in
    // their old order.
    vm.ApplyPickedFolders({QStringLiteral("/b"), QStringLiteral("/c")});
    EXPECT_EQ(vm.FolderPath(), QStringLiteral("/a; /b; /c"));
    EXPECT_FALSE(vm.ScanSubfolders());
    EXPECT_EQ(vm.Status(), QStringLiteral("3 folders ready to scan. Subfolders turned off so only the ticked folders are scanned."));
    vm.SetFolderPath(QString());
    vm.ApplyPickedFolders({QStringLiteral("/x")});
    // Subfolders are already off by now, so the second sentence is left out.
    EXPECT_EQ(vm.Status(), QStringLiteral("1 folders ready to scan."));
}

TEST_F(MainViewModelTest, MoveModeFlagsExcludeEachOther) {
    MainViewModel& vm = Vm();
    using Setter = void (MainViewModel::*)(bool);
    // The order must match the one in flags(), because the expected array is filled by the same
    // index.
    const Setter setters[] = {&MainViewModel::SetMoveToSubfolder, &MainViewModel::SetMoveToTree, &MainViewModel::SetMoveToFlat};
    auto flags = [&] { return std::array<bool, 3>{vm.MoveToSubfolder(), vm.MoveToTree(), vm.MoveToFlat()}; };
    // Each mode turned on from every other mode (and from none) leaves only itself on; turned off,
    // it leaves none.
    for (int from = -1; from < 3; ++from)
        for (int on = 0; on < 3; ++on) {
            SCOPED_TRACE(::testing::Message() << "from " << from << " to " << on);
            // Each round begins with all modes off, even if a check in the round before failed.
            for (const Setter set : setters) (vm.*set)(false);
            if (from >= 0) (vm.*setters[from])(true);
            (vm.*setters[on])(true);
            // From 0 to 2, for example, subfolder is turned on first and then flat, and only the
            // third flag may remain set.
            std::array<bool, 3> expected{};
            expected[std::size_t(on)] = true;
            EXPECT_EQ(flags(), expected);
            (vm.*setters[on])(false);
            EXPECT_EQ(flags(), (std::array<bool, 3>{}));
        }
}

TEST_F(MainViewModelTest, ViewAndFilterParameters) {
    MainViewModel& vm = Vm();
    struct Case { const char* view; int mode; };
    // Names must match in exact case. "Grid" comes after "summary", so mode 0 shows that an
    // unknown name resets the view and doesn't just leave the last one in place.
    for (const Case& c : {Case{"grid", 1}, Case{"table", 2}, Case{"report", 3}, Case{"summary", 4}, Case{"Grid", 0}}) {
        SCOPED_TRACE(c.view);
        vm.SetView(QString::fromUtf8(c.view));
        EXPECT_EQ(vm.ViewMode(), c.mode);
    }
    vm.SetView(QStringLiteral("summary"));
    // The summary view hides the dock, which is shown at the start.
    EXPECT_FALSE(vm.ShowInspectorDock());
    struct FilterCase { const char* parameter; int filter; };
    // Filters follow the same rule: "Good" comes after "bad" and resets the filter from 2 to 0.
    for (const FilterCase& c : {FilterCase{"good", 1}, FilterCase{"bad", 2}, FilterCase{"Good", 0}, FilterCase{"", 0}}) {
        SCOPED_TRACE(c.parameter);
        vm.SetFilter(QString::fromUtf8(c.parameter));
        EXPECT_EQ(vm.VerdictFilter(), c.filter);
    }
}

TEST_F(MainViewModelTest, SignInPanelCountsTheLightFrames) {
    PublishViewModel& publish = *Vm().Publish();
    std::vector<FrameRowPtr> rows;
    // Six good, three bad and one unknown. The unknown frame counts as a light but as neither good
    // nor rejected, so the two verdict counts add up to 9 of 10.
    const char* verdicts[] = {"good", "good", "good", "good", "good", "good", "bad", "bad", "bad", "unknown"};
    for (int i = 0; i < 10; ++i) {
        auto r = Light("/p/f" + std::to_string(i) + ".fits");
        r->Verdict = verdicts[i];
        rows.push_back(std::make_shared<FrameRow>(r));
    }
    publish.SetFrames(rows);
    EXPECT_EQ(publish.Summary(), QStringLiteral("10 lights · 6 good · 3 rejected"));
    // A row is found by its pointer, so a second removal reports false. The local list still owns
    // the row, which keeps the pointer valid for both calls.
    EXPECT_TRUE(publish.RemoveFrame(rows[0].get()));
    EXPECT_FALSE(publish.RemoveFrame(rows[0].get()));
    // The counts are refreshed after the removal and before the summary is read. The removed row
    // was a good one, so 10 and 6 become 9 and 5.
    publish.RefreshCounts();
    EXPECT_EQ(publish.Summary(), QStringLiteral("9 lights · 5 good · 3 rejected"));
    publish.SetFrames({});
    // With no frames the summary is empty rather than a line of zeros.
    EXPECT_EQ(publish.Summary(), QString());
    EXPECT_EQ(publish.LightCount() + publish.GoodCount() + publish.BadCount(), 0);

    // A completed sign-in shows the upload surface.
    emit publish.SignedIn();
    // The test emits the signal itself, so no real sign-in takes place; the main view model reacts
    // by switching surfaces, which also hides the frames pane.
    EXPECT_TRUE(Vm().IsBatchSurface());
    EXPECT_FALSE(Vm().ShowFramesPane());
}

}  // namespace
}  // namespace qm::test

// New location and equipment records: the coordinate and elevation parsers, the dialog's steps,
// and creation that can neither run twice for a row nor hide its outcome.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/batching/UploadSurfaceSupport.h"

namespace qm {
namespace {

using namespace upload_test;

TEST(NewRecords, AnglesAndElevationsAreReadStrictly) {
    using A = AngleAxis;
    struct Case { const char* text; A axis; std::optional<double> value; };
    // Parts are summed as degrees + minutes / 60 + seconds / 3600, and S or W makes the result
    // negative: 23 15 00 S is -(23 + 15 / 60) = -23.25, and 16 21 36 E is 16 + 0.35 + 0.01 =
    // 16.36. The limits belong to the range, so 90 passes while 90 0 1 is one second too far.
    // Minutes must stay below 60, a comma may serve as decimal mark, and 1e400 does not fit a
    // double.
    const Case cases[] = {
        {"-23.25", A::Latitude, -23.25},
        {"23 15 00 S", A::Latitude, -23.25},
        {"23\u00B015'00\" s", A::Latitude, -23.25},
        {"23:15:00 N", A::Latitude, 23.25},
        {"16 21 36 E", A::Longitude, 16.36},
        {"16\u00B021\u203236\u2033 W", A::Longitude, -16.36},
        {"16,36", A::Longitude, 16.36},
        {"90", A::Latitude, 90.0},
        {"-90", A::Latitude, -90.0},
        {"90 0 1", A::Latitude, std::nullopt},
        {"180", A::Longitude, 180.0},
        {"181", A::Longitude, std::nullopt},
        {"10 60", A::Latitude, std::nullopt},
        {"10 0 59.9", A::Latitude, 10 + 59.9 / 3600},
        {"-23 S", A::Latitude, -23.0},
        // A sign that contradicts the hemisphere letter is a typing slip, not a choice.
        {"-23 N", A::Latitude, std::nullopt},
        {"+23 S", A::Latitude, std::nullopt},
        // Letters belong to their own axis and only at the end.
        {"23 15 00 E", A::Latitude, std::nullopt},
        {"16 N", A::Longitude, std::nullopt},
        {"S 23", A::Latitude, std::nullopt},
        {"NaN", A::Latitude, std::nullopt},
        {"inf", A::Longitude, std::nullopt},
        {"1e400", A::Longitude, std::nullopt},
        {"1 2 3 4", A::Latitude, std::nullopt},
        {"", A::Latitude, std::nullopt},
        {"--5", A::Latitude, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = BatchViewModel::ParseAngle(QString::fromUtf8(c.text), c.axis);
        // This has to stop the test on a mismatch, because the next line dereferences the expected
        // value whenever the parser returned one.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) EXPECT_NEAR(*v, *c.value, 1e-9) << c.text;
    }
    struct Elev { const char* text; std::optional<double> value; };
    // Empty or blank text means 0, since the elevation is optional, and 9000 itself is still
    // accepted. Unlike in angles a comma is refused: 1,350 could be read as 1350 or as 1.35. Units
    // are refused too.
    const Elev elevations[] = {
        {"", 0.0}, {"  ", 0.0}, {"1350", 1350.0}, {"-12.5", -12.5}, {"1.35e3", 1350.0}, {"9000", 9000.0},
        {"1350,5", std::nullopt}, {"1,350", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
        {"1e400", std::nullopt}, {"9001", std::nullopt}, {"-501", std::nullopt}, {"12 m", std::nullopt},
    };
    for (const auto& e : elevations) {
        const auto v = BatchViewModel::ParseElevation(QString::fromUtf8(e.text));
        ASSERT_EQ(v.has_value(), e.value.has_value()) << e.text;
        if (v) EXPECT_DOUBLE_EQ(*v, *e.value) << e.text;
    }
}

// A surface whose account already holds one rig, so that the tests can concentrate on the location
// dialog. The rig is put in the list before ListsChanged() announces the change.
struct DialogSurface : Surface {
    DialogSurface() {
        Account.EquipmentList = {Rig(10, "Esprit 100", "ASI2600MM", 550, 3.76)};
        ListsChanged();
    }
    // Runs the creation to its end, so callers can check the error text and the requests straight
    // afterwards. A timeout here fails the test but returns from this helper alone; the caller's
    // next lines still run.
    void Create() {
        auto f = Vm->CreateNewLocationAsync();
        ASSERT_TRUE(WaitFor([&f] { return f.isFinished(); }));
    }
};

TEST(NewRecords, BadInputNeverReachesTheService) {
    struct Case { const char* lat; const char* lon; const char* elev; const char* error; };
    // Each row has exactly one bad field, so the expected message also shows which field was
    // blamed. An empty longitude is an error, whereas the empty elevations in the first rows are
    // allowed.
    const Case cases[] = {
        {"23 15 00 E", "16.36", "", "Latitude: decimal degrees (\u221290 to 90) or D M S, e.g. -23.25 or 23 15 00 S."},
        {"NaN", "16.36", "", "Latitude: decimal degrees (\u221290 to 90) or D M S, e.g. -23.25 or 23 15 00 S."},
        {"-23.25", "", "", "Longitude: decimal degrees (\u2212180 to 180) or D M S, e.g. 16.36 or 16 21 36 E."},
        {"-23.25", "1e400", "", "Longitude: decimal degrees (\u2212180 to 180) or D M S, e.g. 16.36 or 16 21 36 E."},
        {"-23.25", "16.36", "1e400", "Elevation: metres from \u2212500 to 9000, e.g. 1350 - or leave it empty."},
        {"-23.25", "16.36", "inf", "Elevation: metres from \u2212500 to 9000, e.g. 1350 - or leave it empty."},
        {"-23.25", "16.36", "-501", "Elevation: metres from \u2212500 to 9000, e.g. 1350 - or leave it empty."},
        {"-23.25", "16.36", "9001", "Elevation: metres from \u2212500 to 9000, e.g. 1350 - or leave it empty."},
    };
    DialogSurface s;
    s.Rebuild(Frames(FrameSpec{}, 5));
    // Opened for no rows; the loop types the values itself.
    s.Vm->OpenNewLocation({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lat + std::string(" / ") + c.lon + " / " + c.elev);
        // The dialog stays open between cases, so all four fields are set again each time. The
        // name is filled in so that a missing name cannot be what stops the creation.
        s.Vm->SetNewLocationName(QStringLiteral("Windhoek"));
        s.Vm->SetNewLocationLatitude(QString::fromUtf8(c.lat));
        s.Vm->SetNewLocationLongitude(QString::fromUtf8(c.lon));
        s.Vm->SetNewLocationElevation(QString::fromUtf8(c.elev));
        s.Create();
        EXPECT_EQ(s.Vm->NewLocationError().toStdString(), c.error);
        EXPECT_TRUE(s.Vm->IsNewLocationVisible());
    }
    // Checked once after the loop: a single request from any of the cases would show up here.
    EXPECT_TRUE(s.Account.LocationRequests.empty());
}

// Two rows each hold half of what the dialog needs: one has a site name without coordinates, the
// other coordinates without a name. Mixing them would create a location with the wrong name.
TEST(NewRecords, NameAndCoordinatesComeFromOneRow) {
    DialogSurface s;
    FrameSpec namedNoCoords;
    namedNoCoords.Target = "M31";
    namedNoCoords.Lat = namedNoCoords.Lon = namedNoCoords.Elev = "";
    namedNoCoords.Site = "Grandma's farm";
    FrameSpec coordsNoName;
    coordsNoName.Target = "M42";
    coordsNoName.Site = "";
    coordsNoName.Telescope = "Esprit 100";
    coordsNoName.Lat = "-22.5";
    coordsNoName.Lon = "17.1";
    coordsNoName.Elev = "1800";
    s.Rebuild(test::Concat({Frames(namedNoCoords, 5), Frames(coordsNoName, 5)}));
    ASSERT_EQ(s.Vm->Rows().size(), 2u);
    // The named row comes first, so a dialog that simply took the first value it found for each
    // field would show the farm's name.
    s.Vm->OpenNewLocation({s.Row(0), s.Row(1)});
    // The farm's name must not be put on the coordinates of the other row's site.
    EXPECT_EQ(s.Vm->NewLocationName().toStdString(), "");
    EXPECT_EQ(s.Vm->NewLocationLatitude().toStdString(), "-22.5");
    EXPECT_EQ(s.Vm->NewLocationLongitude().toStdString(), "17.1");
    EXPECT_EQ(s.Vm->NewLocationElevation().toStdString(), "1800");
    // Both rows still count as the target although just one supplied the values: 5 + 5 frames.
    EXPECT_EQ(s.Vm->NewLocationFor().toStdString(), "For the 2 selected rows (10 frames).");
}

// Follows one dialog through a held creation, a refusal by the service and a successful retry. The
// dialog and its text have to survive until a location really exists.
TEST(NewRecords, CreatingRunsOnceAndKeepsTheDialogUntilItEnds) {
    DialogSurface s;
    FrameSpec farAway;
    farAway.Lat = "-22.5";
    farAway.Lon = "17.1";
    farAway.Site = "Farm";
    s.Rebuild(Frames(farAway, 5));
    auto* row = s.Row(0);
    ASSERT_TRUE(row->CanCreate());
    // The location needs input from the user, so this opens the dialog with the site name from the
    // frames instead of sending a request.
    s.Vm->CreateRecords(row);
    ASSERT_TRUE(s.Vm->IsNewLocationVisible());
    EXPECT_EQ(s.Vm->NewLocationName().toStdString(), "Farm");

    // While held, the fake account keeps the call unanswered until ReleaseLocation(), which makes
    // the running state observable.
    s.Account.HoldLocations = true;
    auto* create = s.Vm->CreateNewLocationCommand();
    create->execute();
    // The request has to reach the account before the second press, or the count below would prove
    // nothing.
    ASSERT_TRUE(WaitFor([&] { return s.Account.HeldCalls() == 1; }));
    EXPECT_TRUE(s.Vm->IsCreatingLocation());
    // A second press and Cancel do nothing while the creation runs.
    create->execute();
    s.Vm->CancelNewLocationCommand()->execute();
    EXPECT_TRUE(s.Vm->IsNewLocationVisible());
    EXPECT_EQ(s.Account.LocationRequests.size(), 1u);

    // No location but an error text: the service's refusal.
    s.Account.ReleaseLocation({std::nullopt, QStringLiteral("Name already taken.")});
    // Both conditions are needed: the flag drives the dialog, and a command that is still running
    // would ignore the retry below.
    ASSERT_TRUE(WaitFor([&] { return !s.Vm->IsCreatingLocation() && !create->running(); }));
    EXPECT_TRUE(s.Vm->IsNewLocationVisible());
    EXPECT_TRUE(s.Vm->CancelNewLocationCommand()->canExecute());
    EXPECT_EQ(s.Vm->NewLocationError().toStdString(), "Name already taken.");

    // Holding must be switched off and a reply queued before the retry, so that it is answered
    // without a release.
    s.Account.HoldLocations = false;
    s.Account.LocationReplies = {{Site(5, "Farm", -22.5, 17.1), std::nullopt}};
    create->execute();
    ASSERT_TRUE(WaitFor([&] { return !s.Vm->IsNewLocationVisible(); }));
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Created location \"Farm\" and assigned it to 1 row.");
    ASSERT_TRUE(s.Row(0)->SelectedLocation());
    EXPECT_EQ(s.Row(0)->SelectedLocation()->Id, 5);
    // The refused attempt is in the list as well, so the last entry is the one that succeeded. No
    // altitude is typed in this test: farAway leaves Elev at FrameSpec's default, and the dialog
    // passes it on.
    const auto& sent = s.Account.LocationRequests.back();
    EXPECT_EQ(sent.Latitude, -22.5);
    EXPECT_EQ(sent.Altitude, 180);
}

// A lookup is held, the dialog is changed in the meantime, and then the answer arrives. It may
// fill the fields of the dialog that asked and must leave those of a later one untouched.
TEST(NewRecords, ALateLookupAnswersOnlyTheDialogItWasStartedFor) {
    struct Case { const char* name; bool cancel, reopen, filled; };
    // Reopening for another row without cancelling first is enough to drop the pending lookup.
    const Case cases[] = {
        {"same-dialog", false, false, true},
        {"cancelled", true, false, false},
        {"cancelled-and-reopened", true, true, false},
        {"reopened-for-another-row", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSurface s;
        FrameSpec noCoords;
        noCoords.Lat = noCoords.Lon = noCoords.Elev = "";
        noCoords.Site = "Grandma's farm";
        // A copy without coordinates but with its own target and site, so the frames form a second
        // row and any latitude that appears must come from the lookup.
        FrameSpec other = noCoords;
        other.Target = "M42";
        other.Site = "Club site";
        s.Rebuild(test::Concat({Frames(noCoords, 5), Frames(other, 5)}));
        ASSERT_EQ(s.Vm->Rows().size(), 2u);
        s.Vm->OpenNewLocation({s.Row(0)});
        s.Vm->SetNewLocationName(QStringLiteral("Windhoek"));
        s.Account.HoldLookups = true;
        auto* find = s.Vm->FindNewLocationCommand();
        find->execute();
        ASSERT_TRUE(WaitFor([&] { return s.Account.HeldCalls() == 1; }));
        EXPECT_TRUE(s.Vm->IsCreatingLocation());
        // Cancel comes before reopening, so the third case passes through a closed dialog while
        // the fourth goes straight from one row to the other.
        if (c.cancel) s.Vm->CancelNewLocationCommand()->execute();
        if (c.reopen) s.Vm->OpenNewLocation({s.Row(1)});
        if (!c.filled) {
            // The dialog the lookup was for is gone: the new one can look up at once.
            EXPECT_FALSE(s.Vm->IsCreatingLocation());
            EXPECT_TRUE(WaitFor([&] { return !find->running(); }));
        }
        // Taken after the cancel or reopen, because opening the dialog for another row replaces
        // the name. The comparison further down then isolates what the late answer does.
        const QString nameBefore = s.Vm->NewLocationName();
        PlaceFound windhoek;
        windhoek.Found = true;
        windhoek.Latitude = -22.56;
        windhoek.Longitude = 17.08;
        windhoek.DisplayName = QStringLiteral("Windhoek, Namibia");
        // The answer is delivered in every case, also when the dialog it was meant for is gone.
        s.Account.ReleaseLookup(windhoek);
        ASSERT_TRUE(WaitFor([&] { return !find->running(); }));
        // For a dropped lookup the command has already stopped, so the wait above returns at once.
        // Handling the queued events gives a late answer its chance to do harm before the fields
        // are checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(s.Vm->IsCreatingLocation());
        EXPECT_EQ(s.Vm->NewLocationName(), nameBefore);
        if (c.filled) {
            EXPECT_EQ(s.Vm->NewLocationLatitude().toStdString(), "-22.56");
            EXPECT_EQ(s.Vm->NewLocationFound().toStdString(), "Found: Windhoek, Namibia. Check it is the right place before you Create.");
        } else {
            // Neither row has coordinates, so an empty latitude shows that the late answer was not
            // applied.
            EXPECT_EQ(s.Vm->NewLocationLatitude().toStdString(), "");
            EXPECT_EQ(s.Vm->NewLocationFound().indexOf(QStringLiteral("Windhoek")), -1) << s.Vm->NewLocationFound().toStdString();
        }
        if (c.reopen) EXPECT_EQ(s.Vm->NewLocationName().toStdString(), "Club site");
    }
}

// A new location is assigned to the selected rows that lack one. Rows that already have a location
// keep it, and both the dialog and the status text must say so.
TEST(NewRecords, NewOverRowsOfSeveralSitesKeepsTheirOwnLocations) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.Account.EquipmentList = {Rig(10, "Esprit 100", "ASI2600MM", 550, 3.76)};
    s.ListsChanged();
    FrameSpec farm;
    farm.Target = "M42";
    farm.Site = "Farm";
    farm.Lat = "-22.5";
    farm.Lon = "17.1";
    FrameSpec home2 = test::At("M33", "2024-10-06T21:00:00");
    // Three rows: M31 and M33 on different nights at the default site, which matches Home, and M42
    // at the farm, which matches nothing. The farm's 6 frames make its row recognisable in the
    // dialog's text.
    s.Rebuild(test::Concat({Frames(test::At("M31", "2024-10-05T21:00:00"), 5), Frames(home2, 5), Frames(farm, 6)}));
    auto* m31 = s.RowOf("M31");
    auto* m33 = s.RowOf("M33");
    auto* m42 = s.RowOf("M42");
    // The rest of the test depends on this starting point: two rows with a location and one
    // without.
    ASSERT_TRUE(m31 && m33 && m42);
    ASSERT_TRUE(m31->SelectedLocation() && m33->SelectedLocation());
    ASSERT_FALSE(m42->SelectedLocation());

    // Home's rows first in the selection: the dialog still speaks of, and is filled from, the farm's row.
    s.Vm->SetSelection({m31, m42, m33});
    s.Vm->NewLocationForSelectionCommand()->execute();
    ASSERT_TRUE(s.Vm->IsNewLocationVisible());
    EXPECT_EQ(s.Vm->NewLocationFor().toStdString(),
              "For M42 (6 frames). Coordinates from the frames' headers. The other 2 selected rows already have a location and keep it.");
    EXPECT_EQ(s.Vm->NewLocationName().toStdString(), "Farm");
    EXPECT_EQ(s.Vm->NewLocationLatitude().toStdString(), "-22.5");
    s.Account.LocationReplies = {{Site(5, "Farm", -22.5, 17.1), std::nullopt}};
    auto f = s.Vm->CreateNewLocationAsync();
    ASSERT_TRUE(WaitFor([&f] { return f.isFinished(); }));
    // The rows are looked up again by target, so the checks do not depend on the earlier row
    // pointers still being valid.
    EXPECT_EQ(s.RowOf("M31")->SelectedLocation()->Id, 1);
    EXPECT_EQ(s.RowOf("M33")->SelectedLocation()->Id, 1);
    ASSERT_TRUE(s.RowOf("M42")->SelectedLocation());
    EXPECT_EQ(s.RowOf("M42")->SelectedLocation()->Id, 5);
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(),
              "Created location \"Farm\" and assigned it to 1 row. 2 selected rows kept their own location.");

    // Every selected row has a location: the new one is only added to the account.
    s.Vm->SetSelection({s.RowOf("M31"), s.RowOf("M42")});
    s.Vm->NewLocationForSelectionCommand()->execute();
    EXPECT_EQ(s.Vm->NewLocationFor().toStdString(),
              "The 2 selected rows already have a location and keep it; pick the new one on any row afterwards.");
    s.Vm->SetNewLocationName(QStringLiteral("Club site"));
    // A different id from the farm's 5, so an unwanted reassignment of either row would show.
    s.Account.LocationReplies = {{Site(6, "Club site", -22.6, 17.2), std::nullopt}};
    f = s.Vm->CreateNewLocationAsync();
    ASSERT_TRUE(WaitFor([&f] { return f.isFinished(); }));
    EXPECT_EQ(s.RowOf("M31")->SelectedLocation()->Id, 1);
    EXPECT_EQ(s.RowOf("M42")->SelectedLocation()->Id, 5);
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Created location \"Club site\". 2 selected rows kept their own location.");
}

// A location without coordinates is stored at 0, 0, which needs a deliberate repeat. The first
// press warns, and the confirmation holds for the name it was given for: pressing with Somewhere
// and then with Elsewhere sends nothing, and the second press with Elsewhere does.
TEST(NewRecords, PlaceholderNeedsASecondPressWithTheSameName) {
    DialogSurface s;
    s.Rebuild(Frames(FrameSpec{}, 5));
    s.Vm->OpenNewLocation({});
    s.Vm->SetNewLocationName(QStringLiteral("Somewhere"));
    s.Vm->SetNewLocationLatitude(QString());
    s.Vm->SetNewLocationLongitude(QString());
    s.Create();
    EXPECT_TRUE(s.Vm->NewLocationFound().startsWith(QStringLiteral("No coordinates yet.")));
    // Changing the name after the warning withdraws the confirmation, so the next press warns
    // again instead of creating.
    s.Vm->SetNewLocationName(QStringLiteral("Elsewhere"));
    s.Create();
    EXPECT_TRUE(s.Account.LocationRequests.empty());
    s.Account.LocationReplies = {{Site(6, "Elsewhere", 0, 0), std::nullopt}};
    s.Create();
    // Stops the test if nothing was sent, since the next line reads the first request.
    ASSERT_EQ(s.Account.LocationRequests.size(), 1u);
    EXPECT_EQ(s.Account.LocationRequests[0].Description, "Coordinates unknown (placeholder 0, 0) - set the real position on the website");
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(),
              "Created location \"Elsewhere\". Its coordinates are a 0, 0 placeholder - set the real ones on the website.");
}

TEST(NewRecords, EquipmentIsCreatedOnceAfterConfirmationAndNotDuplicated) {
    // A plain surface without the rig of DialogSurface, so that the row has a location but still
    // needs equipment.
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.ListsChanged();
    s.Rebuild(Frames(FrameSpec{}, 5));
    auto* row = s.Row(0);
    ASSERT_TRUE(row->NeedsEquipmentCreate());
    std::function<void()> confirmed;
    QString title;
    // Stores the action instead of running it, so the test can look at the state between the
    // question and the confirmation.
    s.Vm->AskToConfirm = [&](const QString& t, const QString&, std::function<void()> action) {
        title = t;
        confirmed = std::move(action);
    };
    s.Vm->CreateRecords(row);
    EXPECT_EQ(title.toStdString(), "Create this record in Quillmarch?");
    // Asking alone must not send anything.
    EXPECT_TRUE(s.Account.EquipmentRequests.empty());
    // The record the service returns is already in the account's list under its id.
    s.Account.EquipmentList = {Rig(30, "Esprit 100", "ASI2600MM", 550, 3.76)};
    s.Account.EquipmentReplies = {{Rig(30, "Esprit 100", "ASI2600MM", 550, 3.76), std::nullopt}};
    confirmed();
    // The creation runs on after confirmed() returns, so the row's equipment is what tells that it
    // has finished.
    ASSERT_TRUE(WaitFor([&] { return s.Row(0)->SelectedEquipment().has_value(); }));
    EXPECT_EQ(s.Account.EquipmentRequests.size(), 1u);
    // The returned record has id 30, like the one already listed, so it must not be added a second
    // time.
    EXPECT_EQ(s.Account.EquipmentList.size(), 1u);
    EXPECT_EQ(s.Row(0)->SelectedEquipment()->Id, 30);
    // The record is named after the row's own gear description, written with the default number
    // culture.
    EXPECT_EQ(s.Account.EquipmentRequests[0].Name.value_or(""), s.Row(0)->Group()->Gear.Describe(NumberCulture{}).toStdString());
    // With Home matched and the new rig assigned, nothing is left to settle for this row.
    EXPECT_TRUE(s.Row(0)->IsReady());
}

}  // namespace
}  // namespace qm

// The upload surface without a network: grouping into rows, matching to a scripted account,
// what survives a rebuild or a list reload, merges, and the rows' flags.
#include <gtest/gtest.h>

#include "tests/batching/UploadSurfaceSupport.h"

namespace qm {
namespace {

using namespace upload_test;

// Relies on the default gear of the frame spec, which is what EquipA matches.
FrameSpec RigA(const char* target, const char* date) { return At(target, date); }

// Changes the gear but not the site, so frames of both rigs match the same location and differ in
// their equipment record.
FrameSpec RigB(const char* target, const char* date) {
    FrameSpec s = RigA(target, date);
    s.Camera = "ASI533MC";
    s.Telescope = "RedCat 51";
    s.Focal = "250";
    s.Pixel = "3.76";
    return s;
}

// These two carry the telescope, camera, focal length and pixel size of rig A and rig B, so each
// rig has one clear match.
Equipment EquipA() { return Rig(10, "Esprit 100", "ASI2600MM", 550, 3.76); }
Equipment EquipB() { return Rig(11, "RedCat 51", "ASI533MC", 250, 3.76); }

// Two targets, two nights, two rigs: M31 on night one with rig A and night two with rig B, M42 on
// night two with rig A at a far site.
std::vector<FrameRowPtr> TwoTargetsTwoNightsTwoRigs() {
    // Only the site is changed. Its coordinates lie far beyond 50 km from the "Home" record, so
    // the group finds its equipment but no location. The group sizes 5, 6 and 7 differ so that a
    // test can tell the groups apart by frame count.
    FrameSpec far = RigA("M42", "2024-10-06T02:00:00");
    far.Site = "Hilltop";
    far.Lat = "40.0";
    far.Lon = "10.0";
    return Concat({Frames(RigA("M31", "2024-10-05T21:00:00"), 5), Frames(RigB("M31", "2024-10-06T22:00:00"), 6), Frames(far, 7)});
}

// Gives an empty optional when nothing is selected, so a test can compare a missing match with
// `std::nullopt` without dereferencing a null record.
std::optional<std::int64_t> LocationId(const BatchGroupRow* r) {
    return r->SelectedLocation() ? std::optional<std::int64_t>(r->SelectedLocation()->Id) : std::nullopt;
}
std::optional<std::int64_t> EquipmentId(const BatchGroupRow* r) {
    return r->SelectedEquipment() ? std::optional<std::int64_t>(r->SelectedEquipment()->Id) : std::nullopt;
}

TEST(UploadSurface, RebuildGroupsByTargetAndRigAndMatchesTheAccount) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40), Site(2, "Far away", 47.0, 14.0)};
    s.Account.EquipmentList = {EquipA(), EquipB()};
    // The lists are announced before the frames are grouped, so the rebuild already has records to
    // match the new rows against.
    s.ListsChanged();
    s.Rebuild(TwoTargetsTwoNightsTwoRigs());

    ASSERT_EQ(s.Vm->Rows().size(), 3u);
    EXPECT_EQ(s.Vm->Status().toStdString(), "3 groups from 18 light frames.");
    EXPECT_EQ(s.Row(2)->TargetLabel().toStdString(), "M42");
    struct Expect { const char* target; int frames; std::optional<std::int64_t> location, equipment; const char* flag; };
    // The M42 group was shot with rig A, so it still gets equipment 10; the missing location alone
    // keeps it from being ready.
    const Expect expected[] = {
        {"M31", 5, 1, 10, ""},
        {"M31", 6, 1, 11, ""},
        {"M42", 7, std::nullopt, 10, "no matching location - pick or create one"},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The two rigs of M31 share a start, so their order is open: find each by its size.
        const BatchGroupRow* r = nullptr;
        for (auto* row : s.Vm->Rows())
            if (row->FrameCount() == expected[i].frames) r = row;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->TargetLabel().toStdString(), expected[i].target);
        EXPECT_EQ(r->FrameCount(), expected[i].frames);
        EXPECT_EQ(LocationId(r), expected[i].location);
        EXPECT_EQ(EquipmentId(r), expected[i].equipment);
        EXPECT_EQ(r->Flag().toStdString(), expected[i].flag);
    }
    EXPECT_TRUE(s.Row(2)->CanCreate());
    EXPECT_EQ(s.Row(2)->DisplayStatus().toStdString(), "no matching location - pick or create one");
    // A row with a flag does not count as ready, so the M42 group is left out of both this count
    // and the button text.
    EXPECT_EQ(s.Vm->ReadyCount(), 2);
    EXPECT_EQ(s.Vm->UploadButtonText().toStdString(), "Upload 2 groups");
    EXPECT_EQ(s.Vm->Summary().toStdString(), "18 frames (0 rejected on Review), 2 of 3 groups ready");
}

// Runs one group of five frames against a different account in each case. The flag tells apart a
// match that stands, a match that waits for the user and no match at all.
TEST(UploadSurface, LocationAndEquipmentMatchingCases) {
    struct Case {
        const char* name;
        std::vector<Location> locations;
        std::vector<Equipment> equipment;
        FrameSpec frames;
        std::optional<std::int64_t> location, equipmentId;
        const char* flag;
    };
    FrameSpec base = RigA("M31", "2024-10-05T21:00:00");
    // Without coordinates the distance cannot be used and the site name has to decide. The
    // "Backyard" record is therefore placed at 10, 10, where a match by distance would be out of
    // the question.
    FrameSpec noCoords = base;
    noCoords.Lat = noCoords.Lon = "";
    // Telescope and camera agree with the frames but the focal length is 1000 instead of 550. The
    // conflict rules the record out even though both names fit.
    Equipment conflicting = Rig(20, "Esprit 100", "ASI2600MM", 1000, 3.76);
    Equipment twinA = Rig(21, "Esprit 100", "ASI2600MM", 550, 3.76);
    twinA.SensorWidth = 99;  // same score before the sensor, different record
    // The two equipment ties end differently. Records 10 and 22 describe identical gear, so the
    // first is taken without a question. Records 23 and 24 score the same but spell their gear
    // differently, so the first is taken and the user is asked to confirm it.
    const Case cases[] = {
        {"within-50-km", {Site(1, "Home", 48.25, 16.40)}, {EquipA()}, base, 1, 10, ""},
        {"beyond-50-km", {Site(2, "Far", 47.0, 14.0)}, {EquipA()}, base, std::nullopt, 10, "no matching location - pick or create one"},
        {"tie-takes-first-listed", {Site(3, "Near one", 48.21, 16.38), Site(4, "Near two", 48.19, 16.36)}, {EquipA()}, base, 3, 10, ""},
        {"no-coordinates-by-name", {Site(5, "Backyard", 10, 10)}, {EquipA()}, noCoords, 5, 10, ""},
        {"focal-length-conflict", {Site(1, "Home", 48.25, 16.40)}, {conflicting}, base, 1, std::nullopt,
         "no matching equipment - pick or create one"},
        {"two-records-tie", {Site(1, "Home", 48.25, 16.40)}, {EquipA(), Rig(22, "Esprit 100", "ASI2600MM", 550, 3.76)}, base, 1, 10, ""},
        {"different-records-tie", {Site(1, "Home", 48.25, 16.40)}, {Rig(23, "Esprit", "ASI2600", 550, 3.76), Rig(24, "Esprit 100 ED", "ASI 2600", 550, 3.76)},
         base, 1, 23, "auto-matched - please confirm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new surface per case, so that no choice or override from an earlier case can carry
        // over.
        Surface s;
        s.Account.LocationList = c.locations;
        s.Account.EquipmentList = c.equipment;
        s.ListsChanged();
        s.Rebuild(Frames(c.frames, 5));
        ASSERT_EQ(s.Vm->Rows().size(), 1u);
        EXPECT_EQ(LocationId(s.Row(0)), c.location);
        EXPECT_EQ(EquipmentId(s.Row(0)), c.equipmentId);
        EXPECT_EQ(s.Row(0)->Flag().toStdString(), c.flag);
    }
}

TEST(UploadSurface, ChoicesByHandSurviveRebuildAndListReload) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40), Site(2, "Remote", 30.0, 10.0)};
    s.Account.EquipmentList = {EquipA(), EquipB()};
    s.ListsChanged();
    const auto frames = TwoTargetsTwoNightsTwoRigs();
    s.Rebuild(frames);
    // A choice the automatic matching would never make.
    s.Row(0)->SetSelectedLocation(s.Account.LocationList[1]);
    // A second kind of choice on another row: the tick has to survive the rebuild just as the
    // location does.
    s.Row(1)->SetIsIncluded(false);

    s.Rebuild(frames);
    EXPECT_EQ(LocationId(s.Row(0)), 2);
    EXPECT_FALSE(s.Row(1)->IsIncluded());

    // Reloaded lists hold new record objects (one renamed): the choice is the same record by id.
    s.Account.LocationList = {Site(2, "Remote site", 30.0, 10.0), Site(1, "Home", 48.25, 16.40)};
    // The new list is in reverse order, so a choice kept by position would now point at the wrong
    // record.
    s.ListsChanged();
    EXPECT_EQ(LocationId(s.Row(0)), 2);
    // The index follows the record: id 2 was second in the old list and is first in this one.
    EXPECT_EQ(s.Row(0)->LocationIndex(), 0);

    // A record that left the account is dropped and matched again.
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.ListsChanged();
    // Record 2 no longer exists, so the choice by hand cannot be kept and matching by distance
    // finds "Home" again.
    EXPECT_EQ(LocationId(s.Row(0)), 1);

    // Signed out: lists cleared, rows keep what they had.
    s.Account.SignedIn = false;
    s.Account.LocationList.clear();
    // An empty list after signing out does not mean that the records were deleted. Unlike the step
    // before, the row must not drop its location.
    s.ListsChanged();
    EXPECT_EQ(LocationId(s.Row(0)), 1);
}

TEST(UploadSurface, FiledStatusCarriesOverOnlyForTheSameFrames) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.Account.EquipmentList = {EquipA()};
    s.ListsChanged();
    auto frames = Frames(RigA("M31", "2024-10-05T21:00:00"), 5);
    s.Rebuild(frames);
    // Sets the text a finished upload leaves behind, so the test needs no service.
    s.Row(0)->SetStatus(QStringLiteral("Uploaded 5 and filed on Quillmarch."));
    s.Rebuild(frames);
    EXPECT_EQ(s.Row(0)->Status().toStdString(), "Uploaded 5 and filed on Quillmarch.");

    // Same count, one frame swapped for another: the message no longer speaks of these frames.
    frames[4] = test::UploadFrame(RigA("M31", "2024-10-05T23:00:00"), 99);
    // The replacement has the same target and rig, so the group looks the same by name and by
    // count; only comparing the frames themselves shows the difference.
    s.Rebuild(frames);
    EXPECT_EQ(s.Row(0)->Status().toStdString(), "");
}

TEST(UploadSurface, SelectionFollowsRowsThroughARebuild) {
    Surface s;
    const auto frames = TwoTargetsTwoNightsTwoRigs();
    s.Rebuild(frames);
    s.Vm->SetSelection({s.Row(0), s.Row(2)});
    // The key is copied before the rebuild because it identifies the row afterwards, whether or
    // not the row object is still the same one.
    const QString keptKey = s.Row(0)->Key();
    // The M42 frames are gone (moved away): its row with them.
    s.Rebuild(std::vector<FrameRowPtr>(frames.begin(), frames.begin() + 11));
    ASSERT_EQ(s.Vm->Rows().size(), 2u);
    // Two rows were selected and one of them is gone, so the selection shrinks instead of holding
    // on to a row that no longer exists.
    ASSERT_EQ(s.Vm->SelectedRows().size(), 1u);
    EXPECT_EQ(s.Vm->SelectedRows()[0], s.Vm->RowByKey(keptKey));
    EXPECT_EQ(s.Vm->SelectionSummary().toStdString(), "1 row selected");
    // A merge needs at least two selected rows, and one is left.
    EXPECT_FALSE(s.Vm->MergeSelectedCommand()->canExecute());
}

TEST(UploadSurface, SmallGroupsStartUntickedAndTargetCorrectionsApply) {
    Surface s;
    // Set before the first rebuild, so the M42 group appears under the corrected name from the
    // start.
    s.Settings.TargetOverrides.Set("M42", "Orion Nebula");
    // Four and five frames lie on either side of the limit: the group of four starts unticked, the
    // group of five ticked.
    s.Rebuild(Concat({Frames(RigA("M31", "2024-10-05T21:00:00"), 4), Frames(RigA("M42", "2024-10-05T22:00:00"), 5)}));
    ASSERT_EQ(s.Vm->Rows().size(), 2u);
    auto* small = s.RowOf("M31");
    auto* corrected = s.RowOf("Orion Nebula");
    ASSERT_TRUE(small && corrected);
    EXPECT_FALSE(small->IsIncluded());
    // The name the frames were grouped under stays available beside the label, because corrections
    // are stored under it.
    EXPECT_EQ(corrected->SourceTarget.toStdString(), "M42");
    EXPECT_TRUE(corrected->IsIncluded());

    // A new correction is stored under the grouping's name and applies on the next rebuild.
    small->SetTargetLabel(QStringLiteral("  Andromeda  "));
    // The spaces around the typed name are trimmed before it is stored.
    ASSERT_NE(s.Settings.TargetOverrides.Find("M31"), nullptr);
    EXPECT_EQ(*s.Settings.TargetOverrides.Find("M31"), "Andromeda");
    // A label of nothing but spaces is ignored, so the earlier correction stays in place.
    small->SetTargetLabel(QStringLiteral("   "));
    EXPECT_EQ(small->TargetLabel().toStdString(), "Andromeda");
}

TEST(UploadSurface, MixedGearIsLiftedByAnEquipmentRecordPickedByHand) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.ListsChanged();  // no equipment records: nothing is matched
    // Same target and same site but different gear gives two rows, and the shared site is what
    // allows them to be merged.
    s.Rebuild(Concat({Frames(RigA("M31", "2024-10-05T21:00:00"), 5), Frames(RigB("M31", "2024-10-06T21:00:00"), 5)}));
    ASSERT_EQ(s.Vm->Rows().size(), 2u);
    s.Vm->SetSelection({s.Row(0), s.Row(1)});
    s.Vm->MergeSelected();
    ASSERT_EQ(s.Vm->Rows().size(), 1u);
    auto* merged = s.Row(0);
    // No single record describes both rigs, so the merged row is held back until the user decides.
    EXPECT_EQ(merged->Flag().toStdString(), "mixed gear - pick one equipment record");

    s.Account.EquipmentList = {EquipA()};
    s.ListsChanged();
    // Automatic matching never settles a mixed rig: the user must pick.
    EXPECT_EQ(merged->Flag().toStdString(), "mixed gear - pick one equipment record");
    // Index 0 is EquipA, the only record. It fits just half of the frames, but a pick by hand
    // settles the question for the whole row.
    merged->SetEquipmentIndex(0);
    EXPECT_EQ(merged->Flag().toStdString(), "");
    EXPECT_TRUE(merged->IsReady());

    // The pick survives a rescan (the merge is replayed under its key).
    s.Vm->Rebuild();
    ASSERT_EQ(s.Vm->Rows().size(), 1u);
    EXPECT_TRUE(s.Row(0)->IsReady()) << s.Row(0)->Flag().toStdString();
}

// Walks through the life of a merge: refused, accepted, merged once more, replayed by a rescan,
// and finally reduced to one of its members.
TEST(UploadSurface, MergesFollowGridOrderRefuseDifferentSitesAndSurviveRescans) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40), Site(2, "Remote", 30.0, 10.0)};
    s.Account.EquipmentList = {EquipA(), EquipB()};
    s.ListsChanged();
    FrameSpec m33 = RigA("M33", "2024-10-07T21:00:00");
    // Three rows of 5, 3 and 4 frames with the same rig and site, so location choices made by hand
    // are all that can stand in the way of a merge.
    const auto frames = Concat({Frames(RigA("M31", "2024-10-05T21:00:00"), 5), Frames(RigA("M32", "2024-10-06T21:00:00"), 3), Frames(m33, 4)});
    s.Rebuild(frames);
    ASSERT_EQ(s.Vm->Rows().size(), 3u);

    // Rows at different chosen sites: refused, nothing merged, nothing remembered.
    s.Row(2)->SetSelectedLocation(s.Account.LocationList[1]);
    // The last row is named first on purpose, so that selection order and grid order disagree.
    s.Vm->SetSelection({s.Row(2), s.Row(0)});
    s.Vm->MergeSelected();
    EXPECT_EQ(s.Vm->Rows().size(), 3u);
    EXPECT_TRUE(s.Vm->Merges().empty());
    EXPECT_NE(s.Vm->UploadStatus().indexOf(QStringLiteral("different locations")), -1) << s.Vm->UploadStatus().toStdString();

    // Same site: merged under the target of the row first in the grid, whatever the click order.
    s.Row(2)->SetSelectedLocation(s.Account.LocationList[0]);
    s.Vm->SetSelection({s.Row(2), s.Row(0)});
    s.Vm->MergeSelected();
    ASSERT_EQ(s.Vm->Rows().size(), 2u);
    EXPECT_EQ(s.Row(0)->TargetLabel().toStdString(), "M31");
    // The 5 frames of M31 and the 4 of M33; the M32 row in between is untouched.
    EXPECT_EQ(s.Row(0)->FrameCount(), 9);
    EXPECT_TRUE(s.Row(0)->IsIncluded());
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Merged 2 rows into \"M31\" (9 frames).");
    // The rows that were selected have been replaced by the merged one, so nothing stays selected.
    EXPECT_TRUE(s.Vm->SelectedRows().empty());

    // Merging the merge with the last row re-points the first merge; a rescan keeps one row.
    s.Vm->SetSelection({s.Row(0), s.Row(1)});
    s.Vm->MergeSelected();
    ASSERT_EQ(s.Vm->Rows().size(), 1u);
    s.Rebuild(frames);
    ASSERT_EQ(s.Vm->Rows().size(), 1u);
    // All 5, 3 and 4 frames are in one row again, so both merges were applied and no frame was
    // lost or counted twice.
    EXPECT_EQ(s.Row(0)->FrameCount(), 12);
    EXPECT_TRUE(s.Row(0)->Key().startsWith(QStringLiteral("merge:")));

    // Only one member still found: it comes back alone but under the merge key.
    s.Rebuild(Frames(RigA("M32", "2024-10-06T21:00:00"), 3));
    // Three frames alone would start unticked, which makes the tick checked below proof that the
    // row took over the state stored under the merge key.
    ASSERT_EQ(s.Vm->Rows().size(), 1u);
    EXPECT_TRUE(s.Row(0)->Key().startsWith(QStringLiteral("merge:")));
    EXPECT_TRUE(s.Row(0)->IsIncluded());  // the tick of the row with the same merge key
}

// The unsorted rows begin with M31 while the sorted grid begins with M33, so the merged name shows
// which of the two orders was used.
TEST(UploadSurface, AMergeOfASortedGridTakesTheTargetShownFirstAndKeepsIt) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.Account.EquipmentList = {EquipA()};
    s.ListsChanged();
    const auto frames = Concat({Frames(RigA("M31", "2024-10-05T21:00:00"), 5), Frames(RigA("M32", "2024-10-06T21:00:00"), 3),
                                Frames(RigA("M33", "2024-10-07T21:00:00"), 4)});
    s.Rebuild(frames);
    ASSERT_EQ(s.Vm->Rows().size(), 3u);
    // Target, twice: descending, so the grid shows M33, M32, M31.
    s.Vm->GridRows()->headerClicked(BatchGridView::Target);
    s.Vm->GridRows()->headerClicked(BatchGridView::Target);
    // Checks the sorting itself first, since the rest of the test means nothing if the grid does
    // not start with M33.
    ASSERT_EQ(qobject_cast<BatchGroupRow*>(s.Vm->GridRows()->rowAt(0))->TargetLabel().toStdString(), "M33");
    // M31 is listed first here, so taking the first selected row would give the wrong target.
    s.Vm->SetSelection({s.RowOf("M31"), s.RowOf("M33")});
    s.Vm->MergeSelected();
    ASSERT_EQ(s.Vm->Rows().size(), 2u);
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Merged 2 rows into \"M33\" (9 frames).");
    ASSERT_NE(s.RowOf("M33"), nullptr);
    EXPECT_EQ(s.RowOf("M33")->FrameCount(), 9);
    // A rescan merges the same groups again under the same target.
    s.Rebuild(frames);
    ASSERT_EQ(s.Vm->Rows().size(), 2u);
    ASSERT_NE(s.RowOf("M33"), nullptr);
    EXPECT_EQ(s.RowOf("M33")->FrameCount(), 9);
    // Without a stored target the replayed merge could fall back to M31, the first group by date.
    EXPECT_EQ(s.RowOf("M31"), nullptr);
}

TEST(UploadSurface, PickingTheAutoMatchedRecordShownConfirmsIt) {
    struct Case { const char* name; bool bulk; };
    for (const Case c : {Case{"in-the-row", false}, Case{"through-bulk-apply", true}}) {
        SCOPED_TRACE(c.name);
        Surface s;
        s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
        // Two records that score the same for the rig: the first is chosen, and must be confirmed.
        s.Account.EquipmentList = {Rig(23, "Esprit", "ASI2600", 550, 3.76), Rig(24, "Esprit 100 ED", "ASI 2600", 550, 3.76)};
        s.ListsChanged();
        s.Rebuild(Frames(RigA("M31", "2024-10-05T21:00:00"), 5));
        auto* row = s.Row(0);
        ASSERT_EQ(row->Flag().toStdString(), "auto-matched - please confirm");
        // The record to be picked is already the one shown, so picking it changes no value. It
        // still has to count as a confirmation, or the user could not accept the suggestion.
        ASSERT_EQ(row->EquipmentIndex(), 0);
        EXPECT_EQ(s.Vm->UploadButtonText().toStdString(), "Confirm the matches to upload");
        if (c.bulk) {
            // The bulk route needs a selection and a bulk record before its command can do
            // anything.
            s.Vm->SetSelection({row});
            s.Vm->SetBulkEquipmentIndex(0);
            s.Vm->ApplyBulkEquipmentCommand()->execute();
        } else {
            row->SetEquipmentIndex(0);
        }
        EXPECT_EQ(row->Flag().toStdString(), "");
        EXPECT_EQ(row->SelectedEquipment()->Id, 23);
        EXPECT_EQ(s.Vm->UploadButtonText().toStdString(), "Upload 1 group");
        // Not asked again after a rescan or a reload of the lists.
        s.Vm->Rebuild();
        EXPECT_TRUE(s.Row(0)->IsReady()) << s.Row(0)->Flag().toStdString();
        // The reload matches the rows again and the two records still tie, so the confirmation has
        // to be remembered for the row to stay ready.
        s.ListsChanged();
        EXPECT_TRUE(s.Row(0)->IsReady()) << s.Row(0)->Flag().toStdString();
    }
}

// Compares the two ways a project is found: a match by name is taken as it is, a match by position
// waits for the user.
TEST(UploadSurface, ProjectsMatchByNameOrPositionAndWaitForConfirmation) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.Account.EquipmentList = {EquipA()};
    Project andromeda = NamedProject(7, "Andromeda galaxy");
    andromeda.Ra = 10.68;
    andromeda.Dec = 41.27;
    // No project is called "M31", so that group can only be matched through the coordinates of the
    // first one.
    s.Account.ProjectList = {andromeda, NamedProject(8, "M42")};
    s.ListsChanged();
    s.Rebuild(Concat({Frames(RigA("M31", "2024-10-05T21:00:00"), 5), Frames(RigA("M42", "2024-10-05T22:00:00"), 5)}));
    // Found under the project's name, so the row shows the proposed target even before it is
    // confirmed.
    auto* byPosition = s.RowOf("Andromeda galaxy");
    auto* byName = s.RowOf("M42");
    ASSERT_TRUE(byPosition && byName);
    EXPECT_TRUE(byPosition->ProjectNeedsConfirm());
    // Compares the first 30 characters, up to the leading digit of the number in brackets, so the
    // exact value is left open.
    EXPECT_EQ(byPosition->Flag().left(30).toStdString(), "project matched by position (0");
    EXPECT_EQ(byName->DisplayStatus().toStdString(), "ready - into existing project");
    EXPECT_EQ(s.Vm->ConfirmProjectsText().toStdString(), "\u2713 Confirm 1 project match");
    // One group is ready; the one matched by position does not count until it is confirmed.
    EXPECT_EQ(s.Vm->UploadButtonText().toStdString(), "Upload 1 group");

    s.Vm->ConfirmAllProjects();
    EXPECT_TRUE(byPosition->IsReady());
    // Confirming stores the project's name as a correction for M31, the name the frames were
    // grouped under.
    ASSERT_NE(s.Settings.TargetOverrides.Find("M31"), nullptr);
    EXPECT_EQ(*s.Settings.TargetOverrides.Find("M31"), "Andromeda galaxy");
    EXPECT_EQ(s.Vm->ReadyCount(), 2);
}

TEST(UploadSurface, AnEmptyProjectBoxSaysWhyItIsEmpty) {
    struct Case {
        const char* name;
        bool signedIn;
        std::vector<Project> projects;
        std::optional<QString> error;
        const char* placeholder;
    };
    // "list-failed" and "no-projects" have the same empty list; the error alone tells a failed
    // load from an account without projects.
    const Case cases[] = {
        {"signed-out", false, {}, std::nullopt, "sign in to see projects"},
        {"list-failed", true, {}, QStringLiteral("The server returned 500 InternalServerError."), "project list could not be loaded"},
        {"no-projects", true, {}, std::nullopt, "no projects in your account"},
        {"projects", true, {NamedProject(8, "M42")}, std::nullopt, "pick a project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s;
        s.Account.SignedIn = c.signedIn;
        s.Account.ProjectList = c.projects;
        s.Account.ProjectListError = c.error;
        // No frames are loaded, so the text has to follow from the account's state alone.
        s.ListsChanged();
        EXPECT_EQ(s.Vm->ProjectPlaceholder().toStdString(), c.placeholder);
    }
}

TEST(UploadSurface, BulkBarAppliesToTheSelectedRowsOnly) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40), Site(2, "Remote", 30.0, 10.0)};
    s.Account.EquipmentList = {EquipA(), EquipB()};
    s.ListsChanged();
    s.Rebuild(TwoTargetsTwoNightsTwoRigs());
    // Nothing is selected and no location has been chosen; the next steps supply one after the
    // other to show that the command needs both.
    EXPECT_FALSE(s.Vm->ApplyBulkLocationCommand()->canExecute());
    s.Vm->SetSelection({s.Row(1), s.Row(2)});
    EXPECT_FALSE(s.Vm->ApplyBulkLocationCommand()->canExecute());  // no bulk location yet
    s.Vm->SetBulkLocationIndex(1);
    ASSERT_TRUE(s.Vm->ApplyBulkLocationCommand()->canExecute());
    s.Vm->ApplyBulkLocationCommand()->execute();
    // The row outside the selection keeps its automatic match. Of the selected two, one had
    // location 1 replaced and the other had no location before.
    EXPECT_EQ(LocationId(s.Row(0)), 1);
    EXPECT_EQ(LocationId(s.Row(1)), 2);
    EXPECT_EQ(LocationId(s.Row(2)), 2);
    s.Vm->UntickSelectedCommand()->execute();
    // All three rows have a location by now, so unticking the two selected ones leaves one ready.
    // The selection outlived the bulk apply.
    EXPECT_EQ(s.Vm->ReadyCount(), 1);
    s.Vm->IncludeNoneCommand()->execute();
    // Clearing every tick goes beyond the selection: row 0 was not selected and is unticked too.
    EXPECT_EQ(s.Vm->UploadButtonText().toStdString(), "Upload 0 groups");
    EXPECT_FALSE(s.Vm->UploadReadyCommand()->canExecute());
}

TEST(UploadSurface, ALargeScanIsGroupedOnAWorkerAndTheLatestRebuildWins) {
    Surface s;
    s.Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
    s.Account.EquipmentList = {EquipA()};
    s.ListsChanged();
    std::vector<FrameRowPtr> many;
    // Five targets of 500 frames each give 2500 frames and five groups.
    for (int t = 0; t < 5; ++t) {
        const std::string target = "NGC " + std::to_string(100 + t);
        auto part = Frames(RigA(target.c_str(), "2024-10-05T21:00:00"), 500);
        many.insert(many.end(), part.begin(), part.end());
    }
    // Guards the premise: with a higher limit the frames would be grouped at once and the worker
    // would not be tested.
    ASSERT_GT(many.size(), BatchViewModel::kGroupAtOnce);
    s.Vm->SetFrames(many);
    s.Vm->Rebuild();
    // The call returns while the grouping is still going on, which leaves room for the second
    // rebuild to overtake it.
    EXPECT_TRUE(s.Vm->IsRebuilding());
    // A smaller rebuild started before the worker is done is the one that stays.
    s.Rebuild(Frames(RigA("M31", "2024-10-05T21:00:00"), 5));
    // The small rebuild also ends the waiting state, although the worker it replaced may still be
    // running.
    EXPECT_FALSE(s.Vm->IsRebuilding());
    ASSERT_EQ(s.Vm->Rows().size(), 1u);
    s.Vm->SetFrames(many);
    s.Vm->Rebuild();
    // The same large scan again, this time left to finish, to show that a dropped result does not
    // block later ones.
    ASSERT_TRUE(test::WaitFor([&] { return !s.Vm->IsRebuilding(); }));
    ASSERT_EQ(s.Vm->Rows().size(), 5u);
    EXPECT_EQ(s.Vm->Status().toStdString(), "5 groups from 2500 light frames.");
    EXPECT_EQ(s.Vm->ReadyCount(), 5);
    // The stale worker result of the first large rebuild never replaced these rows.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(s.Vm->Rows().size(), 5u);
}

}  // namespace
}  // namespace qm

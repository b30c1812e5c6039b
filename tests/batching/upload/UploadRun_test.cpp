// Uploading ready rows against a scripted account: what a reply must say before frames count as
// sent, partial failures by index, staging that has not added up, rows changed mid-run, the run's
// final line, and a surface torn down while polls run.
#include <gtest/gtest.h>

#include <map>

#include "tests/batching/UploadSurfaceSupport.h"

namespace qm {
namespace {

using namespace upload_test;

// A signed-in surface with one ready row per target, five frames each.
struct ReadySurface : Surface {
    // Sets up the account before the rows: one site and one rig, so that each group can be matched
    // to both and become ready without a choice by the user. Five frames per target also keep a
    // group from counting as small.
    explicit ReadySurface(std::initializer_list<const char*> targets) {
        Account.LocationList = {Site(1, "Home", 48.25, 16.40)};
        Account.EquipmentList = {Rig(10, "Esprit 100", "ASI2600MM", 550, 3.76)};
        ListsChanged();
        std::vector<FrameRowPtr> all;
        int hour = 20;
        for (const char* t : targets) {
            // Each target starts an hour after the one before, from 20:00, so the date texts stay
            // valid for at most four targets.
            auto f = Frames(At(t, ("2024-10-05T" + std::to_string(hour++) + ":00:00").c_str()), 5);
            all.insert(all.end(), f.begin(), f.end());
        }
        Rebuild(all);
        // Polls follow each other after a millisecond of real time, but the 30-minute limit is
        // measured on the injected clock. The lambda holds this object's address, so the surface
        // must stay where it was built.
        Vm->SetPollTiming(std::chrono::milliseconds(1), std::chrono::minutes(30), [this] { return now; });
    }
    // This clock moves only when a test moves it. A test whose staging never settles has to
    // advance it from the staging callback, or the run would not reach its time limit.
    std::chrono::system_clock::time_point now{std::chrono::hours(1000)};
    // Counts marks on the frames themselves, so it shows what a later run would skip and not what
    // the status text claims.
    int Synced(const BatchGroupRow* r) const {
        int n = 0;
        for (const auto& f : r->Group()->Frames) n += f->IsSynced() ? 1 : 0;
        return n;
    }
    // Runs the upload to its end (every poll included).
    void Upload() {
        // A fatal assertion leaves only this function, so after a timeout the calling test goes on
        // and its own checks fail as well.
        auto done = Vm->UploadReadyAsync();
        ASSERT_TRUE(WaitFor([&done] { return done.isFinished(); }));
    }
};

// Total is passed apart from the counts, so a test can describe staging that has not yet seen all
// the frames, such as 3 of 3 when 5 were sent.
StagingProgressResponse Progress(std::int64_t total, std::int64_t completed, std::int64_t failed, std::int64_t pending = 0) {
    StagingProgressResponse s;
    s.Success = true;
    s.Total = total;
    s.Counts = std::map<std::string, std::int64_t>{{"completed", completed}, {"failed", failed}, {"pending", pending}};
    return s;
}

// A frame may be marked as sent only when the reply makes clear that this very frame was kept; a
// doubtful frame stays unmarked so that the next run sends it again. Each case checks the marks,
// the row's text and colour, and the run's final line against one scripted reply, then uploads
// once more to see what is resent.
TEST(UploadRun, FramesCountAsSentOnlyForWhatTheReplyAcceptedAndTheRowAndTheRunTellOneStory) {
    // Five received, of which two were refused, named by their zero-based places 1 and 3. Only the
    // first carries a reason, and that reason is the one shown. Several replies below are copies
    // of this one with a single part changed.
    BulkUploadResponse partial;
    partial.Success = true;
    partial.Received = 5;
    partial.Failed = 2;
    partial.Failures = std::vector<BulkUploadFailure>{{1, "bad", "Bad exposure time"}, {3, "bad", std::nullopt}};
    BulkUploadResponse partialWithBatch = partial;
    partialWithBatch.BatchId = "b1";
    // The failure count stays at 2 but nothing says which frames they were, so not even the three
    // good ones can be marked.
    BulkUploadResponse failedNoIndex = partial;
    failedNoIndex.Failures.reset();
    BulkUploadResponse refused;
    refused.Success = false;
    refused.Error = "Quota exceeded";
    // Received below what was sent, with nothing to tell the kept records apart.
    BulkUploadResponse shortCount = Accepted(2).Value.value();
    // One frame is refused by index, but only 4 of 5 arrived. The fifth is missing without a name,
    // so knowing the refused one doesn't help and no frame is marked.
    BulkUploadResponse shortWithFailure = partial;
    shortWithFailure.Received = 4;
    shortWithFailure.Failed = 1;
    shortWithFailure.Failures = std::vector<BulkUploadFailure>{{2, "bad", std::nullopt}};
    // The reply reports success, yet all five frames are refused by index, so the row and the run
    // must both treat it as a failure.
    BulkUploadResponse allRefused = partial;
    allRefused.Failed = 5;
    allRefused.Failures = std::vector<BulkUploadFailure>{{0, "bad", "Bad exposure time"}, {1, "bad", {}}, {2, "bad", {}}, {3, "bad", {}}, {4, "bad", {}}};
    // The refusal text comes from the service and is shown to the user, so the value after
    // "token=" must be masked. Only its length, 11 characters, may appear.
    BulkUploadResponse leaky = partial;
    leaky.Failures = std::vector<BulkUploadFailure>{{1, "bad", "refused, token=SECRET12345"}, {3, "bad", std::nullopt}};
    struct Case {
        const char* name;
        ServiceReply<BulkUploadResponse> reply;
        std::vector<bool> synced;
        const char* row;
        bool error;
        const char* line;  // the run's final line
    };
    // byIndex is what remains when places 1 and 3 are taken out: frames 0, 2 and 4.
    const std::vector<bool> none(5, false), all(5, true), byIndex{true, false, true, false, true};
    // The row and the final line are worded apart but must agree. Parser errors are swapped for a
    // plain sentence, and a reason without a full stop gets one where it ends a longer line.
    // "Filed" appears only in the cases with a batch id, because without one there is nothing to
    // poll.
    const Case cases[] = {
        {"unreadable-2xx-body", {std::nullopt, std::nullopt}, none, "Quillmarch sent no readable reply; nothing was marked as uploaded.", true,
         "Upload failed for 1 group: Quillmarch sent no readable reply; nothing was marked as uploaded."},
        {"error-text", {std::nullopt, QStringLiteral("Quillmarch answered 502 BadGateway.")}, none, "Quillmarch answered 502 BadGateway.", true,
         "Upload failed for 1 group: Quillmarch answered 502 BadGateway."},
        {"raw-parser-text", {std::nullopt, QStringLiteral("The server's reply to the upload could not be read: [json.exception.parse_error.101] "
                                                          "parse error at line 1, column 1: syntax error while parsing value")},
         none, "The service's reply could not be read.", true, "Upload failed for 1 group: The service's reply could not be read."},
        {"success-false", {refused, std::nullopt}, none, "Quota exceeded", true, "Upload failed for 1 group: Quota exceeded."},
        {"partial-by-index", {partial, std::nullopt}, byIndex, "Uploaded 5 frames (2 failed). Bad exposure time.", true,
         "Uploaded 1 group, filing not confirmed yet (check the website); 1 had frames that failed at upload: Bad exposure time."},
        {"partial-by-index-then-filed", {partialWithBatch, std::nullopt}, byIndex,
         "Uploaded 3 and filed on Quillmarch. 2 failed at upload: Bad exposure time.", true,
         "Uploaded 1 group and filed on Quillmarch; 1 had frames that failed at upload: Bad exposure time."},
        {"failed-without-indexes", {failedNoIndex, std::nullopt}, none,
         "Uploaded 5 frames (2 failed); Quillmarch did not say which, so none is marked as uploaded.", true,
         "1 group was not marked as uploaded: Quillmarch did not say which frames it kept."},
        {"received-below-sent", {shortCount, std::nullopt}, none,
         "Quillmarch received only 2 of 5 frames and did not say which; none is marked as uploaded.", true,
         "1 group was not marked as uploaded: Quillmarch did not say which frames it kept."},
        {"received-minus-failed-below-sent", {shortWithFailure, std::nullopt}, none,
         "Quillmarch received only 4 of 5 frames (1 failed) and did not say which; none is marked as uploaded.", true,
         "1 group was not marked as uploaded: Quillmarch did not say which frames it kept."},
        {"every-frame-refused-by-index", {allRefused, std::nullopt}, none, "Quillmarch refused all 5 frames: Bad exposure time.", true,
         "Upload failed for 1 group: Quillmarch refused all 5 frames: Bad exposure time."},
        {"a-secret-in-a-refusal", {leaky, std::nullopt}, byIndex, "Uploaded 5 frames (2 failed). refused, token=<11 chars>.", true,
         "Uploaded 1 group, filing not confirmed yet (check the website); 1 had frames that failed at upload: refused, token=<11 chars>."},
        {"all-accepted", Accepted(5), all, "Uploaded 5 frames.", false, "Uploaded 1 group, filing not confirmed yet (check the website)."},
        {"all-accepted-then-filed", Accepted(5, "b1"), all, "Uploaded 5 and filed on Quillmarch.", false,
         "Uploaded 1 group and filed on Quillmarch."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh surface for each case, since marks left on the frames would change what the next
        // upload sends.
        ReadySurface s{"M31"};
        s.Account.UploadReplies = {c.reply};
        // Staging files whatever the upload accepted.
        s.Account.Staging = [&s](const QString&) {
            // Counts the marks at the moment of the poll, so the frames must be marked before
            // polling starts. In the partial case with a batch this gives 3 of 3, hence "Uploaded
            // 3 and filed".
            const auto accepted = static_cast<std::int64_t>(s.Synced(s.Row(0)));
            return ServiceReply<StagingProgressResponse>{Progress(accepted, accepted, 0), std::nullopt};
        };
        s.Upload();
        auto* row = s.Row(0);
        EXPECT_EQ(row->Status().toStdString(), c.row);
        EXPECT_EQ(row->StatusIsError(), c.error) << "failures are drawn in the error colour, notes are not";
        EXPECT_EQ(s.Vm->UploadStatus().toStdString(), c.line);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(row->Group()->Frames[static_cast<std::size_t>(i)]->IsSynced(), c.synced[static_cast<std::size_t>(i)]) << i;
        // A second run sends exactly what is still missing.
        s.Account.UploadReplies = {Accepted(5)};
        s.Upload();
        // The frames left unmarked by the first reply: 2 after a partial one, 5 after a refusal.
        const auto expected = std::count(c.synced.begin(), c.synced.end(), false);
        if (expected == 0) {
            // With all five marked, the second run has nothing to send and must not call the
            // service at all.
            EXPECT_EQ(s.Account.Uploads.size(), 1u);
        } else {
            ASSERT_EQ(s.Account.Uploads.size(), 2u);
            // A larger number would mean that frames already accepted were sent twice.
            EXPECT_EQ(static_cast<long>(s.Account.Uploads[1].Records.size()), expected);
        }
    }
}

// What the user set on the row must reach the service: the target typed there replaces the name
// from the header, and the ids are those of the site and rig that ReadySurface put on the account.
TEST(UploadRun, TheRecordsCarryTheRowsTargetAndIds) {
    ReadySurface s{"M31"};
    s.Account.LabelText = QStringLiteral("first light, backyard");
    s.Row(0)->SetTargetLabel(QStringLiteral("Andromeda"));
    s.Account.UploadReplies = {Accepted(5)};
    s.Upload();
    ASSERT_EQ(s.Account.Uploads.size(), 1u);
    const auto& up = s.Account.Uploads[0];
    EXPECT_EQ(up.LocationId, 1);
    EXPECT_EQ(up.EquipmentId, 10);
    ASSERT_EQ(up.Records.size(), 5u);
    const auto& rec = up.Records[0];
    // These parts are optional, so they are checked together before the lines below dereference
    // them.
    ASSERT_TRUE(rec.AcquisitionMetaDataRecord && rec.ImageMetaDataRecord && rec.Labels);
    EXPECT_EQ(rec.AcquisitionMetaDataRecord->TargetName, "Andromeda");
    EXPECT_EQ(rec.AcquisitionMetaDataRecord->CameraName, "ASI2600MM");
    // Compared to the minute only; 20:00 is the start that ReadySurface gives to its first target.
    EXPECT_EQ(rec.ImageMetaDataRecord->ExposureStartUTC.value_or("").substr(0, 16), "2024-10-05T20:00");
    // The comma in the account's label text separates two labels.
    EXPECT_EQ(rec.Labels->size(), 2u);
}

// Polling ends when completed and failed together reach the 5 frames sent, not when they match the
// total of the reply. So 0 of 0 and 3 of 3 both keep it going until the time limit.
TEST(UploadRun, StagingEndsOnlyWhenTheCountsAddUp) {
    struct Case {
        const char* name;
        std::vector<StagingProgressResponse> replies;  // the last one repeats
        int synced;
        const char* statusStart;
    };
    // Staging gives numbers but no names. When 2 of 5 fail nobody can tell which, so all marks
    // stay and the user is sent to the website. When all 5 fail there is no doubt, so the marks
    // are taken back and a new upload can send them again.
    const Case cases[] = {
        {"filed", {Progress(0, 0, 0), Progress(5, 3, 0, 2), Progress(5, 5, 0)}, 5, "Uploaded 5 and filed on Quillmarch."},
        {"never-adds-up", {Progress(0, 0, 0)}, 5, "Uploaded 5 - Quillmarch has filed 0 of 0. (staging still running after 30 minutes)"},
        {"short-count", {Progress(3, 3, 0)}, 5, "Uploaded 5 - Quillmarch has filed 3 of 3. (staging still running after 30 minutes)"},
        {"some-failed", {Progress(5, 3, 2)}, 5, "Uploaded 5 - Quillmarch has filed 3 of 5, 2 failed. Check the 2 unfiled frames on the website."},
        {"all-failed", {Progress(5, 0, 5)}, 0, "Uploaded 5 - Quillmarch has filed 0 of 5, 5 failed. Upload again to retry the failed frames."},
        {"one-failed", {Progress(5, 4, 1)}, 5, "Uploaded 5 - Quillmarch has filed 4 of 5, 1 failed. Check the 1 unfiled frame on the website."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadySurface s{"M31"};
        s.Account.UploadReplies = {Accepted(5, "batch/7")};
        std::size_t polls = 0;
        s.Account.Staging = [&](const QString& id) {
            // The slash in the id is there on purpose: the account must be handed the id exactly
            // as the upload reply gave it.
            EXPECT_EQ(id.toStdString(), "batch/7");
            // Each poll moves the injected clock on by a minute, so the deadline comes after 30.
            s.now += std::chrono::minutes(1);
            // Moves through the scripted replies and then stays on the last one, so a case that
            // never settles can be polled any number of times.
            const auto& r = c.replies[std::min(polls++, c.replies.size() - 1)];
            return ServiceReply<StagingProgressResponse>{r, std::nullopt};
        };
        s.Upload();
        EXPECT_EQ(s.Synced(s.Row(0)), c.synced);
        EXPECT_EQ(s.Row(0)->Status().toStdString(), c.statusStart);
        // No poll may outlive the run, whether it ended by the counts or by the time limit.
        EXPECT_EQ(s.Vm->PollsRunning(), 0);
    }
}

TEST(UploadRun, AStagingLimitUnderAMinuteIsToldInSeconds) {
    ReadySurface s{"M31"};
    // Replaces the 30-minute limit of ReadySurface and must come before the upload starts.
    s.Vm->SetPollTiming(std::chrono::milliseconds(1), std::chrono::seconds(45), [&s] { return s.now; });
    s.Account.UploadReplies = {Accepted(5, "b1")};
    s.Account.Staging = [&s](const QString&) {
        // Ten seconds per poll: the fourth leaves the clock at 40 and the fifth at 50, past the
        // limit of 45. The five pending frames make sure that only the limit can end the polling.
        s.now += std::chrono::seconds(10);
        return ServiceReply<StagingProgressResponse>{Progress(5, 0, 0, 5), std::nullopt};
    };
    s.Upload();
    EXPECT_EQ(s.Row(0)->Status().toStdString(), "Uploaded 5 - Quillmarch has filed 0 of 5. (staging still running after 45 seconds)");
}

// Two groups run side by side, and the final line has to tell apart filed, not confirmed and not
// fileable. M31 is mostly the plain success, so the wording of the line depends on M42.
TEST(UploadRun, FiledOnlyWhereStagingConfirmedIt) {
    // Two of five are refused at upload, so staging has only three to file. Progress(3, 3, 0) is
    // therefore complete for this batch, though it would not be for five.
    BulkUploadResponse partial = Accepted(5, "b1").Value.value();
    partial.Failed = 2;
    partial.Failures = std::vector<BulkUploadFailure>{{1, "bad", "Bad exposure time"}, {3, "bad", std::nullopt}};
    using Staged = ServiceReply<StagingProgressResponse>;
    const Staged filed{Progress(5, 5, 0), std::nullopt};
    struct Case {
        const char* name;
        std::vector<ServiceReply<BulkUploadResponse>> replies;  // M31's, then M42's
        std::map<std::string, Staged> staging;                 // by batch id; a missing one never settles
        const char* m31;
        const char* m42;
        bool m42Error;
        const char* line;
    };
    // A failed poll or a passed time limit leaves the upload itself standing: the group still
    // counts as uploaded and only its filing is open. Of the two, only the failed poll is drawn as
    // an error. Unfiled frames lead to different advice: check the website when some failed,
    // upload again when the whole batch did.
    const Case cases[] = {
        {"both-filed", {Accepted(5, "b1"), Accepted(5, "b2")}, {{"b1", filed}, {"b2", filed}},
         "Uploaded 5 and filed on Quillmarch.", "Uploaded 5 and filed on Quillmarch.", false, "Uploaded 2 groups and filed on Quillmarch."},
        {"no-batch-id", {Accepted(5, "b1"), Accepted(5)}, {{"b1", filed}},
         "Uploaded 5 and filed on Quillmarch.", "Uploaded 5 frames.", false,
         "Uploaded 2 groups; filing of 1 not confirmed yet (check the website)."},
        {"staging-500", {Accepted(5, "b1"), Accepted(5, "b2")},
         {{"b1", {std::nullopt, QStringLiteral("Quillmarch answered 500 Internal Server Error.")}},
          {"b2", {std::nullopt, QStringLiteral("Could not read staging progress: [json.exception.parse_error.101] parse error")}}},
         "Uploaded 5 frames. (staging poll failed: Quillmarch answered 500 Internal Server Error.)",
         "Uploaded 5 frames. (staging poll failed: The service's reply could not be read.)", true,
         "Uploaded 2 groups, filing not confirmed yet (check the website)."},
        {"past-deadline", {Accepted(5, "b1"), Accepted(5, "b2")}, {{"b1", filed}},
         "Uploaded 5 and filed on Quillmarch.",
         "Uploaded 5 - Quillmarch has filed 0 of 5. (staging still running after 30 minutes)", false,
         "Uploaded 2 groups; filing of 1 not confirmed yet (check the website)."},
        {"some-frames-unfiled", {Accepted(5, "b1"), Accepted(5, "b2")}, {{"b1", filed}, {"b2", {Progress(5, 3, 2), std::nullopt}}},
         "Uploaded 5 and filed on Quillmarch.",
         "Uploaded 5 - Quillmarch has filed 3 of 5, 2 failed. Check the 2 unfiled frames on the website.", true,
         "Uploaded 2 groups; 1 had frames Quillmarch could not file - check the unfiled frames on the website."},
        {"whole-batch-unfiled", {Accepted(5, "b1"), Accepted(5, "b2")}, {{"b1", filed}, {"b2", {Progress(5, 0, 5), std::nullopt}}},
         "Uploaded 5 and filed on Quillmarch.",
         "Uploaded 5 - Quillmarch has filed 0 of 5, 5 failed. Upload again to retry the failed frames.", true,
         "Uploaded 2 groups; 1 had frames Quillmarch could not file - upload again to retry them."},
        {"refused-at-upload-then-filed", {{partial, std::nullopt}, Accepted(5, "b2")}, {{"b1", {Progress(3, 3, 0), std::nullopt}}, {"b2", filed}},
         "Uploaded 3 and filed on Quillmarch. 2 failed at upload: Bad exposure time.", "Uploaded 5 and filed on Quillmarch.", false,
         "Uploaded 2 groups and filed on Quillmarch; 1 had frames that failed at upload: Bad exposure time."},
        {"not-marked-beside-filed", {Accepted(5, "b1"), Accepted(2)}, {{"b1", filed}},
         "Uploaded 5 and filed on Quillmarch.",
         "Quillmarch received only 2 of 5 frames and did not say which; none is marked as uploaded.", true,
         "Uploaded 1 group and filed on Quillmarch. 1 group was not marked as uploaded: Quillmarch did not say which frames it kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadySurface s{"M31", "M42"};
        s.Account.UploadReplies = {c.replies.begin(), c.replies.end()};
        s.Account.Staging = [&](const QString& id) {
            // Both groups share this clock, so polls for either one bring the limit nearer. A
            // batch that is already filed is not polled again, so it can't be hurt by the other's
            // waiting.
            s.now += std::chrono::minutes(1);
            const auto it = c.staging.find(id.toStdString());
            // A batch the case doesn't list stays at 5 pending, which never adds up and so runs
            // into the time limit.
            return it != c.staging.end() ? it->second : Staged{Progress(5, 0, 0, 5), std::nullopt};
        };
        s.Upload();
        auto* m31 = s.RowOf("M31");
        auto* m42 = s.RowOf("M42");
        // RowOf may find no row, so both pointers are checked before they are used.
        ASSERT_TRUE(m31 && m42);
        EXPECT_EQ(m31->Status().toStdString(), c.m31);
        EXPECT_EQ(m42->Status().toStdString(), c.m42);
        EXPECT_EQ(m42->StatusIsError(), c.m42Error);
        EXPECT_EQ(s.Vm->UploadStatus().toStdString(), c.line);
    }
}

// A group that fails must not stop the ones after it: in the second case the third reply is still
// used and two groups are filed. When several fail, the line gives the number but only the first
// reason.
TEST(UploadRun, TheFinalLineCountsSuccessesAndFailures) {
    struct Case { const char* name; std::vector<ServiceReply<BulkUploadResponse>> replies; const char* line; };
    const Case cases[] = {
        {"all-filed", {Accepted(5, "b1"), Accepted(5, "b2"), Accepted(5, "b3")}, "Uploaded 3 groups and filed on Quillmarch."},
        {"one-failed", {Accepted(5, "b1"), {std::nullopt, QStringLiteral("Network down.")}, Accepted(5, "b3")},
         "Uploaded 2 groups and filed on Quillmarch. 1 group failed: Network down."},
        {"all-failed", {{std::nullopt, QStringLiteral("Network down.")}, {std::nullopt, QStringLiteral("Timed out.")}, {std::nullopt, std::nullopt}},
         "Upload failed for 3 groups: Network down."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadySurface s{"M31", "M42", "M45"};
        // Each case scripts one reply per group, so with fewer than three ready rows the replies
        // would fall to the wrong groups.
        ASSERT_EQ(s.Vm->ReadyCount(), 3);
        s.Account.UploadReplies = {c.replies.begin(), c.replies.end()};
        s.Account.Staging = [](const QString&) { return ServiceReply<StagingProgressResponse>{Progress(5, 5, 0), std::nullopt}; };
        s.Upload();
        EXPECT_EQ(s.Vm->UploadStatus().toStdString(), c.line);
        // The flag must be cleared after failures too, or the surface would stay locked as if a
        // run were still going.
        EXPECT_FALSE(s.Vm->IsUploading());
    }
}

// Ready rows are checked again just before each one is sent, not only when the run starts, so a
// change made while an earlier upload is under way still counts.
TEST(UploadRun, ARowUntickedOrUnassignedDuringTheRunIsNotSent) {
    ReadySurface s{"M31", "M42", "M45"};
    s.Account.HoldUploads = true;
    auto done = s.Vm->UploadReadyAsync();
    // Three rows are ready but only one call is held: groups are sent one after the other. That
    // leaves rows 1 and 2 still to come when they are changed below.
    ASSERT_TRUE(WaitFor([&] { return s.Account.HeldCalls() == 1; }));
    EXPECT_TRUE(s.Vm->IsUploading());
    // A rescan would swap the rows under the running upload, so the command is off until the run
    // ends.
    EXPECT_FALSE(s.Vm->RescanCommand()->canExecute());
    s.Row(1)->SetIsIncluded(false);
    // An index of -1 means no site is chosen, so the row is no longer ready although it is still
    // ticked.
    s.Row(2)->SetLocationIndex(-1);
    // This reply has no batch id, so no polling follows and the final line must call the filing
    // not confirmed.
    s.Account.ReleaseUpload(Accepted(5));
    ASSERT_TRUE(WaitFor([&done] { return done.isFinished(); }));
    EXPECT_EQ(s.Account.Uploads.size(), 1u);
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Uploaded 1 group, filing not confirmed yet (check the website).");
    EXPECT_TRUE(s.Vm->RescanCommand()->canExecute());
}

TEST(UploadRun, PollsFollowTheirRowThroughARebuild) {
    ReadySurface s{"M31"};
    s.Account.UploadReplies = {Accepted(5, "b1")};
    bool filed = false;
    s.Account.Staging = [&](const QString&) {
        return ServiceReply<StagingProgressResponse>{filed ? Progress(5, 5, 0) : Progress(5, 0, 0, 5), std::nullopt};
    };
    auto done = s.Vm->UploadReadyAsync();
    // Two polls show that polling is really under way, so the rebuild happens in the middle of it
    // and not before it starts.
    ASSERT_TRUE(WaitFor([&] { return s.Account.StagingPolls.size() >= 2; }));
    // A rescan replaces the row object; the poll writes to the row now shown for its group.
    s.Vm->Rebuild();
    // Set only after the rebuild, so the final status can't have been written to the old row.
    filed = true;
    ASSERT_TRUE(WaitFor([&done] { return done.isFinished(); }));
    // Asks for the row again: a pointer taken before the rebuild would refer to a row that has
    // been replaced.
    EXPECT_EQ(s.Row(0)->Status().toStdString(), "Uploaded 5 and filed on Quillmarch.");
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Uploaded 1 group and filed on Quillmarch.");
}

TEST(UploadRun, ClosingTheSurfaceStopsItsPolls) {
    ReadySurface s{"M31"};
    s.Account.UploadReplies = {Accepted(5, "b1")};
    // The reply never settles and the clock stands still, so nothing but closing the surface can
    // end these polls.
    s.Account.Staging = [](const QString&) { return ServiceReply<StagingProgressResponse>{Progress(5, 0, 0, 5), std::nullopt}; };
    auto done = s.Vm->UploadReadyAsync();
    ASSERT_TRUE(WaitFor([&] { return s.Account.StagingPolls.size() >= 2; }));
    // Destroying the view model has to finish its future at once; otherwise whoever waits on the
    // upload would wait for good.
    s.Vm.reset();
    EXPECT_TRUE(done.isFinished());
    // Counted after the surface is gone, so a poll made while it was closing is not held against
    // it.
    const auto polls = s.Account.StagingPolls.size();
    // Give any stray timer a chance to fire: none may reach the account.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(s.Account.StagingPolls.size(), polls);
}

// An upload that can't start must still finish and say why. The first run is signed in with no row
// ticked; the second has its rows ticked again but is signed out.
TEST(UploadRun, NothingReadyAndSignedOutSayWhy) {
    ReadySurface s{"M31"};
    s.Vm->IncludeNone();
    s.Upload();
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Nothing ready to upload.");
    s.Vm->IncludeAll();
    s.Account.SignedIn = false;
    s.Upload();
    EXPECT_EQ(s.Vm->UploadStatus().toStdString(), "Sign in to Quillmarch first.");
    // Neither attempt may reach the service, not even with an empty batch.
    EXPECT_TRUE(s.Account.Uploads.empty());
}

}  // namespace
}  // namespace qm

/*
 * Gives upload tests frame rows built in memory, an account that answers from scripts, and a batch
 * view model wired to both. A test creates a Surface, fills the lists and reply queues of its
 * Account, passes rows from Frames or UploadFrame to Rebuild, and then checks the view model's
 * rows and the calls the account recorded. Replies normally arrive as finished futures; with a
 * Hold flag set, the call stays open until the matching Release method answers it. Constructing a
 * Surface also sets up the Qt application.
 */
#pragma once
// Shared by the upload surface tests: light frames with the header cards the grouping, matching
// and upload records read; an account whose lists and service replies a test scripts; and a Qt
// application with a scratch home, so a saved target correction never touches the user's files.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QtCore/qfuture.h>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batching/BatchViewModel.h"
#include "tests/batching/UploadTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/EventLoop.h"

namespace qm::test {

// Creates the application on the first call and returns the same one afterwards. The argument
// variables are static because QCoreApplication keeps a reference to argc and uses argv for its
// whole life.
inline QCoreApplication& UploadApp() {
    static int argc = 1;
    static char name[] = "quillmarch-upload-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        // Removed when the test program ends.
        static TempDir scratch;
        TempDir* home = &scratch;
        // The variables must be set before the application exists and before anything looks up a
        // settings path, or the real home directory could be picked up.
        qputenv("HOME", home->Path().string().c_str());
        qputenv("XDG_CONFIG_HOME", (*home / "config").string().c_str());
        qputenv("XDG_DATA_HOME", (*home / "data").string().c_str());
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

// Values are header texts, not numbers, so a test can also supply malformed ones. An empty string
// leaves the card out of the header.
struct FrameSpec {
    std::string Target = "M31";
    std::string Date = "2024-10-05T21:00:00";
    std::string Camera = "ASI2600MM";
    std::string Telescope = "Esprit 100";
    std::string Focal = "550";
    std::string Pixel = "3.76";
    std::string Site = "Backyard";
    std::string Lat = "48.2";
    std::string Lon = "16.37";
    std::string Elev = "180";
    std::string Ra = "10.6847";
    std::string Dec = "41.269";
    std::string Path;  // default: /data/<target>/<n>.fits
};

// Builds a row that already counts as measured, with fixed star figures and a good verdict, so no
// file is opened. `n` goes into the generated path alone.
inline FrameRowPtr UploadFrame(const FrameSpec& s, int n = 0) {
    auto r = std::make_shared<FrameResult>();
    // The generated path holds camera, date and number, for example
    // /data/M31/ASI2600MM_2024-10-05T21:00:00_0.fits, so two rigs on one target get different
    // paths.
    r->Path = s.Path.empty() ? "/data/" + s.Target + "/" + s.Camera + "_" + s.Date + "_" + std::to_string(n) + ".fits" : s.Path;
    r->Measured = true;
    r->NStars = 120;
    r->MedianHfr = 2.1;
    r->ImageType = "Light";
    r->Object = s.Target;
    r->Verdict = "good";
    HeaderCards h;
    // Skipping empty values makes a missing card differ from a card that is present but blank.
    auto put = [&h](const char* k, const std::string& v) {
        if (!v.empty()) h[k] = v;
    };
    put("OBJECT", s.Target);
    put("DATE-OBS", s.Date);
    put("INSTRUME", s.Camera);
    put("TELESCOP", s.Telescope);
    put("FOCALLEN", s.Focal);
    put("XPIXSZ", s.Pixel);
    put("OBSERVAT", s.Site);
    put("SITELAT", s.Lat);
    put("SITELONG", s.Lon);
    put("SITEELEV", s.Elev);
    put("RA", s.Ra);
    put("DEC", s.Dec);
    put("EXPTIME", "300");
    put("IMAGETYP", "Light");
    put("NAXIS1", "6248");
    put("NAXIS2", "4176");
    r->DateObs = s.Date;
    r->Header = Frozen<HeaderCards>(std::move(h));
    // UTC keeps the row's times independent of the machine's time zone.
    return std::make_shared<FrameRow>(r, TimeZone::Utc());
}

// The default frame of `target` taken at `date`.
inline FrameSpec At(const char* target, const char* date) {
    FrameSpec s;
    s.Target = target;
    s.Date = date;
    return s;
}

// The rows differ in path only and share one date. When the spec sets its own Path, they share
// that as well.
inline std::vector<FrameRowPtr> Frames(const FrameSpec& s, int count) {
    std::vector<FrameRowPtr> rows;
    for (int i = 0; i < count; ++i) rows.push_back(UploadFrame(s, i));
    return rows;
}

inline Equipment Rig(std::int64_t id, const char* telescope, const char* camera, double focal, double pixel) {
    Equipment e;
    e.Id = id;
    e.Telescope = telescope;
    e.Camera = camera;
    e.FocalLength = focal;
    e.PixelSize = pixel;
    return e;
}

inline Project NamedProject(std::int64_t id, const char* name) {
    Project p;
    p.Id = id;
    p.Name = name;
    return p;
}

// An account in memory: lists the test sets, and service calls answered from scripted replies
// (a call without a script left fails with an error text). Records every call.
class ScriptedAccount : public UploadAccount {
public:
    bool SignedIn = true;
    std::vector<Location> LocationList;
    std::vector<Equipment> EquipmentList;
    std::vector<Project> ProjectList;
    std::optional<QString> ProjectListError;
    QString LabelText;

    // Replies are used up from the front, one for each call that is not held.
    std::deque<ServiceReply<Location>> LocationReplies;
    std::deque<ServiceReply<Equipment>> EquipmentReplies;
    std::deque<ServiceReply<BulkUploadResponse>> UploadReplies;
    // A function rather than a queue, as progress can be polled many times; it can answer by batch
    // or change its answer between polls.
    std::function<ServiceReply<StagingProgressResponse>(const QString& batchId)> Staging;
    // Unlike the reply queues, running out here is no error: the lookup then returns a default
    // PlaceFound.
    std::deque<PlaceFound> Places;

    std::vector<CreateLocationRequest> LocationRequests;
    std::vector<CreateEquipmentRequest> EquipmentRequests;
    struct Upload {
        std::vector<NinaUploadRequest> Records;
        std::int64_t LocationId = 0, EquipmentId = 0;
    };
    std::vector<Upload> Uploads;
    std::vector<QString> StagingPolls;
    std::vector<QString> Lookups;

    bool IsSignedIn() const override { return SignedIn; }
    std::vector<Location> Locations() const override { return LocationList; }
    std::vector<Equipment> Equipments() const override { return EquipmentList; }
    std::vector<Project> Projects() const override { return ProjectList; }
    std::optional<QString> ProjectsError() const override { return ProjectListError; }
    QString Labels() const override { return LabelText; }
    // The new entry goes into the same list that Locations() returns, so later reads include it.
    void AddLocation(const Location& l) override { LocationList.push_back(l); }
    void AddEquipment(const Equipment& e) override { EquipmentList.push_back(e); }

    QFuture<ServiceReply<Location>> CreateLocation(const CreateLocationRequest& r) override {
        // Recorded before the reply is chosen, so held and failed calls show up in the list too.
        LocationRequests.push_back(r);
        // Holding wins over the script: a held call takes no entry from LocationReplies.
        if (HoldLocations) return Held(heldLocations_);
        return Next(LocationReplies);
    }
    QFuture<ServiceReply<Equipment>> CreateEquipment(const CreateEquipmentRequest& r) override {
        EquipmentRequests.push_back(r);
        return Next(EquipmentReplies);
    }
    QFuture<ServiceReply<BulkUploadResponse>> UploadBulk(const std::vector<NinaUploadRequest>& records, std::int64_t l,
                                                         std::int64_t e) override {
        Uploads.push_back({records, l, e});
        if (HoldUploads) return Held(heldUploads_);
        return Next(UploadReplies);
    }
    QFuture<ServiceReply<StagingProgressResponse>> GetStagingProgress(const QString& batchId) override {
        StagingPolls.push_back(batchId);
        if (!Staging) return QtFuture::makeReadyFuture(ServiceReply<StagingProgressResponse>{std::nullopt, QStringLiteral("no script")});
        return QtFuture::makeReadyFuture(Staging(batchId));
    }
    QFuture<PlaceFound> FindPlace(const QString& q) override {
        Lookups.push_back(q);
        if (HoldLookups) {
            auto held = std::make_shared<QPromise<PlaceFound>>();
            // The promise is kept in the queue because destroying an unfinished QPromise cancels
            // its future, and the caller would see a cancelled call instead of a slow one.
            held->start();
            heldLookups_.push_back(held);
            return held->future();
        }
        PlaceFound p;
        if (!Places.empty()) {
            p = Places.front();
            Places.pop_front();
        }
        return QtFuture::makeReadyFuture(p);
    }

    // Held calls stay unanswered until the test releases them, oldest first.
    bool HoldLocations = false;
    bool HoldUploads = false;
    bool HoldLookups = false;  // a slow place lookup
    int HeldCalls() const { return static_cast<int>(heldLocations_.size() + heldUploads_.size() + heldLookups_.size()); }
    // Does nothing when no lookup is waiting, so a test that must have one should check
    // HeldCalls() first.
    void ReleaseLookup(PlaceFound place) {
        if (heldLookups_.empty()) return;
        auto p = heldLookups_.front();
        // Taken off the queue before finishing, because finish() can run continuations at once,
        // and one of them may start another held lookup.
        heldLookups_.pop_front();
        p->addResult(std::move(place));
        p->finish();
    }
    void ReleaseLocation(ServiceReply<Location> reply) { Release(heldLocations_, std::move(reply)); }
    void ReleaseUpload(ServiceReply<BulkUploadResponse> reply) { Release(heldUploads_, std::move(reply)); }

private:
    // QPromise can be moved but not copied; the shared pointer lets the queue and the releasing
    // code both hold it.
    template <class T>
    using Pending = std::deque<std::shared_ptr<QPromise<ServiceReply<T>>>>;
    Pending<Location> heldLocations_;
    Pending<BulkUploadResponse> heldUploads_;
    std::deque<std::shared_ptr<QPromise<PlaceFound>>> heldLookups_;

    template <class T>
    static QFuture<ServiceReply<T>> Held(Pending<T>& held) {
        auto p = std::make_shared<QPromise<ServiceReply<T>>>();
        p->start();
        held.push_back(p);
        return p->future();
    }
    // Answers the oldest waiting call, in the same order of steps as ReleaseLookup: unqueue, add
    // the result, finish.
    template <class T>
    static void Release(Pending<T>& held, ServiceReply<T> reply) {
        if (held.empty()) return;
        auto p = held.front();
        held.pop_front();
        p->addResult(std::move(reply));
        p->finish();
    }

    // An empty queue gives a reply without a value and with an error text, so an unexpected call
    // ends as a failed request instead of hanging the test.
    template <class T>
    static QFuture<ServiceReply<T>> Next(std::deque<ServiceReply<T>>& replies) {
        if (replies.empty()) return QtFuture::makeReadyFuture(ServiceReply<T>{std::nullopt, QStringLiteral("no scripted reply")});
        auto r = replies.front();
        replies.pop_front();
        return QtFuture::makeReadyFuture(r);
    }
};

// A surface with its own settings and a scripted account.
struct Surface {
    // Vm is declared last so that it is destroyed first, while the Settings and Account it was
    // given still exist. A Surface must stay where it was built, since Vm receives the address of
    // Account.
    AppSettings Settings;
    ScriptedAccount Account;
    std::unique_ptr<BatchViewModel> Vm;

    Surface() {
        UploadApp();
        Vm = std::make_unique<BatchViewModel>(nullptr, Settings);
        Vm->SetAccount(&Account);
    }
    void Rebuild(std::vector<FrameRowPtr> frames) {
        Vm->SetFrames(std::move(frames));
        Vm->Rebuild();
    }
    // The lists were reloaded by the sign-in panel.
    void ListsChanged() { Vm->OnListsChanged(); }
    // The bounds-checked at() throws for an index past the end, and for a negative one too, as the
    // cast turns it into a huge number.
    BatchGroupRow* Row(int i) const { return Vm->Rows().at(static_cast<std::size_t>(i)); }
    // Returns the first row with this label, or null when there is none, so callers need to check
    // before using it.
    BatchGroupRow* RowOf(const char* target) const {
        for (auto* r : Vm->Rows())
            if (r->TargetLabel() == QString::fromUtf8(target)) return r;
        return nullptr;
    }
};

// A reply that accepted `received` records, filed under `batchId` when one is given.
inline ServiceReply<BulkUploadResponse> Accepted(int received, const char* batchId = nullptr) {
    // Without a batch id the field keeps its default, which gives a test an upload that has no
    // filing to follow.
    BulkUploadResponse r;
    r.Success = true;
    r.Received = received;
    if (batchId) r.BatchId = batchId;
    return {r, std::nullopt};
}

// Keeps the order of the parts and copies pointers only, so the result refers to the same rows as
// its parts.
inline std::vector<FrameRowPtr> Concat(std::initializer_list<std::vector<FrameRowPtr>> parts) {
    std::vector<FrameRowPtr> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace qm::test

// The names the upload surface's tests use.
namespace qm::upload_test {
using test::Accepted;
using test::At;
using test::Concat;
using test::FrameSpec;
using test::Frames;
using test::NamedProject;
using test::Rig;
using test::Site;
using test::Surface;
using test::WaitFor;
}  // namespace qm::upload_test

#include <gtest/gtest.h>

#include "sync/PlaceLookup.h"
#include "sync/SyncStore.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using namespace sync_test;

struct LookupRig : SyncLogDir {
    explicit LookupRig(FakeService::Handler h) : svc(std::move(h)), lookup(nullptr, svc.BaseUrl()) {}
    FakeService svc;
    PlaceLookup lookup;
};

FakeReply Hits(const QByteArray& body) { return Json(200, body); }

TEST(PlaceLookup, TheQueryIsTrimmedEscapedAndSentWithItsOwnUserAgent) {
    LookupRig rig([](const RecordedRequest&) { return Hits(R"([{"lat":"48.85","lon":"2.35","display_name":"Paris, France","importance":0.9}])"); });
    const auto r = Await(rig.lookup.FindAsync("  Saint-Denis, Île  "));
    EXPECT_EQ(r, (PlaceResult{true, 48.85, 2.35, QString("Paris, France")}));
    ASSERT_EQ(rig.svc.Count(), 1u);
    const RecordedRequest& q = rig.svc.Requests()[0];
    EXPECT_EQ(q.Target, "/search?format=jsonv2&limit=1&featureType=settlement&q=Saint-Denis%2C%20%C3%8Ele");
    EXPECT_TRUE(q.Header("User-Agent").startsWith("QuillmarchApp/0.1 (+"));
    EXPECT_FALSE(q.Has("Authorization"));
    EXPECT_FALSE(q.Has("X-Client-Id"));

    EXPECT_EQ(Await(rig.lookup.FindAsync("   ")), PlaceResult{});
    EXPECT_EQ(rig.svc.Count(), 1u) << "a blank query sends nothing";
}

TEST(PlaceLookup, OnlyFiniteCoordinatesInRangeAreFound) {
    struct Case {
        const char* name;
        QByteArray body;
        PlaceResult expected;
    };
    const Case cases[] = {
        {"exponent", R"([{"lat":"1.5e1","lon":" -7 ","display_name":"X"}])", {true, 15, -7, QString("X")}},
        {"no-display-name", R"([{"lat":"10","lon":"20"}])", {true, 10, 20, QString("")}},
        {"edges", R"([{"lat":"-90","lon":"180"}])", {true, -90, 180, QString("")}},
        {"decimal-comma", R"([{"lat":"48,85","lon":"2,35"}])", {}},
        {"nan", R"([{"lat":"nan","lon":"2"}])", {}},
        {"infinity", R"([{"lat":"1","lon":"inf"}])", {}},
        {"latitude-beyond-90", R"([{"lat":"90.5","lon":"0"}])", {}},
        {"longitude-beyond-180", R"([{"lat":"0","lon":"-180.01"}])", {}},
        {"empty-array", "[]", {}},
        {"null", "null", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupRig rig([&](const RecordedRequest&) { return Hits(c.body); });
        EXPECT_EQ(Await(rig.lookup.FindAsync("somewhere")), c.expected);
        EXPECT_EQ(rig.Log(), "") << "not finding a place is not a failure";
    }
}

TEST(PlaceLookup, FailuresAreLoggedWithTheQueryAsGiven) {
    struct Case {
        const char* name;
        FakeReply reply;
    };
    const Case cases[] = {
        {"forbidden", FakeReply{403, "no", "text/plain", {}, false}},
        {"not-json", Hits("<html>")},
        {"number-instead-of-text", Hits(R"([{"lat":48.85,"lon":"2"}])")},
        {"too-slow", FakeReply{200, "", "", {}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupRig rig([&](const RecordedRequest&) { return c.reply; });
        rig.lookup.Client()->SetTimeout(300ms);
        EXPECT_EQ(Await(rig.lookup.FindAsync(" Town ")), PlaceResult{});
        EXPECT_NE(rig.Log().find("  place lookup for ' Town ' failed: "), std::string::npos) << rig.Log();
    }
}

}  // namespace
}  // namespace qm

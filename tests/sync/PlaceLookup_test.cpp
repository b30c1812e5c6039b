#include <gtest/gtest.h>

#include <QTcpServer>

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
    EXPECT_EQ(r, (PlaceResult{true, 48.85, 2.35, QString("Paris, France"), std::nullopt}));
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
        {"exponent", R"([{"lat":"1.5e1","lon":" -7 ","display_name":"X"}])", {true, 15, -7, QString("X"), std::nullopt}},
        {"no-display-name", R"([{"lat":"10","lon":"20"}])", {true, 10, 20, QString(""), std::nullopt}},
        {"edges", R"([{"lat":"-90","lon":"180"}])", {true, -90, 180, QString(""), std::nullopt}},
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

TEST(PlaceLookup, FailuresAreLoggedWithTheQueryAsGivenAndToldApartFromNotFound) {
    const QString unusable =
        "The place lookup failed: the search service's reply could not be used. Enter the coordinates, or try again later.";
    struct Case {
        const char* name;
        FakeReply reply;
        QString error;
    };
    const Case cases[] = {
        {"forbidden", FakeReply{403, "no", "text/plain", {}, false}, unusable},
        {"not-json", Hits("<html>"), unusable},
        {"number-instead-of-text", Hits(R"([{"lat":48.85,"lon":"2"}])"), unusable},
        {"too-large", Hits("[" + QByteArray(PlaceLookup::MaxReplyBytes, ' ') + "]"), unusable},
        {"too-slow", FakeReply{200, "", "", {}, true},
         "The place lookup timed out: the search service did not answer in time. Enter the coordinates, or try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupRig rig([&](const RecordedRequest&) { return c.reply; });
        rig.lookup.Client()->SetTimeout(300ms);
        PlaceResult failed;
        failed.Error = c.error;
        EXPECT_EQ(Await(rig.lookup.FindAsync(" Town ")), failed);
        EXPECT_NE(rig.Log().find("  place lookup for ' Town ' failed: "), std::string::npos) << rig.Log();
    }

    // Offline: nothing listens at the address.
    SyncLogDir logDir;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    PlaceLookup offline(nullptr, QStringLiteral("http://127.0.0.1:%1").arg(port));
    const PlaceResult r = Await(offline.FindAsync("Windhoek"));
    EXPECT_FALSE(r.Found);
    EXPECT_EQ(r.Error, "The place lookup could not reach the search service - check the connection, or enter the coordinates.");
    EXPECT_NE(logDir.Log().find("place lookup for 'Windhoek' failed: "), std::string::npos) << logDir.Log();
}

}  // namespace
}  // namespace qm

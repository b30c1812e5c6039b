// The new-location dialog's Find through the real sign-in panel and place lookup when the search
// service cannot be reached: the user is told the lookup did not happen, not that the place does
// not exist.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "sync/PublishViewModel.h"
#include "tests/batching/UploadSurfaceSupport.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

TEST(PlaceLookupOffline, FindSaysTheSearchServiceWasNotReached) {
    test::UploadApp();
    test::SyncLogDir logDir;
    // A port nothing listens on any more.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    test::FakeService svc([](const test::RecordedRequest& r) {
        if (r.Target == "/api/auth/validate") return test::Json(200, R"({"username":"ada"})");
        return test::Json(200, R"({"success":true,"locations":[],"equipments":[],"projects":[]})");
    });
    PublishViewModel::Options o;
    o.SettingsDirectory = logDir.dir.Path().string();
    o.BaseUrlOverride = svc.BaseUrl().toStdString();
    o.PlaceSearchBase = QStringLiteral("http://127.0.0.1:%1").arg(port);
    PublishViewModel publish(o, nullptr);
    publish.SetApiTokenInput(QStringLiteral("pasted-token"));
    test::Await(publish.UseTokenAsync());
    ASSERT_TRUE(publish.IsSignedIn()) << publish.AccountStatus().toStdString();

    AppSettings settings;
    BatchViewModel batch(&publish, settings);
    batch.OpenNewLocation({});
    ASSERT_TRUE(batch.IsNewLocationVisible());
    batch.SetNewLocationName(QStringLiteral("Windhoek"));
    EXPECT_FALSE(test::Await(batch.LookUpAsync()));
    EXPECT_EQ(batch.NewLocationFound().toStdString(),
              "The place lookup could not reach the search service - check the connection, or enter the coordinates.");
    EXPECT_TRUE(batch.NewLocationLatitude().isEmpty());
    EXPECT_NE(logDir.Log().find("place lookup for 'Windhoek' failed: "), std::string::npos) << logDir.Log();
}

}  // namespace
}  // namespace qm

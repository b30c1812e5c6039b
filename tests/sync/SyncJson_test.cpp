/*
 * Pins the JSON text that Write produces for upload and service requests, and the reply bodies
 * that Read accepts or refuses. Short requests are compared as whole strings, which fixes key
 * order; long records are searched for fragments. A refusal arrives as json::JsonError, which the
 * table-driven loops turn into a flag so that good and bad bodies share one path. The last test
 * goes on from parsing to the values computed from parsed fields, such as display names and
 * staging counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sync/SyncJson.h"

namespace qm {
namespace {

using sync_json::Read;
using sync_json::Write;

// An unset record is written as null rather than left out, so a default request still carries its
// five keys. A record that is set but untouched writes its own keys with null values, and an empty
// label list gives [] where an unset one gives null.
TEST(UploadRecordJson, WritesEveryKeyInOrderWithNulls) {
    EXPECT_EQ(Write(NinaUploadRequest()),
              R"({"imageMetaDataRecord":null,"acquisitionMetaDataRecord":null,"weatherRecord":null,"Checksum":null,"labels":null})");

    NinaUploadRequest r;
    r.ImageMetaDataRecord = ImageMetaDataRecord();
    r.AcquisitionMetaDataRecord = AcquisitionMetaDataRecord();
    r.WeatherRecord = WeatherRecord();
    r.Labels = std::vector<std::optional<std::string>>{};
    const std::string empty = Write(r);
    EXPECT_NE(empty.find(R"("weatherRecord":{"CloudCover":null,"DewPoint":null,"Humidity":null,"Pressure":null,)"
                         R"("SkyBrightness":null,"SkyQuality":null,"SkyTemperature":null,"StarFWHM":null,)"
                         R"("Temperature":null,"WindDirection":null,"WindGust":null,"WindSpeed":null})"),
              std::string::npos)
        << empty;
    EXPECT_NE(empty.find(R"("labels":[])"), std::string::npos);
    auto keys = [](const std::string& s, const std::string& record) {
        // Counting the parsed members catches a dropped or added key without spelling out the 25
        // and 14 names.
        auto parsed = json::ParseStrict(s);
        return parsed[record].size();
    };
    EXPECT_EQ(keys(empty, "imageMetaDataRecord"), 25u);
    EXPECT_EQ(keys(empty, "acquisitionMetaDataRecord"), 14u);
}

TEST(UploadRecordJson, NumbersTextsAndLabels) {
    NinaUploadRequest r;
    ImageMetaDataRecord image;
    image.FilePath = "/data/a\nb \"q\".fits";
    // An upload record tolerates NaN and writes it as a quoted string, unlike the service requests
    // further down, where a non-finite number throws.
    image.HFR = std::nan("");
    image.Duration = 300;
    image.Gain = 0;
    image.FWHM = "2.35";
    r.ImageMetaDataRecord = image;
    r.Checksum = "abc";
    r.Labels = std::vector<std::optional<std::string>>{std::string("a"), std::nullopt};
    const std::string text = Write(r);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one record, one line";
    EXPECT_NE(text.find(R"("FilePath":"/data/a\nb \u0022q\u0022.fits")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Duration":300,)"), std::string::npos);
    // A zero that was set stays 0 and is not confused with an unset value, which would be null.
    EXPECT_NE(text.find(R"("Gain":0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("HFR":"NaN")"), std::string::npos);
    EXPECT_NE(text.find(R"("FWHM":"2.35")"), std::string::npos);
    EXPECT_NE(text.find(R"("Checksum":"abc","labels":["a",null]})"), std::string::npos);
}

TEST(ServiceRequestJson, OmissionsNullsAndNonFiniteRefusals) {
    CreateEquipmentRequest e;
    e.TelescopeFocalLength = 500;
    e.PixelSize = 3.76;
    // The unset name and sensor width are left out here, while the empty telescope and camera are
    // still written as empty strings.
    EXPECT_EQ(Write(e), R"({"telescope":"","camera":"","telescopeFocalLength":500,"pixelSize":3.76})");
    e.Name = "Rig";
    e.SensorWidth = 23.5;
    EXPECT_EQ(Write(e), R"({"name":"Rig","telescope":"","camera":"","telescopeFocalLength":500,"pixelSize":3.76,"sensorWidth":23.5})");

    // installId follows the other convention: when unset it is written as null, not omitted.
    EXPECT_EQ(Write(TokenExchangeRequest()), R"({"token":"","deviceName":"Quillmarch app","installId":null})");

    CreateLocationRequest l;
    l.Latitude = std::nan("");
    EXPECT_THROW(Write(l), json::JsonError);
    e.PixelSize = INFINITY;
    EXPECT_THROW(Write(e), json::JsonError);
}

TEST(ServiceReplyJson, ReadsStrictlyByMemberType) {
    struct Case { const char* name; const char* body; bool ok; };
    // The first body passes although createdAt is a number in one place and an object in another.
    // A latitude may be the string "NaN", but neither null nor a number in quotes, and an id must
    // be a whole number.
    const Case locations[] = {
        {"extra-keys", R"({"success":true,"createdAt":1,"locations":[{"id":3,"name":"Home","createdAt":{"x":[1]}}]})", true},
        {"latitude-null", R"({"locations":[{"latitude":null}]})", false},
        {"latitude-nan", R"({"locations":[{"latitude":"NaN"}]})", true},
        {"latitude-text", R"({"locations":[{"latitude":"51.5"}]})", false},
        {"id-fraction", R"({"locations":[{"id":12.5}]})", false},
        {"id-text", R"({"locations":[{"id":"12"}]})", false},
        {"trailing-comma", R"({"success":true,})", false},
        {"comment", R"({"success":true /*x*/})", false},
        {"not-object", R"([1,2])", false},
    };
    for (const auto& c : locations) {
        bool ok = true;
        try {
            Read<LocationListResponse>(c.body);
        } catch (const json::JsonError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    auto loc = Read<LocationListResponse>(R"({"locations":[{"Id":4,"latitude":"NaN"}]})");
    EXPECT_EQ(loc->Locations[0].Id, 0) << "\"Id\" is not the key \"id\"";
    EXPECT_TRUE(std::isnan(loc->Locations[0].Latitude));
    // A body of null gives an empty optional instead of an exception, so a caller has to test the
    // result before using it.
    EXPECT_FALSE(Read<LocationListResponse>("null").has_value());

    // Equipment differs from locations: a null focal length is accepted and reads as 0, but "NaN"
    // is refused for the sensor width.
    const Case equipment[] = {
        {"focal-null", R"({"equipments":[{"focalLength":null}]})", true},
        {"pixel-text", R"({"equipments":[{"pixelSize":"3.76"}]})", false},
        {"sensor-nan", R"({"equipments":[{"sensorWidth":"NaN"}]})", false},
    };
    for (const auto& c : equipment) {
        bool ok = true;
        try {
            Read<EquipmentListResponse>(c.body);
        } catch (const json::JsonError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    EXPECT_EQ(Read<EquipmentListResponse>(R"({"equipments":[{"focalLength":null}]})")->Equipments[0].FocalLength, 0);

    auto token = Read<TokenExchangeResponse>(R"({"apiToken":"t","userId":null,"expiresAt":"2025-01-02T03:04:05+01:00"})");
    EXPECT_FALSE(token->UserId.has_value());
    ASSERT_TRUE(token->ExpiresAt.has_value());
}

TEST(ServiceRecords, ComputedMembers) {
    Equipment e;
    e.Name = "Main rig ";
    // A usable name is returned untouched, trailing space included; a name of blanks counts as
    // missing and gives way to telescope and camera.
    EXPECT_EQ(e.DisplayName(), "Main rig ");
    e.Name = "   ";
    e.Telescope = "RC8";
    EXPECT_EQ(e.DisplayName(), "RC8");
    e.Name.reset();
    e.Camera = "ASI2600";
    EXPECT_EQ(e.DisplayName(), "RC8 \u00B7 ASI2600");
    EXPECT_EQ(Equipment().DisplayName(), "");

    // Project 1 claims to be a mosaic but lists no ids; project 2 makes no claim but has panel id
    // 5. The second is the mosaic, so the ids decide.
    auto projects = Read<ProjectListResponse>(
        R"({"projects":[{"id":1,"name":"M31","collaboration":true,"IsMosaic":true},{"id":2,"name":"B","owned":true,"mosaicIds":null,"panelIds":[5]}]})");
    const auto& p = projects->Projects;
    EXPECT_EQ(p[0].ToString(), "M31 (shared)");
    EXPECT_FALSE(p[0].IsMosaic()) << "the reply's IsMosaic is ignored";
    EXPECT_TRUE(p[0].MosaicIds.empty());
    EXPECT_EQ(p[1].ToString(), "B");
    EXPECT_TRUE(p[1].IsMosaic());
    EXPECT_TRUE(Project::NewProjectPlaceholder().IsNew());
    // Equal addresses show that the placeholder is one shared object and not a new one per call.
    EXPECT_EQ(&Project::NewProjectPlaceholder(), &Project::NewProjectPlaceholder());

    // Count keys are case-sensitive: "Failed" is not read, so Failed() gives 0, just as
    // Processing() does for a key that is absent.
    auto staging = Read<StagingProgressResponse>(R"({"counts":{"pending":3,"completed":5,"Failed":9}})");
    EXPECT_EQ(staging->Pending(), 3);
    EXPECT_EQ(staging->Completed(), 5);
    EXPECT_EQ(staging->Processing(), 0);
    EXPECT_EQ(staging->Failed(), 0);
    EXPECT_EQ(Read<StagingProgressResponse>(R"({"counts":null})")->Pending(), 0);

    auto places = Read<std::vector<NominatimPlace>>(R"([{"lat":"52.1","lon":"21.0","display_name":"Warsaw"}])");
    EXPECT_EQ((*places)[0].DisplayName, "Warsaw");
}

}  // namespace
}  // namespace qm

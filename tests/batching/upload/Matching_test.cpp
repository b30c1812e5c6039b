/*
 * Checks how batch groups are paired with an account's locations, equipment and projects. Small
 * builders make the records and groups, the matchers run on them, and the outcome is compared with
 * tables of expected ids, scores and qualities. The distance formula comes first because the
 * radius rule of the location tests rests on it; after that come the ranking or scoring of one
 * record, the choice among several, and the flags written into groups. The project tests cover
 * names, positions and text forms. In the case tables an id of 0 stands for no match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "batching/upload/LocationMatching.h"
#include "batching/upload/ProjectMatching.h"
#include "tests/batching/UploadTestSupport.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using test::Gear;
using test::S;
using test::Site;
using B = BatchEquipmentMatch;

Equipment Rig(std::int64_t id, const char* telescope, const char* camera, double focal, double pixel, double sensor = 0) {
    Equipment e;
    e.Id = id;
    // An empty name is not assigned, so the field keeps the default of a fresh record.
    if (*telescope) e.Telescope = telescope;
    if (*camera) e.Camera = camera;
    e.FocalLength = focal;
    e.PixelSize = pixel;
    e.SensorWidth = sensor;
    return e;
}

// The group is shared: the matchers write their result into it, and the test reads it afterwards
// through its own pointer.
BatchGroupPtr Group(const char* site, double lat, double lon, GearSignature gear = {}) {
    auto g = std::make_shared<BatchGroup>();
    g->LocationName = QString::fromUtf8(site);
    g->Latitude = lat;
    g->Longitude = lon;
    g->Gear = gear;
    return g;
}

// Independent reference: the haversine distance by numpy on the same sphere.
TEST(LocationMatching, DistanceAgreesWithNumpy) {
    // 12742 km is twice the 6371 km radius. min(1.0, h) keeps rounding from pushing the argument
    // of arcsin above 1 for the last pair, whose points lie opposite each other, and repr prints
    // enough digits to read back the same double.
    const auto out = test::RunPython(R"(
import numpy as np
pts = [(48.2, 16.37, 48.29, 16.37), (48.2, 16.37, 48.74, 16.37), (-33.5, 151.25, 51.5, -0.12), (0, 0, 0, 180)]
for a, b, c, d in pts:
    a, b, c, d = np.radians([a, b, c, d])
    h = np.sin((c - a) / 2) ** 2 + np.cos(a) * np.cos(c) * np.sin((d - b) / 2) ** 2
    print(repr(float(12742 * np.arcsin(np.sqrt(min(1.0, h))))))
)");
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    std::istringstream lines(out.Output);
    // The same pairs in the same order as in the script, because a printed line is matched to its
    // pair by position alone.
    const double pts[4][4] = {{48.2, 16.37, 48.29, 16.37}, {48.2, 16.37, 48.74, 16.37}, {-33.5, 151.25, 51.5, -0.12}, {0, 0, 0, 180}};
    for (const auto& p : pts) {
        double ref = 0;
        lines >> ref;
        // If a line is missing, ref stays 0 and the check fails, as none of the pairs has distance
        // 0. The tolerance is relative above 1 km: the opposite points are about 20015 km apart,
        // which allows 0.00002 km.
        EXPECT_NEAR(B::EarthDistanceKm(p[0], p[1], p[2], p[3]), ref, 1e-9 * std::max(1.0, ref));
    }
}

TEST(LocationMatching, LocationsByRadiusOrName) {
    // 0.09° of latitude is 10 km, 0.54° is 60 km.
    const Location near = Site(1, "Farm", 48.29, 16.37), far = Site(2, "Backyard", 48.74, 16.37);
    EXPECT_NEAR(B::EarthDistanceKm(48.2, 16.37, 48.29, 16.37), 10.0, 0.1);
    EXPECT_NEAR(B::EarthDistanceKm(48.2, 16.37, 48.74, 16.37), 60.0, 0.1);
    // A lower rank is better. Lying within the radius gives 0 although the names differ, and 3
    // means no match.
    EXPECT_EQ(B::LocationRank(near, QStringLiteral("Backyard"), 48.2, 16.37, 50), 0);
    EXPECT_EQ(B::LocationRank(far, QStringLiteral("Backyard"), 48.2, 16.37, 50), 3);  // same name, too far
    EXPECT_FALSE(B::MatchLocation({far}, QStringLiteral("Backyard"), 48.2, 16.37, 50));
    // The nearby farm wins although the site with the equal name is listed before it.
    EXPECT_EQ(B::MatchLocation({far, near}, QStringLiteral("Backyard"), 48.2, 16.37, 50)->Id, 1);
    // A site at 0, 0 counts as having no coordinates: 0.01° is about 1.1 km, well inside the 50 km
    // radius, yet the rank is 3.
    EXPECT_EQ(B::LocationRank(Site(3, "Null Island", 0, 0), QString(), 0.01, 0, 50), 3);

    struct Case { const char* name; std::vector<Location> locations; std::int64_t expected; };
    // With 0, 0 on both sides the names alone decide. A name that is equal once case and
    // punctuation are levelled beats one that is merely contained, even when listed later; between
    // equal ranks the first in the list stays.
    const Case cases[] = {
        {"normalised-equal", {Site(1, "Backyard", 0, 0), Site(2, "backyard-observatory", 0, 0)}, 2},
        {"contained-only", {Site(1, "Backyard", 0, 0), Site(2, "Farm", 0, 0)}, 1},
        {"first-of-equal-rank", {Site(1, "Backyard Observatory", 0, 0), Site(2, "BACKYARD OBSERVATORY", 0, 0)}, 1},
        {"nothing", {Site(1, "Farm", 0, 0)}, 0},
    };
    for (const auto& c : cases) {
        const auto m = B::MatchLocation(c.locations, QStringLiteral("Backyard Observatory"), 0, 0, 50);
        EXPECT_EQ(m ? m->Id : 0, c.expected) << c.name;
    }
}

TEST(LocationMatching, AutoMatchLocationsSetsFlags) {
    const auto withCoords = Group("Backyard", 48.2, 16.37);
    const auto noCoords = Group("Elsewhere", 0, 0);
    noCoords->CanCreateLocation = true;  // kept as it was
    const auto chosen = Group("Backyard", 48.2, 16.37);
    // Id 9 is not in the list passed below, so finding it afterwards proves that an existing
    // choice is left alone.
    chosen->Location = Site(9, "Mine", 10, 10);
    // The listed Backyard is 60 km from the groups' coordinates, so its equal name gives no match
    // and withCoords is marked for a new location instead.
    BatchGroupMatcher::AutoMatchLocations({withCoords, noCoords, chosen}, {Site(2, "Backyard", 48.74, 16.37)}, 50);
    EXPECT_FALSE(withCoords->Location);
    EXPECT_TRUE(withCoords->CanCreateLocation);
    EXPECT_TRUE(noCoords->CanCreateLocation);
    EXPECT_EQ(chosen->Location->Id, 9);
    // A second run over the same group has to take back the flag set by the first once a location
    // is found, here 10 km away.
    BatchGroupMatcher::AutoMatchLocations({withCoords}, {Site(1, "Farm", 48.29, 16.37)}, 50);
    EXPECT_EQ(withCoords->Location->Id, 1);
    EXPECT_FALSE(withCoords->CanCreateLocation);
}

TEST(LocationMatching, EquipmentScores) {
    // The culture affects the wording of the reasons: 3.76 must appear as 3,76.
    NumberCulture comma;
    comma.DecimalSeparator = ",";
    struct Case {
        const char* name;
        Equipment record;
        GearSignature gear;
        int score;
        MatchQuality quality;
        std::vector<std::string> reasons;
    };
    // Evidence adds up: an agreeing focal length gives 4 and an agreeing pixel size 3, together 7.
    // Totals of 6 and 7 are strong here, 2 to 4 weak, and a contradiction makes the score
    // negative. A 0 or an empty name is no evidence either way. Binning is divided out, 7.52 / 2 =
    // 3.76, and the sensor width follows from the pixels, 6248 x 3.76 µm = 23.49 mm. 485 mm still
    // agrees with 480 mm, 490 mm does not. A generic camera name scores nothing even when equal.
    const Case cases[] = {
        {"focal-and-pixel", Rig(1, "", "", 480, 3.76), Gear("", "", 480, 3.76), 7, MatchQuality::Strong,
         {"480 mm", "3,76 \u00B5m pixels"}},
        {"focal-conflict", Rig(1, "", "", 490, 0), Gear("", "", 480, 3.76), -8, MatchQuality::Conflict,
         {"490 mm, frames say 480 mm"}},
        {"focal-within", Rig(1, "", "", 485, 0), Gear("", "", 480, 3.76), 4, MatchQuality::Weak, {"485 mm"}},
        {"binned-native-pitch", Rig(1, "", "", 0, 3.76), Gear("", "", 0, 7.52, 2), 3, MatchQuality::Weak,
         {"3,76 \u00B5m pixels (bin 2)"}},
        {"pixel-conflict", Rig(1, "", "", 0, 4.63), Gear("", "", 0, 3.76), -6, MatchQuality::Conflict,
         {"4,63 \u00B5m pixels, frames say 3,76 \u00B5m"}},
        {"sensor", Rig(1, "", "", 0, 0, 23.5), Gear("", "", 0, 3.76, 1, 6248), 2, MatchQuality::Weak, {"23,5 mm sensor"}},
        {"sensor-conflict", Rig(1, "", "", 0, 0, 36), Gear("", "", 0, 3.76, 1, 6248), -4, MatchQuality::Conflict,
         {"36,0 mm sensor, frames say 23,5 mm"}},
        {"camera-contained", Rig(1, "", "ASI2600", 0, 0), Gear("", "ZWO ASI2600MM Pro", 0, 0), 2, MatchQuality::Weak,
         {"ASI2600"}},
        {"names-equal", Rig(1, "Esprit 100", "ASI2600MM", 0, 0), Gear("esprit-100", "ASI 2600MM", 0, 0), 6,
         MatchQuality::Strong, {"Esprit 100", "ASI2600MM"}},
        {"generic-camera", Rig(1, "", "Camera 2", 0, 0), Gear("", "Camera 2", 0, 0), 0, MatchQuality::Unknown, {}},
    };
    for (const auto& c : cases) {
        const auto r = B::ScoreEquipment(c.record, c.gear, comma);
        EXPECT_EQ(r.Score, c.score) << c.name;
        EXPECT_EQ(r.Confidence, c.quality) << c.name;
        std::vector<std::string> reasons;
        for (const auto& t : r.Reasons) reasons.push_back(S(t));
        EXPECT_EQ(reasons, c.reasons) << c.name;
    }
}

TEST(LocationMatching, BestEquipmentAndTies) {
    const GearSignature gear = Gear("Esprit 100", "ASI2600MM", 550, 3.76);
    struct Case { const char* name; std::vector<Equipment> records; std::int64_t id; MatchQuality quality; };
    // In the first case 250 mm contradicts the frames' 550 mm, so the later record is taken. A
    // record at 1000 mm is refused although its pixel size agrees.
    const Case cases[] = {
        {"strong", {Rig(1, "RedCat", "", 250, 0), Rig(2, "", "", 550, 3.76)}, 2, MatchQuality::Strong},
        // Equal scores, different telescopes: the first, but only as a weak match.
        {"tie-differs", {Rig(1, "Esprit", "", 550, 3.76), Rig(2, "Esprit 100 ED", "", 550, 3.76)}, 1, MatchQuality::Weak},
        // Two copies of one rig are no reason for doubt.
        {"tie-interchangeable", {Rig(1, "Esprit 100", "", 550, 3.76), Rig(2, "ESPRIT-100", "", 550, 3.76)}, 1,
         MatchQuality::Strong},
        {"only-conflicts", {Rig(1, "", "", 1000, 3.76)}, 0, MatchQuality::Unknown},
        {"none", {}, 0, MatchQuality::Unknown},
    };
    for (const auto& c : cases) {
        const auto [m, q] = B::BestEquipmentMatch(c.records, gear);
        EXPECT_EQ(m ? m->Id : 0, c.id) << c.name;
        EXPECT_EQ(q, c.quality) << c.name;
    }
    // An empty signature offers nothing to compare, so it must not pick the one record there is.
    EXPECT_FALSE(B::BestEquipmentMatch({Rig(1, "", "", 550, 3.76)}, GearSignature{}).first);
}

TEST(LocationMatching, AutoMatchEquipmentFlags) {
    const auto strong = Group("S", 0, 0, Gear("", "", 550, 3.76));
    const auto mixed = Group("S", 0, 0, Gear("", "", 550, 3.76));
    // The gear equals that of the strong group, so the mixed flag alone is what demands
    // confirmation.
    mixed->MixedGear = true;
    const auto weak = Group("S", 0, 0, Gear("", "ZWO ASI2600MM Pro", 0, 0));
    const auto creatable = Group("S", 0, 0, Gear("", "", 800, 5.4));
    const auto namesOnly = Group("S", 0, 0, Gear("Other scope", "", 0, 0));
    // Rig 1 agrees with the first two groups on both numbers. Rig 2's camera name is merely
    // contained in the weak group's, so it is assigned but must be confirmed. The creatable group
    // contradicts rig 1 and shares no evidence with rig 2.
    BatchGroupMatcher::AutoMatchEquipment({strong, mixed, weak, creatable, namesOnly},
                                          {Rig(1, "", "", 550, 3.76), Rig(2, "", "ASI2600", 0, 0)});
    EXPECT_EQ(strong->Equipment->Id, 1);
    EXPECT_TRUE(strong->EquipmentAutoMatched);
    EXPECT_FALSE(strong->EquipmentNeedsConfirm);
    EXPECT_TRUE(mixed->EquipmentNeedsConfirm);
    EXPECT_EQ(weak->Equipment->Id, 2);
    EXPECT_TRUE(weak->EquipmentNeedsConfirm);
    EXPECT_FALSE(creatable->Equipment);
    EXPECT_TRUE(creatable->CanCreateEquipment);
    EXPECT_FALSE(namesOnly->Equipment);
    // A telescope name without focal length and pixel size is not enough to create a record from.
    EXPECT_FALSE(namesOnly->CanCreateEquipment);
}

Project Proj(std::int64_t id, const char* name, std::optional<double> ra = {}, std::optional<double> dec = {},
             const char* target = nullptr) {
    Project p;
    p.Id = id;
    p.Name = name;
    p.Ra = ra;
    p.Dec = dec;
    if (target) p.TargetName = target;
    return p;
}

TEST(ProjectMatching, NameSpellingAndPosition) {
    using How = ProjectMatcher::How;
    // The mosaic lies exactly on the searched position, so its panel ids and not its distance are
    // what rule it out.
    Project mosaic = Proj(7, "Veil mosaic", 10.0, 0.0);
    mosaic.PanelIds = {71, 72};
    struct Case {
        const char* name;
        const char* target;
        std::vector<Project> projects;
        std::optional<SkyPosition> position;
        std::int64_t id;
        How how;
    };
    // Names that differ in spacing or are catalogue aliases count as spelling matches, and an
    // exact name wins over them even when listed later. Names made of punctuation alone must not
    // match each other through empty keys. By position, 0.5° is still accepted and 0.51° is not,
    // and right ascension wraps, so 359.9 and 0.1 are 0.2° apart. The How value of rows with id 0
    // is not checked.
    const Case cases[] = {
        {"exact-beats-earlier-spelling", "M 31", {Proj(1, "M31"), Proj(2, "M 31")}, {}, 2, How::Exact},
        {"spelling", "M 31", {Proj(1, "M31")}, {}, 1, How::Spelling},
        {"alias-in-target-name", "M31", {Proj(1, "Andromeda 2024", {}, {}, "NGC 224")}, {}, 1, How::Spelling},
        {"placeholder-never", "+ New project", {Project::NewProjectPlaceholder()}, {}, 0, How::Exact},
        {"punctuation-key-skipped", "--", {Proj(1, "..")}, {}, 0, How::Exact},
        {"within-half-degree", "Foo", {Proj(1, "Bar", 10.0, 0.5)}, SkyPosition{10.0, 0.0}, 1, How::Position},
        {"just-outside", "Foo", {Proj(1, "Bar", 10.0, 0.51)}, SkyPosition{10.0, 0.0}, 0, How::Exact},
        {"mosaic-never", "Foo", {mosaic}, SkyPosition{10.0, 0.0}, 0, How::Exact},
        {"no-coordinates", "Foo", {Proj(1, "Bar", 10.0, {})}, SkyPosition{10.0, 0.0}, 0, How::Exact},
        {"nearer-wins", "Foo", {Proj(1, "A", 10.0, 0.4), Proj(2, "B", 10.0, -0.2)}, SkyPosition{10.0, 0.0}, 2, How::Position},
        {"equal-distance-first", "Foo", {Proj(1, "A", 10.0, 0.2), Proj(2, "B", 10.0, -0.2)}, SkyPosition{10.0, 0.0}, 1,
         How::Position},
        {"ra-wraps", "Foo", {Proj(1, "A", 0.1, 0.0)}, SkyPosition{359.9, 0.0}, 1, How::Position},
        {"no-position", "Foo", {Proj(1, "A", 10.0, 0.0)}, std::nullopt, 0, How::Exact},
    };
    for (const auto& c : cases) {
        const auto m = ProjectMatcher::Find(QString::fromUtf8(c.target), c.projects, c.position);
        EXPECT_EQ(m ? m->Project.Id : 0, c.id) << c.name;
        if (m) {
            EXPECT_EQ(m->How, c.how) << c.name;
            // A separation is reported for position matches and left empty for name matches.
            EXPECT_EQ(m->SeparationDeg.has_value(), c.how == How::Position) << c.name;
        }
    }
    EXPECT_NEAR(ProjectMatcher::Separation(359.9, 0, 0.1, 0), 0.2, 1e-9);
    EXPECT_NEAR(ProjectMatcher::Separation(10, 0, 10, 0.5), 0.5, 1e-12);
    // Comparing just the start of the text leaves the last digits of the computed separation open.
    const auto m = ProjectMatcher::Find(QStringLiteral("Foo"), {Proj(1, "A", 0.1, 0.0)}, SkyPosition{359.9, 0.0});
    EXPECT_TRUE(S(m->ToString()).starts_with("Match { Project = A, How = Position, SeparationDeg = 0.2"));
    // An empty separation prints as nothing, which leaves two spaces before the brace.
    EXPECT_EQ(S(ProjectMatcher::Match{Proj(1, "M31"), ProjectMatcher::How::Exact, {}}.ToString()),
              "Match { Project = M31, How = Exact, SeparationDeg =  }");
    EXPECT_EQ(S(ProjectMatcher::Key(QStringLiteral("NGC 224"))), "m31");
    // Ü becomes ü rather than u, and the hyphen and space are dropped. The literals are split
    // because the b that follows would otherwise be read as part of the hex escape.
    EXPECT_EQ(S(ProjectMatcher::Key(QString::fromUtf8("\xC3\x9C" "ber-Nebel 7"))), "\xC3\xBC" "bernebel7");
}

}  // namespace
}  // namespace qm

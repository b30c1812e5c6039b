/*
 * Checks how frame rows are sorted into upload groups by site, target and gear, and which frames
 * stay out. Rows are built in memory by Row and Light from header cards and passed through Build,
 * which fixes the zone to UTC so that results don't depend on the machine. The tests then read the
 * groups' frames, keys, start times and labels. Since grouping looks at all rows together, a
 * frame's group can depend on the other rows and on their order.
 */
#include <gtest/gtest.h>

#include <set>

#include "batching/upload/UploadGrouping.h"
#include "tests/batching/UploadTestSupport.h"

namespace qm {
namespace {

using test::Cards;
using test::S;
using Card = std::pair<const char*, const char*>;

// Makes a measured row from header cards without any file on disk. The path matters as well as the
// cards, because IsIntegratedFile also judges file and folder names.
FrameRowPtr Row(const std::string& path, std::initializer_list<Card> cards) {
    auto r = std::make_shared<FrameResult>();
    r->Path = path;
    r->Measured = true;
    r->NStars = 100;
    HeaderCards h = Cards(cards);
    // DateObs has to be read here, before the next statement moves the cards out of h; after that
    // h can no longer be relied on to hold them.
    if (auto d = GetCard(h, {"DATE-OBS", "DATE-LOC"})) r->DateObs = d;
    r->Header = Frozen<HeaderCards>(std::move(h));
    return std::make_shared<FrameRow>(r, TimeZone::Utc());
}

// A light frame of `object` on `date` with a named rig at a named site.
FrameRowPtr Light(const char* object, const char* date, const char* camera = "ASI2600MM", const char* site = "Backyard") {
    // Focal length, pixel size and telescope are the same for each Light frame, so two of them can
    // differ in gear only through the camera. The object goes into the folder name too, but the
    // file name stays plain so that the frame isn't taken for a processed product.
    return Row(std::string("/data/") + object + "/light.fits",
               {{"OBJECT", object}, {"DATE-OBS", date}, {"INSTRUME", camera}, {"TELESCOP", "Esprit 100"},
                {"FOCALLEN", "550"}, {"XPIXSZ", "3.76"}, {"OBSERVAT", site}});
}

// Rows and builder share UTC here, so a date without an offset means the same instant in both.
std::vector<BatchGroupPtr> Build(const std::vector<FrameRowPtr>& rows) { return BatchGroupBuilder::Build(rows, TimeZone::Utc()); }

// The parse result is dereferenced unchecked, so the text must be a valid date. Clock ignores any
// offset, which is harmless for the UTC texts passed in.
Ticks At(const char* text) { return ParseDateTime(text)->Clock; }

// Cards and names can each mark a file as processed. The cases pair near neighbours to fix the
// borders: an EXPTIME of 6000 counts only together with NCOMBINE, and "Stacked_30" counts in a
// file name while a folder called "stacked and raw" does not. A "master_" folder does count.
TEST(UploadGrouping, ProcessedProductsAreLeftOut) {
    struct Case { const char* name; const char* path; std::vector<Card> cards; bool integrated; };
    const Case cases[] = {
        {"float-pixels", "/data/M31/light_001.fits", {{"BITPIX", "-32"}}, true},
        {"integer-pixels", "/data/M31/light_001.fits", {{"BITPIX", "16"}}, false},
        {"exptime-600", "/data/M31/light_001.fits", {{"EXPTIME", "600"}}, false},
        // A long sub is a sub; a long EXPTIME counts only with a count of combined frames.
        {"long-sub", "/data/M31/light_001.fits", {{"EXPTIME", "600.5"}}, false},
        {"long-stack", "/data/M31/light_001.fits", {{"EXPTIME", "6000"}, {"NCOMBINE", "20"}}, true},
        {"imagetyp-master-light", "/data/M31/light_001.fits", {{"IMAGETYP", "Master Light"}}, false},
        {"imagetyp-stack", "/data/M31/light_001.fits", {{"IMAGETYP", "Stacked light"}}, true},
        {"masterlight-in-name", "/data/M31/MasterLight_Ha.fits", {}, true},
        {"master_-in-folder", "/data/master_out/M31/light.fits", {}, true},
        {"registered", "/data/M31/light_001-reg.fits", {}, true},
        {"ends-st", "/data/M31/light_001_st", {}, true},
        {"name-ends-st", "/data/M31/light_001-st.fits", {}, true},
        {"stacked-file", "/data/M31/Stacked_30_M31.fits", {}, true},
        {"session-file", "/data/M31/M31-session_1.fits", {}, true},
        // Whole capture trees under such folder names are raw frames.
        {"stacked-folder", "/data/stacked and raw/M31/light_001.fits", {}, false},
        {"session-folder", "/data/Session_3/M31/light_001.fits", {}, false},
        {"sum-folder", "/data/sum_2024/M31/light_001.fits", {}, false},
        {"plain", "/data/M31/Light_M31_300s_0001.fits", {}, false},
    };
    for (const auto& c : cases) {
        HeaderCards h;
        for (const auto& [k, v] : c.cards) h[k] = v;
        EXPECT_EQ(BatchGroupBuilder::IsIntegratedFile(h, QString::fromUtf8(c.path)), c.integrated) << c.name;
    }
    // The same rule seen through Build: both frames are M31, but a.fits has float pixels and is
    // dropped, so the one group holds b.fits alone.
    const auto groups = Build({Row("/data/M31/a.fits", {{"OBJECT", "M31"}, {"BITPIX", "-32"}}),
                               Row("/data/M31/b.fits", {{"OBJECT", "M31"}, {"BITPIX", "16"}})});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->Frames.size(), 1u);
}

// LocationName and the shown text are different things. With no site card the telescope name
// serves as LocationName, but the user sees coordinates instead, or "Imported location" when there
// are none. A latitude of 0 counts as not set, so the search goes on to LATITUDE; the longitude
// -16.375 is shown as 16.38 with W in place of the sign.
TEST(UploadGrouping, SiteNamesAndCoordinates) {
    NumberCulture comma;
    comma.DecimalSeparator = ",";
    struct Case { const char* name; std::vector<Card> cards; const char* site; const char* shown; const char* shownComma; };
    const Case cases[] = {
        {"site-card", {{"SITE", " Hilltop "}, {"TELESCOP", "Esprit"}}, "Hilltop", "Hilltop", "Hilltop"},
        {"telescope-as-site", {{"TELESCOP", "Esprit"}, {"SITELAT", "-33.5"}, {"SITELONG", "151.25"}}, "Esprit",
         "Auto: 33.50\u00B0S, 151.25\u00B0E", "Auto: 33,50\u00B0S, 151,25\u00B0E"},
        {"telescope-no-coords", {{"TELESCOP", "Esprit"}}, "Esprit", "Imported location", "Imported location"},
        {"nothing", {}, "Unknown", "Imported location", "Imported location"},
        {"zero-skipped", {{"SITELAT", "0"}, {"LATITUDE", "48.2"}, {"OBS-LON", "-16.375"}}, "Unknown",
         "Auto: 48.20\u00B0N, 16.38\u00B0W", "Auto: 48,20\u00B0N, 16,38\u00B0W"},
    };
    for (const auto& c : cases) {
        // Row takes an initializer_list, which can't be made from the case's vector. The row
        // therefore starts with no cards and gets its header below, before Build reads it.
        std::initializer_list<Card> none{};
        auto row = Row("/data/M31/light.fits", none);
        HeaderCards h;
        for (const auto& [k, v] : c.cards) h[k] = v;
        // Each case needs a target, and the same one, so that the group count stays at one and
        // only the site cards vary.
        h["OBJECT"] = "M31";
        const_cast<FrameResult&>(row->Result()).Header = Frozen<HeaderCards>(h);
        const auto groups = Build({row});
        ASSERT_EQ(groups.size(), 1u) << c.name;
        EXPECT_EQ(S(groups[0]->LocationName), c.site) << c.name;
        EXPECT_EQ(S(groups[0]->LocationNameOrCoords(NumberCulture::Invariant())), c.shown) << c.name;
        EXPECT_EQ(S(groups[0]->LocationNameOrCoords(comma)), c.shownComma) << c.name;
    }
}

// The two spellings must give one target, "M31". With two frames the merged group still counts as
// small.
TEST(UploadGrouping, SpellingsOfOneDesignationMerge) {
    const auto a = Light("M31", "2024-01-05T22:00:00");
    const auto b = Light("M 31", "2024-01-05T21:00:00");
    const auto groups = Build({a, b});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(S(groups[0]->Target), "M31");
    // Frames keep the order of the input: a stays first although b was taken an hour earlier.
    EXPECT_EQ(groups[0]->Frames, (std::vector<FrameRowPtr>{a, b}));
    // Start is the earliest time, not that of the first frame in the list: 21:00 from b, not 22:00
    // from a.
    EXPECT_EQ(groups[0]->Start, At("2024-01-05T21:00:00"));
    // The key is built from site, normalised target and gear identity, so it can be worked out
    // again from those three.
    EXPECT_EQ(S(groups[0]->Key), S(BatchGroupBuilder::GroupKey(QStringLiteral("Backyard"), QStringLiteral("M31"),
                                                                groups[0]->Gear.GearIdentity())));
    EXPECT_TRUE(groups[0]->IsSmall);
}

// Four frames make a small group and five do not. NGC7000_3 has four as well, yet isn't small: the
// number after the underscore marks a mosaic panel, which is exempt. The groups come back sorted
// by target, so the indexes below don't follow the order in which the rows were added.
TEST(UploadGrouping, SmallGroupsAndPanels) {
    std::vector<FrameRowPtr> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(Light("M42", "2024-01-05T22:00:00"));
    for (int i = 0; i < 4; ++i) rows.push_back(Light("NGC7000_3", "2024-01-05T22:00:00"));
    for (int i = 0; i < 5; ++i) rows.push_back(Light("M45", "2024-01-05T22:00:00"));
    const auto groups = Build(rows);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(S(groups[0]->Target), "M42");
    EXPECT_TRUE(groups[0]->IsSmall);
    EXPECT_EQ(S(groups[1]->Target), "M45");
    EXPECT_FALSE(groups[1]->IsSmall);
    EXPECT_EQ(S(groups[2]->Target), "NGC7000_3");
    EXPECT_FALSE(groups[2]->IsSmall);
}

// Same target, site and optics, but two cameras: the frames must split into two groups, each with
// uniform gear.
TEST(UploadGrouping, TwoCamerasSplit) {
    const auto a1 = Light("M31", "2024-01-05T22:00:00", "ASI2600MM");
    const auto b1 = Light("M31", "2024-01-04T21:00:00", "ASI533MC");
    const auto a2 = Light("M31", "2024-01-05T23:00:00", "ASI2600MM");
    const auto groups = Build({a1, b1, a2});
    ASSERT_EQ(groups.size(), 2u);
    // Both start with the earliest frame of the target, so the order between them is open.
    std::set<std::string> keys;
    for (const auto& g : groups) {
        EXPECT_FALSE(g->MixedGear);
        // The ASI2600MM frames begin on 5 January at 22:00, but their group still starts on 4
        // January at 21:00, the time of the other camera's frame. Sharing the start keeps the
        // groups of one target next to each other in the sort.
        EXPECT_EQ(g->Start, At("2024-01-04T21:00:00"));
        // The gear identity at the end of the key is what keeps the two keys apart, as site and
        // target are equal.
        EXPECT_TRUE(S(g->Key).ends_with(S(g->Gear.GearIdentity())));
        keys.insert(S(g->Key));
        // The groups are told apart by their size, two frames against one, because their order
        // isn't fixed.
        if (g->Frames.size() == 2) {
            EXPECT_EQ(g->Frames, (std::vector<FrameRowPtr>{a1, a2}));
        } else {
            EXPECT_EQ(g->Frames, (std::vector<FrameRowPtr>{b1}));
            EXPECT_EQ(S(g->Gear.Camera), "ASI533MC");
        }
    }
    EXPECT_EQ(keys.size(), 2u);
}

// Representatives change while variants are counted; every frame must still be uploaded once.
TEST(UploadGrouping, EveryFrameLandsInExactlyOneGroup) {
    auto rig = [](const char* scope, const char* focal, const char* pixel) {
        // An empty text stands for a card with no usable value. NAXIS1 is filled only when a pixel
        // size is given, so a sparse frame says nothing about the sensor either and can agree with
        // more than one rig.
        return Row("/data/M31/light.fits", {{"OBJECT", "M31"}, {"TELESCOP", scope}, {"FOCALLEN", focal}, {"XPIXSZ", pixel},
                                            {"NAXIS1", pixel[0] ? "6000" : ""}});
    };
    // The order of the rows is part of each case, since an earlier frame may be compared with a
    // representative that a later one replaces.
    struct Case { const char* name; std::vector<FrameRowPtr> rows; };
    const Case cases[] = {
        // The sparse first frame agrees with both final representatives.
        {"would-land-twice", {rig("Esprit", "", ""), rig("Esprit", "500", "3.76"), rig("Esprit", "1000", "")}},
        // 500 mm agreed with the 500 mm representative, not with the 510.1 mm one that replaced it.
        {"would-land-nowhere", {rig("Esprit", "500", ""), rig("Esprit", "510.1", "3.76"), rig("RedCat", "250", "")}},
    };
    for (const auto& c : cases) {
        const auto groups = Build(c.rows);
        EXPECT_EQ(groups.size(), 2u) << c.name;
        // A multiset keeps repeats, so a frame held by two groups is counted twice. The total and
        // the count per frame together catch both a lost frame and a doubled one.
        std::multiset<const FrameRow*> seen;
        for (const auto& g : groups)
            for (const auto& f : g->Frames) seen.insert(f.get());
        EXPECT_EQ(seen.size(), c.rows.size()) << c.name;
        for (const auto& r : c.rows) EXPECT_EQ(seen.count(r.get()), 1u) << c.name;
    }
}

// The undated frame is passed first and must come out last within its target.
TEST(UploadGrouping, OrderByTargetThenStartUndatedLast) {
    const auto undated = Row("/data/M31/light.fits", {{"OBJECT", "M31"}, {"OBSERVAT", "Farm"}});
    const auto dated = Light("M31", "2024-01-05T22:00:00", "ASI2600MM", "Backyard");
    const auto lower = Light("m13", "2024-02-05T22:00:00");
    const auto groups = Build({undated, dated, lower});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(S(groups[0]->Target), "M13");  // "m13" normalised; sorts before M31
    EXPECT_EQ(groups[1]->Frames[0], dated);
    EXPECT_EQ(groups[2]->Frames[0], undated);
    // The undated group is at Farm and keeps the largest tick value although a dated M31 group
    // exists at Backyard: a start isn't borrowed across sites.
    EXPECT_EQ(groups[2]->Start, kMaxTicks);
    EXPECT_EQ(BatchGroupBuilder::ParseDateObs(QStringLiteral("garbage"), TimeZone::Utc()), kMaxTicks);
    // An offset in the text is honoured and the result given in the zone's clock: 22:00+02:00 is
    // 20:00 UTC, which is 21:00 in a zone 60 minutes ahead.
    EXPECT_EQ(BatchGroupBuilder::ParseDateObs(QStringLiteral("2024-01-05T22:00:00+02:00"), TimeZone::Fixed(60)),
              At("2024-01-05T21:00:00"));
}

// Only the second frame has RA and DEC, so the group must look past its first frame to find a
// position. The extra cards must not split the group.
TEST(UploadGrouping, GroupPositionAndGearLabel) {
    const auto noPos = Light("M31", "2024-01-05T22:00:00");
    const auto withPos = Row("/data/M31/light.fits", {{"OBJECT", "M31"}, {"DATE-OBS", "2024-01-05T23:00:00"},
                                                      {"INSTRUME", "ASI2600MM"}, {"TELESCOP", "Esprit 100"},
                                                      {"FOCALLEN", "550"}, {"XPIXSZ", "3.76"}, {"OBSERVAT", "Backyard"},
                                                      {"RA", "10.6847"}, {"DEC", "41.2687"}});
    const auto groups = Build({noPos, withPos});
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_TRUE(groups[0]->Position());
    EXPECT_DOUBLE_EQ(groups[0]->Position()->Ra, 10.6847);
    EXPECT_EQ(S(groups[0]->GearLabel(NumberCulture::Invariant())), "Esprit 100 550mm ASI2600MM");
    // A group without frames must report no position rather than reach for a first frame.
    EXPECT_FALSE(BatchGroup{}.Position());
}

}  // namespace
}  // namespace qm

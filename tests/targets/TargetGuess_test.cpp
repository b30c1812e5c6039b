#include <gtest/gtest.h>

#include "targets/BatchTargetGuess.h"

namespace qm {
namespace {

std::string S(const QString& s) { return s.toStdString(); }

TEST(BatchTargetGuess, ObjectTextWinsWhenUsable) {
    const QString path = QStringLiteral("/data/Astro/M42/frame_0001.fits");
    EXPECT_EQ(S(BatchTargetGuess::ObjectOrGuess(QStringLiteral(" M 31 "), path)), "M 31");
    for (const char* object : {"unknown", "UNKNOWN", "Panel 3", "  "})
        EXPECT_EQ(S(BatchTargetGuess::ObjectOrGuess(QString::fromUtf8(object), path)), "M42") << object;
    EXPECT_EQ(S(BatchTargetGuess::ObjectOrGuess(std::nullopt, path)), "M42");
}

TEST(BatchTargetGuess, TargetsFromPaths) {
    struct Case { const char* path; const char* target; };
    const Case cases[] = {
        {"/data/Astro/M31/2024-01-05/Light_M31_300.00s_Bin1_L_gain100_0001.fits", "M31"},
        {"/data/M45/Light_Pleiades_300s_Bin1_0001.fits", "M45"},
        {"/data/Astro/Orion/Light_M42_60s_Bin1_0001.fits", "M42"},
        {"/data/Astro/Rosette Nebula/2024-01-05/frame_0001.fits", "Rosette Nebula"},
        {"/data/imaging/2024-01-05 Rosette/frame_0001.fits", "Rosette"},
        {"/data/imaging/2024-01-05 Foo Bar/frame_0001.fits", "imaging"},
        {"/data/Astro/IC1805 Heart/frame_0001.fits", "IC 1805"},
        {"/data/Astro/Sh2-155 Cave/frame_0001.fits", "Sh2-155"},
        {"/data/imaging/NGC7000_3/Light_Panel 3_120s_Bin1_0001.fits", "NGC 7000_3"},
        {"/data/Orion Nebula/Panel2/frame_0001.fits", "Orion Nebula Panel2"},
        {"/data/Foo/Panel2/frame_0001.fits", "Panel2"},
        {"/data/NGC7000/Panel_2/frame_0001.fits", "NGC 7000"},
        {"/data/DWARF_RAW_TELE_M 31_EXP_15_GAIN_80_2024-01-05-21-30-12-123/M 31_15s80_Astro_20240105-213012345_12C.fits",
         "M31"},  // "M 31" now reads as a designation
        {"/data/Astro/Orion/Ha/frame_0001.fits", ""},
        {"/data/Astro/lights/flat_001.fits", ""},
        {"/home/frame.fits", "frame"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(BatchTargetGuess::TargetForFrame(QString::fromUtf8(c.path))), c.target) << c.path;
}

TEST(BatchTargetGuess, DwarfTargetsScoreAtLeastFifty) {
    const QString folder = QStringLiteral("DWARF_RAW_TELE_Sun_EXP_0.5_GAIN_60_20240105");
    EXPECT_EQ(S(BatchTargetGuess::GuessTargetFromPath(QStringLiteral("/mnt/") + folder + "/x_1.fits")), "Sun");
    EXPECT_EQ(S(BatchTargetGuess::GuessTargetFromPath(QStringLiteral("/mnt/Crab Nebula/") + folder + "/x_1.fits")),
              "Crab Nebula");
}

TEST(BatchTargetGuess, DatesAndPanels) {
    struct Case { const char* text; bool date; };
    for (auto [text, date] : {Case{"2024-01-05", true}, Case{"5/1/24", true}, Case{"05_01_2024", true},
                              Case{"20240105", false}, Case{"2024-2024-01", false}, Case{"2024-01-05-1", false}})
        EXPECT_EQ(BatchTargetGuess::IsDateToken(QString::fromUtf8(text)), date) << text;
    EXPECT_EQ(S(*BatchTargetGuess::StripLeadingDate(QStringLiteral("2024-01-05 - Rosette"))), "Rosette");
    EXPECT_FALSE(BatchTargetGuess::StripLeadingDate(QStringLiteral("2024-01-05")).has_value());
    EXPECT_TRUE(BatchTargetGuess::IsPanelFolder(QStringLiteral("M31_2")));
    EXPECT_TRUE(BatchTargetGuess::IsPanelFolder(QStringLiteral("NGC7000_1-2")));
    EXPECT_FALSE(BatchTargetGuess::IsPanelFolder(QStringLiteral("_2")));
    EXPECT_FALSE(BatchTargetGuess::IsPanelFolder(QStringLiteral("M31_")));
    EXPECT_FALSE(BatchTargetGuess::IsPanelFolder(std::nullopt));
    EXPECT_EQ(S(BatchTargetGuess::NormalisePanelName(QStringLiteral("ngc7000_3"))), "NGC 7000_3");
    EXPECT_TRUE(BatchTargetGuess::IsCalibrationType(QStringLiteral("lights1")));
    EXPECT_FALSE(BatchTargetGuess::IsCalibrationType(QStringLiteral("flat_001")));
}

}  // namespace
}  // namespace qm

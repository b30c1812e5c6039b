#include <gtest/gtest.h>

#include "targets/BatchPatterns.h"
#include "targets/BatchTargetNames.h"

namespace qm {
namespace {

std::string S(const QString& s) { return s.toStdString(); }

TEST(BatchPatterns, CaptureAndDwarfNamesYieldTheirTargets) {
    struct Case { const QRegularExpression& re; const char* text; const char* target; };  // target null: no match
    const Case cases[] = {
        {BatchPatterns::CaptureFileName(), "Light_M31_300.00s_Bin1_L_gain100_20240105-213012_-10.0C_0001", "M31"},
        {BatchPatterns::CaptureFileName(), "Preview_NGC 7000_500ms_Bin2", "NGC 7000"},
        {BatchPatterns::CaptureFileName(), "light_M 42_120s_Bin1_x", "M 42"},
        {BatchPatterns::CaptureFileName(), "Light_M31_Panel_2_60.5s_Bin1_0003", "M31_Panel_2"},
        {BatchPatterns::CaptureFileName(), "Flat_M31_1s_Bin1", nullptr},
        {BatchPatterns::CaptureFileName(), "Light__30s_Bin1", nullptr},
        {BatchPatterns::DwarfFileRegex(), "M31_10s80_Astro_20240105-213012345_12C", "M31"},
        {BatchPatterns::DwarfFileRegex(), "NGC 7000_15.5s60_tele_20231231-010203_-5c", "NGC 7000"},
        {BatchPatterns::DwarfFileRegex(), "M31_10s80_Astro_20240105-21301_12C", nullptr},
        {BatchPatterns::DwarfFolderRegex(), "DWARF_RAW_TELE_M 31_EXP_15_GAIN_80_2024-01-05-21-30-12-123", "M 31"},
        {BatchPatterns::DwarfFolderRegex(), "Dwarf3_RAW_WIDE_Orion Nebula_EXP_0.5_GAIN_60_20240105", "Orion Nebula"},
        {BatchPatterns::DwarfFolderRegex(), "DWARF_RAW_TELE_M 31_EXP_15_GAIN_80", nullptr},
    };
    for (const auto& c : cases) {
        auto m = c.re.match(QString::fromUtf8(c.text));
        EXPECT_EQ(m.hasMatch(), c.target != nullptr) << c.text;
        if (c.target && m.hasMatch()) {
            EXPECT_EQ(S(m.captured(QStringLiteral("target"))), c.target) << c.text;
        }
    }
}

TEST(BatchPatterns, PanelSlotAndCounterNames) {
    struct Case { const QRegularExpression& re; const char* text; bool match; };
    const Case cases[] = {
        {BatchPatterns::PanelIndexPattern(), "3", true},       {BatchPatterns::PanelIndexPattern(), "1-2", true},
        {BatchPatterns::PanelIndexPattern(), "12-", false},    {BatchPatterns::PanelIndexPattern(), "a1", false},
        {BatchPatterns::PanelIndexPattern(), "1-2-3", false},  {BatchPatterns::PanelPattern(), "Panel 3", true},
        {BatchPatterns::PanelPattern(), "panel_1-2", true},    {BatchPatterns::PanelPattern(), "Pane3", true},
        {BatchPatterns::PanelPattern(), "PAN-2", true},        {BatchPatterns::PanelPattern(), "pan__", true},
        {BatchPatterns::PanelPattern(), "Panel", false},       {BatchPatterns::PanelPattern(), "pnl 2", false},
        {BatchPatterns::PanelPattern(), "Panel 3a", false},    {BatchPatterns::PanelPattern(), "panel 1 ", false},
        {BatchPatterns::FrameSlotPattern(), "2024-01-05_21-30-12_slot1", true},
        {BatchPatterns::FrameSlotPattern(), "2024-1-05_21-30-12_slot", false},
        {BatchPatterns::FrameSlotPattern(), "2024-01-05_21-30-12_Slot", false},
        {BatchPatterns::FrameIndexPattern(), "m31_0001", true}, {BatchPatterns::FrameIndexPattern(), "m31-123", true},
        {BatchPatterns::FrameIndexPattern(), "m31.1234", true}, {BatchPatterns::FrameIndexPattern(), "m31_12", false},
        {BatchPatterns::FrameIndexPattern(), "m31 0001", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BatchPatterns::Matches(c.re, QString::fromUtf8(c.text)), c.match) << c.text;
}

TEST(BatchTargetNames, FindsDesignationsAtTheStartOfFreeText) {
    struct Case { const char* text; const char* designation; };  // designation null: nothing found
    const Case cases[] = {
        {"M31", "M31"}, {"m31", "M31"}, {"M031", "M31"}, {"M 031", "M31"}, {"Messier 31", "M31"},
        {"messier031", "M31"}, {"NGC7000", "NGC 7000"}, {"ngc_7000", "NGC 7000"}, {"NGC-7000", "NGC 7000"},
        {"NGC 7000", "NGC 7000"}, {"Sh2-155", "Sh2-155"}, {"SH2 155", "Sh2-155"}, {"sh 155", "Sh2-155"},
        {"Sharpless 155", "Sh2-155"}, {"B33", "Barnard 33"}, {"b 33", "Barnard 33"}, {"Barnard 33", "Barnard 33"},
        {"Melotte 111", "Mel 111"}, {"vdB 142", "VdB 142"}, {"hickson 92", "HCG 92"},
        {"IC1805 Heart", "IC 1805"}, {"IC 1805 Heart", "IC 1805"}, {"NGC7000_Ha", "NGC 7000"},
        {"M31_Panel 2", "M31"}, {"M31 a", "M31A"}, {"M31a", "M31A"}, {"NGC0", "NGC 0"}, {"ngc000", "NGC 0"},
        {"M0", "M0"},
        // A separator between the catalogue letters and the number no longer shifts the tail.
        {"M 31", "M31"}, {"M_31", "M31"}, {"M-31", "M31"}, {"NGC  7000", "NGC 7000"},
        // Refused.
        {"NGC 12345", nullptr}, {"PGC 12345", nullptr}, {"NGC 07000", nullptr}, {"M31_session", nullptr},
        {"M31cbg", nullptr}, {"M31_cbg", nullptr}, {"M31_light_001", nullptr}, {"NGC7000 stack 3", nullptr},
        {"M31 3", nullptr}, {"M31 and a very long remark that goes on and on", nullptr}, {"Orion", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto [designation, found] = BatchTargetNames::AsCatalogueDesignation(QString::fromUtf8(c.text));
        EXPECT_EQ(found, c.designation != nullptr) << c.text << " gave " << S(designation);
        if (c.designation) {
            EXPECT_EQ(S(designation), c.designation) << c.text;
        }
    }
}

TEST(BatchTargetNames, NormalizesNamesThatAreOnlyADesignation) {
    struct Case { const char* name; const char* result; bool changed; };
    const Case cases[] = {
        {"M 31", "M31", true}, {"M_31", "M31", true}, {"m31", "M31", true}, {"M031", "M31", true},
        {"M31", "M31", false}, {"NGC 7000", "NGC 7000", false}, {"NGC 07000", "NGC 7000", true},
        {"NGC 12345", "NGC 12345", false}, {"M31 Andromeda", "M31 Andromeda", false},
        {"IC1805 Heart", "IC1805 Heart", false},
        // Two numbers split by a blank are not glued into one ("M313").
        {"M31 3", "M31 3", false},
    };
    for (const auto& c : cases) {
        auto [name, changed] = BatchTargetNames::NormalizeTargetName(QString::fromUtf8(c.name));
        EXPECT_EQ(S(name), c.result) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
}

TEST(TargetCleanser, CanonicalNames) {
    struct Case { const char* name; const char* canonical; };
    const Case cases[] = {
        {" m  42 ", "M42"}, {"ngc 1976", "M42"}, {"NGC1976", "M42"}, {"NGC 224", "M31"}, {"NGC 0224", "NGC 224"},
        {"ic 434", "IC 434"}, {"Barnard 33", "BARNARD 33"}, {"mel 111", "MEL 111"}, {"M 13", "M13"},
        {"m013", "M13"}, {"M\t8", "M8"}, {"m 000", "M0"}, {"Sh2-155", "Sh2-155"}, {"Orion  Nebula", "Orion Nebula"},
        {"M13a", "M13a"}, {"A1", "A1"}, {"   ", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(S(TargetCleanser::Canonical(QString::fromUtf8(c.name))), c.canonical) << c.name;
}

}  // namespace
}  // namespace qm

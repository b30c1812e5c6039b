/*
 * Checks how a FrameRow turns a FrameResult into display texts, colours, names, tips and upload
 * values, and when it announces changes or asks for images. Most tests are tables: each case
 * alters a fresh result, builds a row on it and compares what the row's getters return. The row
 * shares the result with the test, so its constructor can write a guessed target back, and later
 * edits show once the row is read or refreshed. The last tests record signals and use a fake
 * loader installed through a static setter, which has to be taken out again before the loader
 * dies.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RowTestSupport.h"
#include "tests/engine/DateTestSupport.h"
#include "tests/support/TestSupport.h"
#include "viewmodel/FrameRow.h"

namespace qm {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
using Prepare = std::function<void(FrameResult&)>;
using CellOf = std::function<QString(FrameRow&)>;

// Gives UTF-8, the encoding of the expected literals, and lets a failed comparison print readable
// text.
std::string S(const QString& text) { return text.toStdString(); }

// Fixes locale and time zone for each test. Members are built before SetUp runs, so both are
// chosen by the time test::App() is called.
class FrameRowTest : public ::testing::Test {
protected:
    void SetUp() override { test::App(); }
    // Cells are checked in the invariant culture unless a test picks another.
    test::ScopedLocale locale_{QLocale::c()};
    // Keeps date texts from depending on the zone of the machine that runs the tests.
    test::ScopedTz tz_{"UTC"};
};

// One cell check: setup edits the result before the row is built, cell reads one getter, and
// expected is the UTF-8 text it must give.
struct CellCase {
    const char* name;
    Prepare setup;
    CellOf cell;
    const char* expected;
};

TEST_F(FrameRowTest, EveryDisplayCellWithValuesMissingValuesAndNaN) {
    // Shows whole degrees with halves going up, so 44.5 gives 45°. A zero angle on an unmeasured
    // or failed frame is a dash, since there it is no measurement.
    const CellOf trailAngle = [](FrameRow& r) { return r.TrailAngle(); };
    // Multiplies the median width by the pixel scale: 2.5 × 1.1 = 2.75, shown as 2.8″. A missing
    // or NaN scale gives a dash.
    const CellOf fwhmArcsec = [](FrameRow& r) { return r.FwhmArcsec(); };
    // Prefers arcseconds when a scale is known and falls back to pixels. The PSF width wins over
    // the median: 2.0 × 1.5 gives 3.0″ although the median is 2.5. The pixel form takes 2.125 to
    // 2.12, unlike the airmass cell, which takes 1.125 to 1.13.
    const CellOf fwhmCell = [](FrameRow& r) { return r.FwhmCell(); };
    // A filter that is present but empty stays empty; only a missing one becomes a dash.
    const CellOf filter = [](FrameRow& r) { return r.Filter(); };
    const CellOf altitude = [](FrameRow& r) { return r.Altitude(); };
    const CellOf airmass = [](FrameRow& r) { return r.Airmass(); };
    const CellOf skyRatio = [](FrameRow& r) { return r.SkyRatio(); };
    const CellOf fwhmRatio = [](FrameRow& r) { return r.FwhmRatio(); };
    const CellOf starRatio = [](FrameRow& r) { return r.StarRatio(); };
    // Zero means that no session size is known, so it shows as a dash and not as a number.
    const CellOf sessionSize = [](FrameRow& r) { return r.SessionSize(); };
    const CellOf cloudGlow = [](FrameRow& r) { return r.CloudGlow(); };
    // Uses the transparency loss when it is a number, otherwise one minus the star ratio: a ratio
    // of 0.6 gives 40%. The result is held between 0% and 100%, so a ratio of 1.3 reads 0% and a
    // loss of 1.4 reads 100%.
    const CellOf cloud = [](FrameRow& r) { return r.Cloud(); };
    // Names the source of the cloud figure, so it has to follow the same choice between
    // transparency and star ratio as the cell itself.
    const CellOf cloudTip = [](FrameRow& r) { return r.CloudTip(); };
    // Shows the good share, one minus the mean bad probability, with halves going to even: 0.125
    // gives 87.5 and so 88%, while 0.135 gives 86.5 and so 86%.
    const CellOf cnn = [](FrameRow& r) { return r.Cnn(); };
    // Without a score there is no model to name, even if the result carries one; a score without a
    // model name reads v4.
    const CellOf aiModel = [](FrameRow& r) { return r.AiModel(); };
    // Rounds its two numbers differently. For 0.125 of 20 patches the percentage 12.5 goes up to
    // 13, while the count 2.5 goes to the even 2. With no patches there is nothing to show.
    const CellOf cnnMean = [](FrameRow& r) { return r.CnnMean(); };
    const CellOf cnnPatches = [](FrameRow& r) { return r.CnnPatches(); };
    // A measured round frame must read 0.000. The same zero on a header-only or failed frame is a
    // dash, so Measured and Error decide and not the value.
    const CellOf trail = [](FrameRow& r) { return r.TrailDisplay(); };
    // Zero stars is a real finding on a measured frame and shows as 0; otherwise the zero is only
    // a default and shows as a dash.
    const CellOf stars = [](FrameRow& r) { return r.StarsDisplay(); };
    const CellCase cases[] = {
        {"trail-measured", [](FrameResult& r) { r.Measured = true; r.CoherentEllip = 0.1234; }, trail, "0.123"},
        {"trail-measured-round", [](FrameResult& r) { r.Measured = true; r.CoherentEllip = 0; }, trail, "0.000"},
        {"trail-header-only", [](FrameResult& r) { r.Measured = false; r.CoherentEllip = 0; }, trail, "-"},
        {"trail-error", [](FrameResult& r) { r.Measured = true; r.Error = "InvalidData: bad"; }, trail, "-"},
        {"stars-measured-none-found", [](FrameResult& r) { r.Measured = true; r.NStars = 0; }, stars, "0"},
        {"stars-measured", [](FrameResult& r) { r.Measured = true; r.NStars = 412; }, stars, "412"},
        {"stars-header-only", [](FrameResult& r) { r.Measured = false; r.NStars = 0; }, stars, "-"},
        {"stars-error", [](FrameResult& r) { r.Measured = false; r.Error = "IO: unreadable"; }, stars, "-"},
        {"angle-half-goes-up", [](FrameResult& r) { r.TrailAngle = 44.5; }, trailAngle, "45°"},
        {"angle-nan", [](FrameResult& r) { r.TrailAngle = kNaN; }, trailAngle, "-"},
        {"angle-header-only", [](FrameResult& r) { r.Measured = false; r.TrailAngle = 0; }, trailAngle, "-"},
        {"angle-error", [](FrameResult& r) { r.Error = "InvalidData: bad"; r.TrailAngle = 0; }, trailAngle, "-"},
        {"arcsec", [](FrameResult& r) { r.MedianFwhm = 2.5; r.PixelScale = 1.1; }, fwhmArcsec, "2.8″"},
        {"arcsec-without-scale", [](FrameResult& r) { r.MedianFwhm = 2.5; }, fwhmArcsec, "-"},
        {"arcsec-nan-scale", [](FrameResult& r) { r.MedianFwhm = 2.5; r.PixelScale = kNaN; }, fwhmArcsec, "-"},
        {"cell-prefers-arcsec", [](FrameResult& r) { r.MedianFwhm = 2.5; r.PsfFwhm = 2.0; r.PixelScale = 1.5; }, fwhmCell, "3.0″"},
        {"cell-pixels", [](FrameResult& r) { r.MedianFwhm = 3.456; }, fwhmCell, "3.46 px"},
        {"cell-psf-over-median", [](FrameResult& r) { r.MedianFwhm = 3.0; r.PsfFwhm = 2.125; }, fwhmCell, "2.12 px"},
        {"cell-nothing", [](FrameResult&) {}, fwhmCell, "-"},
        {"cell-nan", [](FrameResult& r) { r.MedianFwhm = kNaN; }, fwhmCell, "-"},
        {"filter", [](FrameResult& r) { r.Filter = "Ha"; }, filter, "Ha"},
        {"filter-empty-stays-empty", [](FrameResult& r) { r.Filter = ""; }, filter, ""},
        {"filter-missing", [](FrameResult&) {}, filter, "-"},
        {"altitude", [](FrameResult& r) { r.Altitude = 62.5; }, altitude, "63°"},
        {"altitude-missing", [](FrameResult&) {}, altitude, "-"},
        {"altitude-nan", [](FrameResult& r) { r.Altitude = kNaN; }, altitude, "-"},
        {"airmass", [](FrameResult& r) { r.Airmass = 1.125; }, airmass, "1.13"},
        {"airmass-missing", [](FrameResult&) {}, airmass, "-"},
        {"airmass-infinite", [](FrameResult& r) { r.Airmass = std::numeric_limits<double>::infinity(); }, airmass, "-"},
        {"sky-ratio", [](FrameResult& r) { r.SkyRatio = 1.5; }, skyRatio, "1.50"},
        {"sky-ratio-nan", [](FrameResult& r) { r.SkyRatio = kNaN; }, skyRatio, "-"},
        {"fwhm-ratio", [](FrameResult& r) { r.FwhmRatio = 1.3; }, fwhmRatio, "1.30×"},
        {"fwhm-ratio-missing", [](FrameResult&) {}, fwhmRatio, "-"},
        {"star-ratio", [](FrameResult& r) { r.StarRatio = 0.75; }, starRatio, "0.75×"},
        {"session-size", [](FrameResult& r) { r.SessionSize = 12; }, sessionSize, "12"},
        {"session-size-zero", [](FrameResult&) {}, sessionSize, "-"},
        {"glow-half-up", [](FrameResult& r) { r.CloudGlow = 0.125; }, cloudGlow, "13%"},
        {"glow-missing", [](FrameResult&) {}, cloudGlow, "-"},
        {"glow-nan", [](FrameResult& r) { r.CloudGlow = kNaN; }, cloudGlow, "-"},
        {"cloud-from-transparency", [](FrameResult& r) { r.TransparencyLoss = 0.25; r.StarRatio = 0.5; }, cloud, "25%"},
        {"cloud-from-star-ratio", [](FrameResult& r) { r.StarRatio = 0.6; }, cloud, "40%"},
        {"cloud-star-ratio-above-one-clamps", [](FrameResult& r) { r.StarRatio = 1.3; }, cloud, "0%"},
        {"cloud-loss-above-one-clamps", [](FrameResult& r) { r.TransparencyLoss = 1.4; }, cloud, "100%"},
        {"cloud-missing", [](FrameResult&) {}, cloud, "-"},
        {"cloud-nan-loss-falls-back", [](FrameResult& r) { r.TransparencyLoss = kNaN; r.StarRatio = 0.9; }, cloud, "10%"},
        {"tip-transparency", [](FrameResult& r) { r.TransparencyLoss = 0.1; }, cloudTip, "Stars dimmer than in the session's clear frames"},
        {"tip-star-ratio", [](FrameResult& r) { r.StarRatio = 0.9; }, cloudTip,
         "No stars could be matched: the share of the session's usual stars missing"},
        {"tip-none", [](FrameResult&) {}, cloudTip, "Not measured"},
        {"ai-score-to-even", [](FrameResult& r) { r.CnnMeanBadProb = 0.125; }, cnn, "88%"},
        {"ai-score-to-even-down", [](FrameResult& r) { r.CnnMeanBadProb = 0.135; }, cnn, "86%"},
        {"ai-score-missing", [](FrameResult&) {}, cnn, "-"},
        {"ai-score-nan", [](FrameResult& r) { r.CnnMeanBadProb = kNaN; }, cnn, "-"},
        {"ai-model-named", [](FrameResult& r) { r.CnnMeanBadProb = 0.2; r.CnnModel = "v7"; }, aiModel, "v7"},
        {"ai-model-default", [](FrameResult& r) { r.CnnMeanBadProb = 0.2; }, aiModel, "v4"},
        {"ai-model-without-score", [](FrameResult& r) { r.CnnModel = "v7"; }, aiModel, "-"},
        {"cnn-mean", [](FrameResult& r) { r.CnnBadFraction = 0.125; r.CnnPatches = 20; }, cnnMean, "13 % (2 of 20)"},
        {"cnn-mean-count-to-even", [](FrameResult& r) { r.CnnBadFraction = 0.5; r.CnnPatches = 5; }, cnnMean, "50 % (2 of 5)"},
        {"cnn-mean-no-patches", [](FrameResult& r) { r.CnnBadFraction = 0.5; }, cnnMean, "-"},
        {"cnn-mean-nan", [](FrameResult& r) { r.CnnBadFraction = kNaN; r.CnnPatches = 5; }, cnnMean, "-"},
        {"cnn-patches", [](FrameResult& r) { r.CnnPatches = 64; }, cnnPatches, "64"},
        {"cnn-patches-none", [](FrameResult&) {}, cnnPatches, "-"},
    };
    for (const auto& c : cases) {
        // A new result for each case, so no setup leaks into the next one.
        auto result = test::LightFrame("/data/M31/frame.fits");
        c.setup(*result);
        FrameRow row(result);
        EXPECT_EQ(S(c.cell(row)), c.expected) << c.name;
    }
}

TEST_F(FrameRowTest, CellsFollowTheUsersCulture) {
    // Replaces the fixture's invariant locale until the end of this test; it has to stand before
    // the cells are read.
    test::ScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
    auto result = test::LightFrame("/data/M31/frame.fits");
    result->MedianFwhm = 2.5;
    result->PixelScale = 1.1;
    result->Airmass = 1.234;
    result->CnnBadFraction = 0.25;
    result->CnnPatches = 8;
    FrameRow row(result);
    EXPECT_EQ(S(row.FwhmArcsec()), "2,8″");
    EXPECT_EQ(S(row.Airmass()), "1,23");
    // The culture supplies the no-break space before the percent sign, while the words around the
    // numbers stay English. The count is 0.25 × 8 = 2.
    EXPECT_EQ(S(row.CnnMean()), "25\u00A0% (2 of 8)");
}

// One verdict check. The manual flag is kept apart from setup because it belongs to the row and
// not to the result.
struct VerdictCase {
    const char* name;
    Prepare setup;
    bool manual;
    const char* text;
    QColor foreground;
    QColor background;
};

TEST_F(FrameRowTest, VerdictTextAndColours) {
    using namespace RowColors;
    // An error outranks the verdict, and a verdict other than good or bad reads UNKNOWN. A
    // header-only light frame shows a dash but keeps the colours of its verdict, whereas a
    // header-only dark shows the verdict itself. A verdict set by hand gets a pencil sign after
    // the text and keeps its colours.
    const VerdictCase cases[] = {
        {"good", [](FrameResult& r) { r.Verdict = "good"; }, false, "GOOD", GoodText, GoodBackground},
        {"bad", [](FrameResult& r) { r.Verdict = "bad"; }, false, "REJECTED", BadText, BadBackground},
        {"bad-by-hand", [](FrameResult& r) { r.Verdict = "bad"; }, true, "REJECTED \u270E", BadText, BadBackground},
        {"unknown", [](FrameResult&) {}, false, "UNKNOWN", WarningText, WarningBackground},
        {"odd-verdict", [](FrameResult& r) { r.Verdict = "maybe"; }, false, "UNKNOWN", WarningText, WarningBackground},
        {"error-wins", [](FrameResult& r) { r.Verdict = "good"; r.Error = "InvalidDataException: truncated"; }, false,
         "ERROR", BadText, BadBackground},
        {"header-only-light", [](FrameResult& r) { r.Measured = false; r.Verdict = "good"; }, false, "-", GoodText,
         GoodBackground},
        {"header-only-dark", [](FrameResult& r) { r.Measured = false; r.ImageType = "Dark"; r.Verdict = "good"; }, false,
         "GOOD", GoodText, GoodBackground},
    };
    for (const auto& c : cases) {
        auto result = test::LightFrame("/data/M31/frame.fits");
        c.setup(*result);
        FrameRow row(result);
        row.SetIsManual(c.manual);
        EXPECT_EQ(S(row.VerdictText()), c.text) << c.name;
        EXPECT_EQ(row.VerdictForeground(), c.foreground) << c.name;
        EXPECT_EQ(row.VerdictBackground(), c.background) << c.name;
    }
    // The backgrounds are translucent tints: 0x2A is 42 of 255, about 16% opaque, and 0x26 is 38,
    // about 15%.
    EXPECT_EQ(BadBackground.alpha(), 0x2A);
    EXPECT_EQ(GoodBackground.alpha(), 0x26);
    EXPECT_EQ(NeutralText, QColor(QStringLiteral("#E6EDF3")));
}

// One result checked against three colours at once, which also shows that a change meant for one
// of them leaves the others alone.
struct ColourCase {
    const char* name;
    Prepare setup;
    QColor cloud;
    QColor glow;
    QColor ai;
};

TEST_F(FrameRowTest, CloudGlowAndAiColours) {
    using namespace RowColors;
    // The edges themselves belong to the warning side: a loss or glow of exactly 0.1 already
    // warns. The AI colour follows the score, so a bad probability of 0.25 scores 75 and is good,
    // 0.3 scores 70 and warns, and 0.51 scores 49 and is bad. Missing and NaN values are neutral.
    // Texts in the reasons or warnings can turn a colour bad whatever the number says.
    const ColourCase cases[] = {
        {"nothing-measured", [](FrameResult&) {}, NeutralText, NeutralText, NeutralText},
        {"clear", [](FrameResult& r) { r.TransparencyLoss = 0.05; r.CloudGlow = 0.05; r.CnnMeanBadProb = 0.1; }, GoodText,
         GoodText, GoodText},
        {"at-the-warning-edges",
         [](FrameResult& r) { r.TransparencyLoss = 0.1; r.CloudGlow = 0.1; r.CnnMeanBadProb = 0.3; }, WarningText,
         WarningText, WarningText},
        {"reasons-and-warnings-name-them",
         [](FrameResult& r) {
             // A ratio of 0.95 is a loss of only 5%, which the clear case shows as good, so the
             // bad colour must come from the text about few stars.
             r.StarRatio = 0.95;
             r.Reasons = {"trailed stars", "few stars (40% of the session)"};
             r.Warnings = {"cloud glow 0.3 - not checked"};
             // Far below the warning edge of 0.1; the glow turns bad because a warning names it.
             r.CloudGlow = 0.01;
             r.CnnMeanBadProb = 0.51;
         },
         BadText, BadText, BadText},
        {"dimmer-inside-a-reason", [](FrameResult& r) { r.TransparencyLoss = 0.0; r.Reasons = {"stars 30% dimmer than this session"}; },
         BadText, NeutralText, NeutralText},
        {"case-matters", [](FrameResult& r) { r.TransparencyLoss = 0.0; r.Reasons = {"Few stars"}; r.CloudGlow = 0;
                                                // The capital letter keeps this text from matching,
                                                // so a glow of 0 stays good.
                                                r.Warnings = {"Cloud glow"}; },
         GoodText, GoodText, NeutralText},
        {"ai-at-75-is-good", [](FrameResult& r) { r.CnnMeanBadProb = 0.25; }, NeutralText, NeutralText, GoodText},
        {"nan-counts-as-unmeasured", [](FrameResult& r) { r.TransparencyLoss = kNaN; r.CloudGlow = kNaN; r.CnnMeanBadProb = kNaN; },
         NeutralText, NeutralText, NeutralText},
    };
    for (const auto& c : cases) {
        auto result = test::LightFrame("/data/M31/frame.fits");
        c.setup(*result);
        FrameRow row(result);
        EXPECT_EQ(row.CloudForeground(), c.cloud) << c.name;
        EXPECT_EQ(row.GlowForeground(), c.glow) << c.name;
        EXPECT_EQ(row.AiForeground(), c.ai) << c.name;
    }
}

// One target check. Both object fields are optional because a missing object must stay distinct
// from one that holds text such as Unknown.
struct TargetCase {
    const char* name;
    const char* path;
    std::optional<std::string> object;
    const char* imageType;
    std::optional<std::string> expectedObject;
};

TEST_F(FrameRowTest, TargetGuessedOnConstructionIsWrittenBackOnlyWhenNewAndNotEmpty) {
    // A usable object is kept, only trimmed. A missing or Unknown one is replaced by a guess from
    // the path, here the folder M42. The Orion/Ha path yields no guess, and then the old value
    // stays as it was, missing or Unknown. A FLAT is not guessed at all, while an empty image type
    // is treated like a light frame.
    const TargetCase cases[] = {
        {"object-kept", "/data/Astro/M42/frame_0001.fits", "M 31", "LIGHT", "M 31"},
        {"object-trimmed", "/data/Astro/M42/frame_0001.fits", " M 31 ", "LIGHT", "M 31"},
        {"unknown-object-guessed", "/data/Astro/M42/frame_0001.fits", "Unknown", "LIGHT", "M42"},
        {"missing-object-guessed", "/data/Astro/M42/frame_0001.fits", std::nullopt, "LIGHT", "M42"},
        {"empty-guess-keeps-missing", "/data/Astro/Orion/Ha/frame_0001.fits", std::nullopt, "LIGHT", std::nullopt},
        {"empty-guess-keeps-unknown", "/data/Astro/Orion/Ha/frame_0001.fits", "Unknown", "LIGHT", "Unknown"},
        {"calibration-never-guessed", "/data/Astro/M42/frame_0001.fits", std::nullopt, "FLAT", std::nullopt},
        {"failed-read-counts-as-light", "/data/Astro/M42/frame_0001.fits", std::nullopt, "", "M42"},
    };
    for (const auto& c : cases) {
        auto result = test::LightFrame(c.path);
        result->Object = c.object;
        result->ImageType = c.imageType;
        // The empty image type stands for a file that could not be read, so that case also needs
        // an error.
        if (std::string(c.imageType).empty()) result->Error = "IOException: unreadable";
        FrameRow row(result);
        // Reads the result the row was built on, which shows the write-back and not merely the
        // row's own text.
        EXPECT_EQ(result->Object, c.expectedObject) << c.name;
        // The row gives an empty string for a missing object, so the missing and the present case
        // can share one check.
        EXPECT_EQ(S(row.TargetName()), c.expectedObject.value_or("")) << c.name;
    }
}

TEST_F(FrameRowTest, UploadValuesInUnbinnedPixels) {
    struct Case {
        const char* name;
        Prepare setup;
        std::optional<double> hfr, hfrStDev, fwhm;
    };
    // Sizes are multiplied by the analysis bin and rounded to two decimals: 1.235 × 2 = 2.47 and
    // 2.5 × 2 = 5.0. The ties 1.125 and 0.375 are exact in binary and go to the even digit, 1.12
    // and 0.38. A width of zero is still a value, whereas missing, NaN and negative numbers give
    // no value at all.
    const Case cases[] = {
        {"binned-bayer", [](FrameResult& r) { r.AnalysisBin = 2; r.MedianHfr = 1.235; r.HfrStDev = 0.125; r.PsfFwhm = 2.5; },
         2.47, 0.25, 5.0},
        {"unbinned-tie-to-even", [](FrameResult& r) { r.MedianHfr = 1.125; r.HfrStDev = 0.375; r.PsfFwhm = 0.0; }, 1.12, 0.38, 0.0},
        {"nothing-measured", [](FrameResult&) {}, std::nullopt, std::nullopt, std::nullopt},
        {"nan-is-never-sent", [](FrameResult& r) { r.MedianHfr = kNaN; r.HfrStDev = kNaN; r.PsfFwhm = kNaN; }, std::nullopt,
         std::nullopt, std::nullopt},
        {"negative-is-never-sent", [](FrameResult& r) { r.MedianHfr = -1; r.HfrStDev = -1; }, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = test::LightFrame("/data/M31/frame.fits");
        c.setup(*result);
        FrameRow row(result);
        EXPECT_EQ(row.MeasuredHfr(), c.hfr) << c.name;
        EXPECT_EQ(row.MeasuredHfrStDev(), c.hfrStDev) << c.name;
        EXPECT_EQ(row.MeasuredFwhm(), c.fwhm) << c.name;
    }
}

// numpy computes √(2e/(e+1)) and rounds to 3 decimals with halves to even.
TEST_F(FrameRowTest, EffectiveEccentricityAgreesWithNumpy) {
    // The first two values lie at 169/343, where the formula comes to √(169/256) = 0.8125. That is
    // a tie at three decimals, which halves-to-even takes to 0.812.
    std::vector<double> values = {0.4927113702623907, 0.66015625 / 1.33984375, 1.0, 0.999};
    for (int k = 1; k <= 200; ++k) values.push_back(k * 0.005);
    std::ostringstream args;
    // Enough digits for numpy to start from the very same doubles, which the exact comparison
    // below depends on.
    args.precision(17);
    for (double v : values) args << v << ' ';
    const auto run = test::RunPython(R"(
import sys, numpy as np
for t in sys.argv[1].split():
    e = float(t)
    print('R %.17g' % np.round(np.sqrt(2 * e / (e + 1)), 3))
)",
                                     {args.str()});
    const auto rows = test::OracleRows(run.Output);
    // Stops here when Python gave too few or too many rows, since the loop indexes both lists
    // together.
    ASSERT_EQ(rows.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto got = FrameRow::NinaEccentricity(values[i]);
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(got.has_value()) << values[i];
        // Compared without a tolerance: both sides must round to the same double.
        EXPECT_EQ(*got, test::ParseNumber(rows[i])) << "e = " << values[i];
    }
    // The figure exists only above zero; zero, negative numbers and NaN give no value.
    for (double none : {0.0, -0.1, kNaN}) EXPECT_FALSE(FrameRow::NinaEccentricity(none).has_value()) << none;

    auto result = test::LightFrame("/data/M31/frame.fits");
    // √(2 × 0.5 / 1.5) = 0.81650, which rounds to 0.816.
    result->WEllipMedian = 0.5;
    EXPECT_EQ(FrameRow(result).EffectiveEccentricity(), 0.816);
}

TEST_F(FrameRowTest, CanUploadOnlyLightFramesWithoutErrorThatHaveStarsOrWereNotMeasured) {
    struct Case {
        const char* name;
        Prepare setup;
        bool canUpload;
    };
    // A star count of zero has two meanings. On a measured frame it blocks the upload, but on a
    // header-only frame nothing was counted and the upload is allowed. An error, a type other than
    // light or the object name Snapshot refuses the frame even though the rest of it would pass.
    const Case cases[] = {
        {"measured-with-stars", [](FrameResult&) {}, true},
        {"measured-starless", [](FrameResult& r) { r.NStars = 0; }, false},
        {"header-only", [](FrameResult& r) { r.Measured = false; r.NStars = 0; }, true},
        {"failed", [](FrameResult& r) { r.Error = "IOException: gone"; }, false},
        {"dark", [](FrameResult& r) { r.ImageType = "DARK"; }, false},
        {"snapshot", [](FrameResult& r) { r.Object = "Snapshot"; }, false},
    };
    for (const auto& c : cases) {
        auto result = test::LightFrame("/data/M31/frame.fits");
        c.setup(*result);
        EXPECT_EQ(FrameRow(result).CanUpload(), c.canUpload) << c.name;
    }
}

// One naming check, with the header values given as raw text just as a file may hold them,
// including quotes, spaces and nonsense.
struct ShortNameCase {
    const char* name;
    // The counter is the run of digits at the end of the name after a separator, kept as written:
    // _0042 gives #0042. Seven digits are not taken as a counter, and digits of other scripts are
    // accepted.
    const char* fileName;
    // Card names match in any letter case, and quotes and spaces around a value are dropped.
    // DATE-LOC goes before DATE-OBS even when it cannot be read, in which case no time is shown.
    // TIME-OBS completes a DATE-OBS that holds only a date.
    HeaderCards header;
    // The exposure is parsed and written again with at most two decimals: 1e2 becomes 100s and
    // 12.345 becomes 12.35s. Text that is not a number, NaN and negative values leave the part
    // out.
    std::optional<std::string> dateObs, filter, expTime;
    // Joins counter, time, filter and exposure, leaving out what is missing. Beside a counter the
    // time is shortened to minutes; without one it keeps its seconds. With neither counter nor
    // time, the file name without its extension is used.
    const char* shortName;
    const char* tipTail;  // what follows the path in the tooltip
};

TEST_F(FrameRowTest, ShortNamesAndTips) {
    const ShortNameCase cases[] = {
        {"counter-local-time", "M31_Ha_0042.fits", {{"DATE-LOC", "2024-10-05T22:15:03"}}, std::nullopt, "Ha", "300",
         "#0042 · 22:15 · Ha · 300s", "\nTaken 2024-10-05 22:15:03 local time"},
        {"seven-digits-no-counter", "IMG_0001234.fit", {}, "2024-01-01T21:05:09", std::nullopt, std::nullopt,
         "21:05:09", "\nTaken 2024-01-01 21:05:09 UTC"},
        {"filter-and-exposure-alone-make-no-name", "M31_light.fits", {}, "not a date", "L", "60", "M31_light", ""},
        {"bad-date-loc-hides-a-good-date-obs", "frame-0007.fits", {{"date-loc", "yesterday"}}, "2024-01-01T21:05:09",
         std::nullopt, "0.5", "#0007 · 0.5s", ""},
        {"quoted-date-loc", "a b 12.fits", {{"DATE-LOC", " '2024-10-05T01:02:03' "}}, std::nullopt, "  OIII ", "1e2",
         "#12 · 01:02 · OIII · 100s", "\nTaken 2024-10-05 01:02:03 local time"},
        {"date-obs-with-zone-is-shown-in-utc", "x_1.fits", {}, "2024-10-05T23:30:00+02:00", std::nullopt, std::nullopt,
         "#1 · 21:30", "\nTaken 2024-10-05 21:30:00 UTC"},
        {"exposure-not-positive", "x_2.fits", {}, std::nullopt, std::nullopt, "-5", "#2", ""},
        {"exposure-not-a-number", "x_3.fits", {}, std::nullopt, std::nullopt, "NaN", "#3", ""},
        {"other-script-digits", "M31_\u0664\u0662.fits", {}, std::nullopt, std::nullopt, std::nullopt, "#\u0664\u0662", ""},
        {"trailing-separator-no-counter", "M31_.fits", {}, std::nullopt, std::nullopt, std::nullopt, "M31_", ""},
        {"exposure-two-places", "x_4.fits", {}, std::nullopt, std::nullopt, " 12.345 ", "#4 · 12.35s", ""},
        {"date-obs-date-with-time-obs", "x_5.fits", {{"TIME-OBS", "'22:15:03.5'"}}, "2024-10-05", std::nullopt, std::nullopt,
         "#5 · 22:15", "\nTaken 2024-10-05 22:15:03 UTC"},
        {"date-obs-date-alone-is-no-midnight", "x_6.fits", {}, "2024-10-05", std::nullopt, std::nullopt, "#6", ""},
    };
    for (const auto& c : cases) {
        FrameResult r;
        r.Path = std::string("/data/") + c.fileName;
        r.Header = c.header;
        r.DateObs = c.dateObs;
        r.Filter = c.filter;
        r.ExpTime = c.expTime;
        // Calls the static builder with an explicit zone, so only the fields set above matter and
        // no row is needed. A DATE-OBS with an offset is turned into UTC: 23:30 at +02:00 reads
        // 21:30.
        const auto out = FrameRow::BuildShortName(QString::fromUtf8(c.fileName), r, TimeZone::Utc());
        EXPECT_EQ(S(out.ShortName), c.shortName) << c.name;
        EXPECT_EQ(S(out.NameTip), r.Path + c.tipTail) << c.name;
    }
}

TEST_F(FrameRowTest, LocalTimeWithAZoneIsShownInTheComputersZone) {
    FrameResult r;
    r.Path = "/data/x_1.fits";
    r.Header = HeaderCards{{"DATE-LOC", "2024-10-05T23:30:00Z"}};
    // From 23:30 UTC, Tokyo is nine hours ahead and reads 08:30 of the next day; New York has
    // daylight time in early October, four hours behind, and reads 19:30.
    for (const auto& [zone, label] : {std::pair{"Asia/Tokyo", "#1 · 08:30"}, std::pair{"America/New_York", "#1 · 19:30"}}) {
        // Must be set before the row is built in the next line; the row is made anew in each round
        // so that no name is carried over from the other zone.
        test::ScopedTz tz(zone);
        EXPECT_EQ(S(FrameRow(std::make_shared<FrameResult>(r)).ShortName()), label) << zone;
    }
}

TEST_F(FrameRowTest, ProfileTips) {
    auto result = test::LightFrame("/data/M31/frame.fits");
    // Supplies the star count that the tips quote.
    result->NShapeStars = 50;
    result->TrailAngle = 12.5;
    FrameRow row(result);
    // No images have arrived yet, so the tip promises a profile and does not report that there is
    // none.
    EXPECT_EQ(S(row.ProfileTip()), "Star profile renders when the frame is shown.");
    QImage dot(4, 4, QImage::Format_ARGB32);
    // A QImage made from a size starts with undefined pixels, so it is filled before use.
    dot.fill(Qt::white);
    // A null profile together with the tried flag means that rendering was attempted and gave
    // nothing, which is different from still waiting.
    row.SetImages(dot, QImage(), true);
    EXPECT_EQ(S(row.ProfileTip()), "No star profile - too few usable stars in this frame.");
    EXPECT_TRUE(row.ShowNoProfile());

    struct Case {
        double ellip;
        const char* tip;
    };
    // The percentages agree with √((1+e)/(1−e)) − 1: for 0.2 that is √1.5 = 1.2247, so 22%. An
    // ellipticity of 1.5 has no such root; its 1311% is what 0.99 gives, √199 = 14.107. A small
    // value and NaN both read as round. The angle 12.5 rounds up to 13°.
    for (const auto& c : {Case{0.02, "Mean of 50 stars - round."}, Case{0.2, "Mean of 50 stars - 22% longer than wide at 13°."},
                          Case{1.5, "Mean of 50 stars - 1311% longer than wide at 13°."}, Case{kNaN, "Mean of 50 stars - round."}}) {
        // Edited through the shared pointer after the row was built; the tip has to follow the new
        // value.
        result->CoherentEllip = c.ellip;
        row.SetImages(dot, dot, true);
        EXPECT_EQ(S(row.ProfileTip()), c.tip) << c.ellip;
    }

    auto failed = test::LightFrame("/data/M31/bad.fits");
    failed->Error = "InvalidDataException: the file ends inside its header";
    // The error text takes the place of every other tip, even though this row has no images
    // either.
    EXPECT_EQ(S(FrameRow(failed).ProfileTip()), "InvalidDataException: the file ends inside its header");
}

TEST_F(FrameRowTest, MatchesByVerdictAndNameIgnoringCase) {
    auto result = test::LightFrame("/data/M31/Light_M31_0001.fits");
    result->Verdict = "good";
    FrameRow row(result);
    struct Case {
        const char* filter;
        std::optional<QString> verdict;
        bool matches;
    };
    // An empty filter and a missing verdict each accept every row, and both conditions must hold
    // together. The name is compared without regard to letter case, but the verdict is exact, so
    // Good does not match good.
    const Case cases[] = {
        {"", std::nullopt, true}, {"m31", std::nullopt, true}, {"m31", QStringLiteral("good"), true},
        {"m31", QStringLiteral("bad"), false}, {"", QStringLiteral("Good"), false}, {"M32", std::nullopt, false},
        {"data", std::nullopt, false},  // folders are not part of the name
    };
    for (const auto& c : cases)
        EXPECT_EQ(row.Matches(QString::fromUtf8(c.filter), c.verdict), c.matches) << c.filter;
}

// Counts every change notification by its cell.
struct Recorder {
    // Both lambdas hold this recorder's address and the connections have no context object to end
    // them, so the recorder must not move or die while the row can still emit.
    explicit Recorder(FrameRow& row) {
        QObject::connect(&row, &FrameRow::cellsChanged, [this](const QList<int>& cells) {
            // Flattens the lists of all signals into one sequence of names, so its front and back
            // are the first and last cells announced.
            for (int cell : cells) seen.push_back(FrameRow::CellName(static_cast<FrameRow::Cell>(cell)));
        });
        // Counted apart from the cells, since verdictTextChanged is a signal of its own and could
        // fire a different number of times.
        QObject::connect(&row, &FrameRow::verdictTextChanged, [this] { ++verdictSignals; });
    }
    std::vector<std::string> seen;
    int verdictSignals = 0;
};

TEST_F(FrameRowTest, RefreshAnnouncesOnlyRealChanges) {
    auto result = test::LightFrame("/data/M31/frame.fits");
    result->Reasons = {"trailed stars"};
    FrameRow row(result);
    Recorder rec(row);

    // The first Refresh announces the whole range of cells even though the result has not been
    // touched since the row was built.
    row.Refresh();
    ASSERT_FALSE(rec.seen.empty());
    EXPECT_EQ(rec.seen.front(), "verdictText");
    EXPECT_EQ(rec.seen.back(), "effectiveEccentricity");
    EXPECT_EQ(rec.verdictSignals, 1);
    EXPECT_NE(row.LastSignature(), -1);

    rec.seen.clear();
    row.Refresh();
    EXPECT_TRUE(rec.seen.empty()) << "an unchanged result raises nothing";

    // Same number of reasons, other text.
    result->Reasons = {"soft stars"};
    // The number of reasons is still one, so a comparison by count alone would miss this change.
    row.Refresh();
    EXPECT_EQ(S(row.Reasons()), "soft stars");
    EXPECT_EQ(rec.verdictSignals, 2);
    // The reasons are announced ahead of the other cells, whereas the first refresh began with the
    // verdict text.
    EXPECT_EQ(rec.seen.front(), "reasons");

    // A hand verdict is idempotent: setting it twice and refreshing twice announces once.
    rec.seen.clear();
    result->Verdict = "bad";
    row.SetIsManual(true);
    row.SetIsManual(true);
    row.Refresh();
    row.Refresh();
    // The verdict and the flag both changed, yet the total rises only from 2 to 3 over four calls.
    EXPECT_EQ(rec.verdictSignals, 3);
    EXPECT_EQ(S(row.VerdictText()), "REJECTED \u270E");

    // Warnings announce HasWarnings only when it flips.
    rec.seen.clear();
    result->Warnings = {"cloud glow 0.3"};
    // Goes from no warnings to one, so the flag flips and must be announced.
    row.Refresh();
    EXPECT_NE(std::find(rec.seen.begin(), rec.seen.end(), "hasWarnings"), rec.seen.end());
    EXPECT_TRUE(row.HasWarnings());
    rec.seen.clear();
    result->Warnings = {"cloud glow 0.4"};
    // The text changes but there is still a warning, so the flag keeps its value and stays out of
    // the list.
    row.Refresh();
    EXPECT_EQ(std::find(rec.seen.begin(), rec.seen.end(), "hasWarnings"), rec.seen.end());
}

TEST_F(FrameRowTest, SettersAnnounceOnlyChanges) {
    FrameRow row(test::LightFrame("/data/M31/frame.fits"));
    Recorder rec(row);
    row.SetTargetName(row.TargetName());
    // The row already starts with the note light and unselected, so these calls set what is there
    // and must stay silent.
    row.SetSyncNote(QStringLiteral("light"));
    row.SetIsSelected(false);
    EXPECT_TRUE(rec.seen.empty());
    row.SetSyncNote(QStringLiteral("synced"));
    EXPECT_TRUE(row.IsSynced());
    // One setter announces two cells, because isSynced is derived from the note; the order of the
    // names is checked as well.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"syncNote", "isSynced"}));
    row.SetIsSelected(true);
    row.SetIsSelected(true);
    EXPECT_EQ(rec.seen.back(), "isSelected");
    // Two cells from the note and one from the selection; the repeated selection adds nothing.
    EXPECT_EQ(rec.seen.size(), 3u);
}

// Stands in for the image loader: counts requests and answers when told to.
struct FakeLoader : FrameImageRequests {
    // Only counts. The test plays the loader's answer itself by calling SetImages on the row.
    void Request(FrameRow&) override { ++requests; }
    int requests = 0;
};

TEST_F(FrameRowTest, ImagesAreRequestedOnceAndFailuresAreNotRetriedInALoop) {
    FakeLoader loader;
    // The loader is shared by all rows through a static setter and points to a local here, which
    // is why the last line of the test clears it.
    FrameRow::SetImageLoader(&loader);
    FrameRow row(test::LightFrame("/data/M31/frame.fits"));
    EXPECT_TRUE(row.Thumbnail().isNull());
    EXPECT_TRUE(row.Profile().isNull());
    // Reading the thumbnail sent the request, and reading the profile while it was open sent no
    // second one: a single request covers both images.
    EXPECT_EQ(loader.requests, 1) << "a pending request is not repeated";

    // The frame could not be rendered: nothing, profile tried.
    row.SetImages(QImage(), QImage(), true);
    EXPECT_FALSE(row.ImagesPending());
    // A view may read the thumbnail at each repaint, so a null image alone must not start a new
    // request.
    for (int i = 0; i < 5; ++i) row.Thumbnail();
    EXPECT_EQ(loader.requests, 1) << "a failed frame is not asked for again on every read";
    EXPECT_TRUE(row.ShowNoProfile());

    // Released (or cleared) rows may try again.
    row.ReleaseThumbnail();
    row.Thumbnail();
    // Releasing forgets the failed attempt, but it is the read after it that asks again.
    EXPECT_EQ(loader.requests, 2);

    QImage dot(2, 2, QImage::Format_ARGB32);
    dot.fill(Qt::white);
    row.SetImages(dot, dot, true);
    EXPECT_TRUE(row.IsThumbnailLoaded());
    EXPECT_TRUE(row.HasProfile());
    row.ReleaseThumbnail();
    EXPECT_TRUE(row.HasProfile()) << "the profile stays when the thumbnail goes";
    EXPECT_TRUE(row.ProfileTried());
    row.ReleaseProfile();
    EXPECT_FALSE(row.ProfileTried());
    // The profile counts as pending again once it is released, although no request has gone out:
    // the count checked below is still 2.
    EXPECT_TRUE(row.ProfilePending());

    auto failed = test::LightFrame("/data/M31/bad.fits");
    failed->Error = "IOException: gone";
    FrameRow errorRow(failed);
    errorRow.Thumbnail();
    EXPECT_EQ(loader.requests, 2) << "error rows never ask";
    // Clears the static pointer before the local loader is destroyed; otherwise rows in later
    // tests would call a dead object.
    FrameRow::SetImageLoader(nullptr);
}

}  // namespace
}  // namespace qm

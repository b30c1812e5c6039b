/*
 * Checks the number formatters against hand-picked cases, several locales and a Python oracle. A
 * NumberCulture, either the invariant one or one taken from a QLocale, goes into every formatter
 * and decides the separators and the percent pattern. The oracle test feeds the same doubles to
 * Python's Decimal and to the formatters, then compares the joined results line by line.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QString>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* name;
    double value;
    int decimals;  // -1: "0.##", -2: "P0"
    const char* expected;
};

// Picks the formatter from the decimals field: the two negative markers are tested first, and
// whatever is left is passed on as a real count of decimals.
QString Format(const Case& c, const NumberCulture& culture) {
    if (c.decimals == -1) return FormatUpToTwo(c.value, culture);
    if (c.decimals == -2) return FormatPercentWhole(c.value, culture);
    return FormatDecimals(c.value, c.decimals, culture);
}

// Display formats round halves away from zero, taking the value as the decimal it was rounded to.
TEST(DisplayFormat, HalvesGoAwayFromZeroInTheInvariantCulture) {
    // Ties are judged on the decimal text and not on the stored binary value. 7.05 is stored
    // slightly below 7.05 and 2.675 slightly below 2.675, yet they must give 7.1 and 2.68. The
    // percent cases scale by 100 first: 12.345 becomes 1234.5, which rounds to 1,235.
    const Case cases[] = {
        {"whole-tie-up", 12.5, 0, "13"},
        {"whole-tie-even-would-go-down", 44.5, 0, "45"},
        {"negative-tie-away", -2.5, 0, "-3"},
        {"tenth-stored-below-still-a-tie", 7.05, 1, "7.1"},
        {"hundredth-tie", 0.125, 2, "0.13"},
        {"hundredth-stored-below", 2.675, 2, "2.68"},
        {"not-a-tie", 2.674, 2, "2.67"},
        {"carry", 9.95, 1, "10.0"},
        {"nan", kNaN, 1, "NaN"},
        {"upto2-trims-zeros", 300.0, -1, "300"},
        {"upto2-one-decimal", 2.5, -1, "2.5"},
        {"upto2-tie", 0.125, -1, "0.13"},
        {"upto2-small", 0.001, -1, "0"},
        {"percent-tie", 0.145, -2, "15 %"},
        {"percent-plain", 0.35, -2, "35 %"},
        {"percent-grouped", 12.345, -2, "1,235 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c, NumberCulture::Invariant()).toStdString(), c.expected) << c.name;
}

TEST(DisplayFormat, CultureComesFromTheLocale) {
    const NumberCulture german = CultureOf(QLocale(QLocale::German, QLocale::Germany));
    // FormatDecimals takes the decimal comma but adds no group separator; FormatGrouped below does
    // add it.
    EXPECT_EQ(FormatDecimals(1234.5, 1, german), QStringLiteral("1234,5"));
    EXPECT_EQ(FormatUpToTwo(2.5, german), QStringLiteral("2,5"));
    EXPECT_EQ(FormatUpToTwo(300, german), QStringLiteral("300"));
    EXPECT_EQ(FormatPercentWhole(0.35, german), QStringLiteral("35\u00A0%"));
    EXPECT_EQ(FormatGrouped(1234567, german), QStringLiteral("1.234.567"));

    const NumberCulture english = CultureOf(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatPercentWhole(0.35, english), QStringLiteral("35%"));
    EXPECT_EQ(FormatGrouped(-1234, english), QStringLiteral("-1,234"));
    EXPECT_EQ(FormatGrouped(999, english), QStringLiteral("999"));

    const NumberCulture turkish = CultureOf(QLocale(QLocale::Turkish, QLocale::Turkey));
    // The percent sign can come before the number, so the culture has to carry a whole pattern and
    // not just a symbol.
    EXPECT_EQ(FormatPercentWhole(0.35, turkish), QStringLiteral("%35"));

    EXPECT_EQ(CultureOf(QLocale::c()), NumberCulture::Invariant());
}

// Python's Decimal of the 15-significant-digit text, quantized with ROUND_HALF_UP, is the oracle.
TEST(DisplayFormat, AgreesWithDecimalHalfUpOverAGrid) {
    std::vector<double> values;
    // Steps of 0.001 from -3 to 3 meet the ties of every format on both sides of zero, such as
    // 0.5, 0.05 and 0.005.
    for (int k = -3000; k <= 3000; ++k) values.push_back(k / 1000.0);
    for (int k = 0; k <= 400; ++k) values.push_back(k * 0.0125);
    values.push_back(1e-7);
    values.push_back(123456.785);
    std::ostringstream args;
    // 17 significant digits let Python read back exactly the same double.
    args.precision(17);
    for (double v : values) args << v << ' ';
    // Fix drops the minus sign from a result that rounded to zero: -0.004 quantizes to -0.00 and
    // is expected as 0.00.
    const auto run = test::RunPython(R"(
import sys
from decimal import Decimal, ROUND_HALF_UP
def Fix(o):
    return o[1:] if o.startswith('-') and set(o[1:]) <= set('0.') else o
for text in sys.argv[1].split():
    d = Decimal('%.15g' % float(text))
    out = [Fix(format(d.quantize(Decimal(q), rounding=ROUND_HALF_UP), 'f')) for q in ('1', '0.1', '0.01')]
    p = (d * 100).quantize(Decimal('1'), rounding=ROUND_HALF_UP)
    print('R', '|'.join(out + [Fix('{:,}'.format(p)) + ' %']))
)",
                                     {args.str()});
    std::istringstream lines(run.Output);
    std::string line;
    std::size_t i = 0;
    const NumberCulture inv = NumberCulture::Invariant();
    while (std::getline(lines, line)) {
        // Only lines marked with R carry results; other output is passed over without using up a
        // value.
        if (line.rfind("R ", 0) != 0) continue;
        ASSERT_LT(i, values.size());
        const double v = values[i++];
        std::string got = FormatDecimals(v, 0, inv).toStdString() + '|' + FormatDecimals(v, 1, inv).toStdString() + '|' +
                          FormatDecimals(v, 2, inv).toStdString() + '|' + FormatPercentWhole(v, inv).toStdString();
        const std::string want = line.substr(2);
        EXPECT_EQ(got, want) << "value " << v;
    }
    // Without this check, empty or shortened Python output would let the test pass with few or no
    // comparisons.
    EXPECT_EQ(i, values.size());
}

}  // namespace
}  // namespace qm

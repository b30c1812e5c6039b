/*
 * Reads catalogue designations out of free text by comparing a copy stripped of separators with a
 * table of lower-case prefixes, where the first row that passes every check wins. One reader
 * accepts a designation followed by other words and then checks those words in the text as
 * written, because stripping has erased where the number ended. The other accepts a name only when
 * nothing but a number and at most one letter follows the prefix. The cleanser at the end does not
 * use the table: it tries a short alias list first, then two patterns.
 */
#include "targets/BatchTargetNames.h"

#include <QRegularExpression>
#include <QStringList>

#include "targets/BatchPatterns.h"

namespace qm {
namespace {

// Plain ASCII ranges, so digits and letters of other scripts are never read as part of a
// designation.
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsSeparator(QChar c) { return c == u' ' || c == u'\t' || c == u'-' || c == u'.' || c == u'_'; }

QString LeadingDigits(const QString& s) {
    qsizetype n = 0;
    while (n < s.size() && IsAsciiDigit(s[n])) ++n;
    return s.left(n);
}

// Stops before the last digit, so "000" gives "0" rather than an empty number; an empty input
// stays empty.
QString WithoutLeadingZeros(const QString& digits) {
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == u'0') ++i;
    return digits.mid(i);
}

// True when digits in the trimmed text are split by separators ("M31 3"): stripping the
// separators would glue two numbers into one designation.
bool HasSplitNumber(const QString& text) {
    // In "M31 3" the 1 is followed by a blank and then a 3, so the number is split; in "M 31" the
    // blank follows a letter and does not count. "Sh2-155" counts as split too, so
    // NormalizeTargetName hands it back as written.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsAsciiDigit(text[i])) continue;
        qsizetype j = i + 1;
        if (j < text.size() && IsSeparator(text[j])) {
            while (j < text.size() && IsSeparator(text[j])) ++j;
            if (j < text.size() && IsAsciiDigit(text[j])) return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<BatchTargetNames::Catalog>& BatchTargetNames::Catalogs() {
    static const std::vector<Catalog> table = [] {
        // Order matters where one prefix begins another and a digit follows: "sh2" must stand
        // before "sh", or "Sh2-155" would be read as number 2155 instead of 155. Prefixes must be
        // lower case and free of separators, since they are compared with text in that form.
        const char* rows[][3] = {
            {"messier", "M", ""},        {"collinder", "Cr", " "}, {"cederblad", "Ced", " "}, {"trumpler", "Tr", " "},
            {"berkeley", "Berkeley", " "}, {"melotte", "Mel", " "}, {"palomar", "Pal", " "},  {"hickson", "HCG", " "},
            {"barnard", "Barnard", " "}, {"sharpless", "Sh2", "-"}, {"abell", "Abell", " "},  {"stock", "Stock", " "},
            {"king", "King", " "},       {"sh2", "Sh2", "-"},       {"hcg", "HCG", " "},      {"ldn", "LDN", " "},
            {"lbn", "LBN", " "},         {"pgc", "PGC", " "},       {"ugc", "UGC", " "},      {"rcw", "RCW", " "},
            {"eso", "ESO", " "},         {"ced", "Ced", " "},       {"gum", "Gum", " "},      {"ngc", "NGC", " "},
            {"vdb", "VdB", " "},         {"arp", "Arp", " "},       {"mel", "Mel", " "},      {"pal", "Pal", " "},
            {"sh", "Sh2", "-"},          {"cr", "Cr", " "},         {"tr", "Tr", " "},        {"ic", "IC", " "},
            {"m", "M", ""},              {"b", "Barnard", " "},
        };
        std::vector<Catalog> t;
        for (auto& r : rows) t.push_back({QString::fromLatin1(r[0]), QString::fromLatin1(r[1]), QString::fromLatin1(r[2])});
        return t;
    }();
    return table;
}

QString BatchTargetNames::StripSeparators(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!IsSeparator(c)) out += c;
    return out;
}

// Accepts digits plus at most one ASCII letter: "031" gives number "31", "1805a" gives "1805" with
// suffix "A". Anything else leaves Ok false and both strings empty.
BatchTargetNames::Split BatchTargetNames::SplitDesignation(const QString& rest) {
    Split s;
    const QString digits = LeadingDigits(rest);
    if (digits.isEmpty()) return s;
    const QString after = rest.mid(digits.size());
    if (after.size() > 1) return s;
    if (after.size() == 1 && !IsAsciiLetter(after[0])) return s;
    s.Number = WithoutLeadingZeros(digits);
    s.Suffix = after.toUpper();
    s.Ok = true;
    return s;
}

bool BatchTargetNames::IsJunkDesignationTail(const QString& tail) {
    if (tail.isEmpty()) return false;
    const QString lower = tail.toLower();
    bool allDigits = true;
    for (QChar c : lower) allDigits = allDigits && IsAsciiDigit(c);
    if (allDigits) return true;
    static const QStringList junk = {"cbg", "csc", "lpc", "mod", "st", "wcs", "session", "master",
                                     "aligned", "norm", "reg", "register", "combined", "combine", "drizzle"};
    // A whole word, or one followed by a hyphen or underscore, so "st" does not condemn a tail
    // such as "star". AsCatalogueDesignation passes tails without separators, so there "M31_wcs_2"
    // arrives as "wcs2" and gets through; AllowsDesignationTail then refuses it by its separate
    // words.
    for (const auto& w : junk)
        if (lower == w || lower.startsWith(w + u'-') || lower.startsWith(w + u'_')) return true;
    return false;
}

// Expects a lower-case word. A word made of digits alone counts as a frame number.
bool BatchTargetNames::IsFrameOrProcessingToken(const QString& word) {
    static const QStringList tokens = {"cbg", "csc", "lpc", "mod", "st", "wcs", "aligned", "norm", "reg", "register",
                                       "session", "master", "combined", "combine", "light", "flat", "dark", "bias", "pane"};
    if (tokens.contains(word)) return true;
    // Without this an empty word would pass the digit loop and count as a number.
    if (word.isEmpty()) return false;
    for (QChar c : word)
        if (!IsAsciiDigit(c)) return false;
    return true;
}

bool BatchTargetNames::AllowsDesignationTail(const QString& t, const QString& d) {
    // A designation spelled differently from the text, such as "M31" read from "Messier 31",
    // cannot be walked through it, so it is accepted without a look at the tail.
    if (!StripSeparators(t).startsWith(StripSeparators(d))) return true;
    if (t.size() < d.size()) return true;
    // Walk the designation's characters through the name as written, so a separator between the
    // catalogue letters and the number ("M 31", "NGC_7000") does not shift where the tail begins.
    // A separator inside the number ("M31 3") means the number read is not the one written.
    qsizetype numberStart = d.size();
    while (numberStart > 0 && !IsAsciiDigit(d[numberStart - 1])) --numberStart;
    while (numberStart > 0 && IsAsciiDigit(d[numberStart - 1])) --numberStart;
    qsizetype i = 0;
    for (qsizetype j = 0; j < d.size(); ++j) {
        if (IsSeparator(d[j])) continue;
        while (i < t.size() && IsSeparator(t[i])) {
            // For "M31 3" the designation is "M313" and its number starts at index 1; the blank
            // turns up before index 3, inside the number, so the reading is refused.
            if (j > numberStart && IsAsciiDigit(d[j])) return false;
            ++i;
        }
        if (i >= t.size() || t[i].toUpper() != d[j].toUpper()) return false;
        ++i;
    }
    QString rest = t.mid(i).trimmed();
    if (rest.isEmpty()) return true;
    qsizetype k = 0;
    while (k < rest.size() && QStringLiteral(" -_/.,").contains(rest[k])) ++k;
    rest = rest.mid(k).trimmed();
    if (rest.isEmpty()) return true;
    // Must come before the word check, which would refuse a panel tail for any bare number in it.
    if (BatchPatterns::Matches(BatchPatterns::PanelPattern(), rest)) return true;
    QString words = rest.toLower();
    for (QChar& c : words)
        if (c == u'_' || c == u'-' || c == u'/') c = u' ';
    // One such word refuses the whole tail: "M31_Andromeda" passes, "M31_Light_001" does not.
    for (const auto& w : words.split(u' ', Qt::SkipEmptyParts))
        if (IsFrameOrProcessingToken(w)) return false;
    if (rest.size() > 32) return false;
    // A tail without a single ASCII letter is not taken for a name.
    for (QChar c : rest)
        if (IsAsciiLetter(c)) return true;
    return false;
}

// The flag tells whether a designation was found; a row that fails any check only passes the text
// on to the next row.
std::pair<QString, bool> BatchTargetNames::AsCatalogueDesignation(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {QString(), false};
    const QString u = StripSeparators(t);
    if (u.isEmpty()) return {QString(), false};
    const QString lower = u.toLower();
    for (const auto& row : Catalogs()) {
        if (!lower.startsWith(row.Prefix)) continue;
        const QString rest = u.mid(row.Prefix.size());
        const QString number = LeadingDigits(rest);
        // More than four digits are not taken as a catalogue number, which keeps out a date run
        // onto a prefix, as in "M20240101".
        if (number.isEmpty() || number.size() > 4) continue;
        const QString tail = rest.mid(number.size());
        const bool singleLetter = tail.size() == 1 && IsAsciiLetter(tail[0]);
        if (!(tail.isEmpty() || singleLetter || !IsJunkDesignationTail(tail))) continue;
        QString designation = row.Canonical + row.Separator + WithoutLeadingZeros(number);
        if (singleLetter) designation += tail.toUpper();
        if (AllowsDesignationTail(t, designation)) return {designation, true};
    }
    return {QString(), false};
}

// Here the flag means the name was changed, so a name already in canonical form returns false just
// like one that is no designation.
std::pair<QString, bool> BatchTargetNames::NormalizeTargetName(const QString& name) {
    const QString trimmed = name.trimmed();
    const QString u = StripSeparators(trimmed);
    if (u.isEmpty() || HasSplitNumber(trimmed)) return {name, false};
    const QString lower = u.toLower();
    for (const auto& row : Catalogs()) {
        if (!lower.startsWith(row.Prefix)) continue;
        const Split split = SplitDesignation(u.mid(row.Prefix.size()));
        if (!split.Ok) continue;
        const QString candidate = row.Canonical + row.Separator + split.Number + split.Suffix;
        // Compared with the untrimmed input, so " M31 " counts as changed.
        if (candidate == name) return {name, false};
        return {candidate, true};
    }
    return {name, false};
}

QString TargetCleanser::Canonical(const QString& name) {
    if (name.trimmed().isEmpty()) return QString();
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QString collapsed = name.trimmed().split(blanks, Qt::SkipEmptyParts).join(u' ');
    static const std::vector<std::pair<QString, QStringList>> aliases = {
        {"M42", {"M 042", "M 42", "M42", "NGC 1976", "NGC1976"}},
        {"M31", {"M 031", "M 31", "M31", "NGC 224", "NGC224"}},
        {"M45", {"M 045", "M 45", "M45"}},
        {"M51", {"M 051", "M 51", "M51", "NGC 5194", "NGC5194"}},
        {"M101", {"M 101", "M101", "NGC 5457"}},
        {"M8", {"M 008", "M 8", "M8"}},
    };
    // Aliases must be tried before the patterns, or "NGC 1976" would match the letters pattern and
    // never become "M42".
    for (const auto& [canonical, names] : aliases)
        if (names.contains(collapsed, Qt::CaseInsensitive)) return canonical;
    // Needs two letters or more, which leaves "m013" to the Messier pattern. The letters are
    // upper-cased as a whole, so "Abell 39" becomes "ABELL 39", unlike the table's spelling. A
    // name that fits neither pattern keeps its case.
    static const QRegularExpression lettersNumber(QStringLiteral("^([A-Za-z]{2,})\\s*0*(\\d+)$"));
    static const QRegularExpression messier(QStringLiteral("^[Mm]\\s*0*(\\d+)$"));
    auto digits = [](const QString& g) { return g.isEmpty() ? QStringLiteral("0") : g; };
    if (auto m = lettersNumber.match(collapsed); m.hasMatch())
        return m.captured(1).toUpper() + u' ' + digits(m.captured(2));
    if (auto m = messier.match(collapsed); m.hasMatch()) return QStringLiteral("M") + digits(m.captured(1));
    return collapsed;
}

}  // namespace qm

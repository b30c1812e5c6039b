/*
 * Names the target of a frame from a given object name or, failing that, from its file and folder
 * names. The path is cut into components, nearest first, and the usable ones are scored: a
 * catalogue designation gets 100, a plausible phrase 60 and rejected text 0. The best score wins,
 * and on a tie the component nearest the file. A file name in the capture layout is parsed
 * separately and takes precedence, unless only the path yields a designation. List tests whose
 * parameter is called "lower" need text the caller has already lower-cased.
 */
#include "targets/BatchTargetGuess.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "targets/BatchPatterns.h"
#include "targets/BatchTargetNames.h"

namespace qm {
namespace {

// The "no target" result of GuessTargetFromPath, which callers compare exactly. Text from outside
// goes through IsUnknown instead, which ignores case.
const QString kUnknown = QStringLiteral("Unknown");

bool IsUnknown(const QString& s) { return s.compare(kUnknown, Qt::CaseInsensitive) == 0; }
bool IsPanel(const QString& s) { return BatchPatterns::Matches(BatchPatterns::PanelPattern(), s); }
bool HasDesignation(const QString& s) { return BatchTargetNames::AsCatalogueDesignation(s).second; }

// A substring test: an entry also hits inside a longer word, so short entries reject a lot.
bool ContainsAny(const QString& text, const QStringList& entries) {
    for (const auto& e : entries)
        if (text.contains(e)) return true;
    return false;
}

// Splits at each character of `separators`; runs of them give no empty words.
QStringList Words(const QString& text, const QString& separators) {
    QStringList words;
    QString current;
    for (QChar c : text) {
        if (separators.contains(c)) {
            if (!current.isEmpty()) words << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) words << current;
    return words;
}

// File name without its last extension, as a path's last component gives it.
QString NameWithoutExtension(const QString& path) {
    QString name = path;
    const qsizetype slash = name.lastIndexOf(u'/');
    if (slash >= 0) name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // The dot must not be the first character: ".fits" gives an empty name, "a.b.fits" gives
    // "a.b".
    return dot > 0 ? name.left(dot) : (dot == 0 ? QString() : name);
}

QString LeftTrimSeparators(QString s) {
    qsizetype k = 0;
    while (k < s.size() && QStringLiteral(" -_/.,").contains(s[k])) ++k;
    return s.mid(k).trimmed();
}

}  // namespace

QString BatchTargetGuess::ObjectOrGuess(const std::optional<QString>& object, const QString& path) {
    const QString trimmed = object ? object->trimmed() : QString();
    // A panel name such as "Panel 3" does not say which object was taken, so it is treated like a
    // missing name and the path decides.
    if (!trimmed.isEmpty() && !IsUnknown(trimmed) && !IsPanel(trimmed)) return trimmed;
    return TargetForFrame(path);
}

QString BatchTargetGuess::TargetForFrame(const QString& path) {
    // Needed by both branches below: as the better designation for a capture name, and as the
    // result when the file name does not fit that layout.
    const QString guess = GuessTargetFromPath(path);
    const auto m = BatchPatterns::CaptureFileName().match(NameWithoutExtension(path));
    if (m.hasMatch()) {
        const QString target = m.captured(QStringLiteral("target")).trimmed();
        if (!target.isEmpty() && !IsUnknown(target) && !IsPanel(target)) {
            auto [designation, found] = BatchTargetNames::AsCatalogueDesignation(target);
            QString r = found ? designation : NormalisePanelName(target);
            // A free-text name in the file gives way to a designation found in the path, but a
            // designation in the file name is kept whatever the path says.
            if (!IsDesignation(r) && IsDesignation(guess)) r = guess;
            return r;
        }
    }
    // Callers of this method get an empty string for no target, not "Unknown".
    if (guess == kUnknown) return QString();
    if (IsPanel(guess)) {
        // A panel folder won: name it after the target of the folder above it.
        QString folder = path;
        // Climbs one folder at a time until the folder that supplied the guess. For
        // "/data/Rosette/Panel3/x.fits", if neither folder name is a catalogue designation, both
        // score 60 and the nearer "Panel3" wins; guessing again from "/data/Rosette" then gives
        // "Rosette Panel3".
        for (;;) {
            const qsizetype slash = folder.lastIndexOf(u'/');
            if (slash < 0) break;
            folder = folder.left(slash);
            const QString name = folder.mid(folder.lastIndexOf(u'/') + 1);
            if (folder.isEmpty()) break;
            if (name == guess) {
                const qsizetype parentSlash = folder.lastIndexOf(u'/');
                // A folder directly below the root has its slash at index 0, where left(0) would
                // give an empty parent; "/" is passed instead.
                if (parentSlash > 0 || (parentSlash == 0 && folder.size() > 1)) {
                    const QString parent = parentSlash == 0 ? QStringLiteral("/") : folder.left(parentSlash);
                    const QString name2 = GuessTargetFromPath(parent);
                    if (name2 != kUnknown && !IsPanel(name2)) return name2 + u' ' + guess;
                }
                break;
            }
        }
    }
    return guess;
}

QStringList BatchTargetGuess::PathComponents(const QString& path) {
    // A relative path is completed from the current directory, so its result depends on where the
    // program runs.
    const QString absolute = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QStringList components;
    // The first entry is the file name without extension. GuessTargetFromPath relies on this
    // position to apply the file-only test.
    components << NameWithoutExtension(absolute);
    QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();
    // At most ten folders are taken, nearest first. A root name ends the walk rather than being
    // skipped, so "/Users/name/Astro/M31/x.fits" gives only "x" and "M31".
    for (int i = 0; i < 10 && !parts.isEmpty(); ++i) {
        const QString name = parts.takeLast();
        if (name.isEmpty() || IsPathRoot(name)) break;
        components << name;
    }
    return components;
}

QString BatchTargetGuess::GuessTargetFromPath(const QString& path) {
    // Below the lowest score, so a rejected component may be stored with score 0; the final test
    // for more than 0 still turns that into "Unknown".
    int best = -1;
    QString candidate;
    const QStringList components = PathComponents(path);
    for (int i = 0; i < components.size(); ++i) {
        const QString c = components[i].trimmed();
        if (c.isEmpty()) continue;
        // Names such as "Light_M31_300s_Bin1" are skipped here because "light" marks a processing
        // name; TargetForFrame reads their target through the capture pattern.
        if (i == 0 && IsProcessingFileName(c)) continue;
        const auto dwarf = DwarfTarget(c);
        if (!dwarf) {
            const Scored s = ScoreTargetComponent(c);
            // Strictly greater, so among equal scores the earlier component, the one nearer the
            // file, stays.
            if (s.Score > best) {
                best = s.Score;
                candidate = s.Text;
            }
        } else if (!dwarf->isEmpty()) {
            const Scored s = ScoreTargetComponent(*dwarf);
            // A target from the Dwarf layout counts at least 50 even when its text alone would be
            // rejected. It then beats having nothing but loses to a plausible phrase at 60. An
            // empty Dwarf target ("Unknown") is passed over entirely.
            const int effective = std::max(s.Score, 50);
            if (effective > best) {
                best = effective;
                candidate = s.Score > 0 ? s.Text : *dwarf;
            }
        }
    }
    return best > 0 ? NormalisePanelName(candidate) : kUnknown;
}

BatchTargetGuess::Scored BatchTargetGuess::ScoreTargetComponent(const QString& original) {
    QString component = original;
    bool dateStripped = false;
    // Without a leading date, or with nothing after it, the component stays as it was; a bare date
    // is then rejected below by IsDateFolderName.
    if (auto stripped = StripLeadingDate(component)) {
        component = *stripped;
        dateStripped = true;
    }
    const QString lower = component.toLower();
    // Must come before the reject tests: a short designation such as "M31" would fail
    // IsDeepSkyPhrase, and one ending in a long number could look like a frame counter.
    if (auto [designation, found] = BatchTargetNames::AsCatalogueDesignation(component); found) return {designation, 100};
    // After a stripped date, free text counts only if it holds a known object name: "1-2-3
    // Rosette" can reach 60, while "1-2-3 Dinner" gets 0.
    if (IsDateFolderName(component) || IsProcessingFolderName(lower) || IsCalibrationType(lower) ||
        IsLocationName(lower) || IsGearName(lower) || IsFilterName(lower) || IsConstellation(lower) ||
        IsGenericJunk(lower) || IsDerivedImageName(component) || !IsDeepSkyPhrase(component) ||
        (dateStripped && !IsKnownDeepSkyName(component)))
        return {QString(), 0};
    return {component, 60};
}

// Three outcomes: nullopt when the text has neither Dwarf layout and should be scored as usual, an
// empty string when the layout fits but the target is unknown, otherwise the target.
std::optional<QString> BatchTargetGuess::DwarfTarget(const QString& component) {
    auto m = BatchPatterns::DwarfFileRegex().match(component);
    if (!m.hasMatch()) m = BatchPatterns::DwarfFolderRegex().match(component);
    if (!m.hasMatch()) return std::nullopt;
    const QString target = m.captured(QStringLiteral("target")).trimmed();
    return IsUnknown(target) ? QString() : target;
}

bool BatchTargetGuess::IsPanelFolder(const std::optional<QString>& name) {
    if (!name || name->isEmpty()) return false;
    const qsizetype u = name->lastIndexOf(u'_');
    // Both sides of the last underscore must hold text: "M31_1-2" passes, "_3" and "M31_" do not.
    if (u <= 0 || u == name->size() - 1) return false;
    return BatchPatterns::Matches(BatchPatterns::PanelIndexPattern(), name->mid(u + 1));
}

// Rewrites only the part before the last underscore, and only when it is a designation; the
// underscore and what follows are carried over unchanged. With no such prefix the name is returned
// as it is.
QString BatchTargetGuess::NormalisePanelName(const QString& name) {
    const qsizetype u = name.lastIndexOf(u'_');
    if (u > 0) {
        auto [designation, found] = BatchTargetNames::AsCatalogueDesignation(name.left(u));
        if (found) return designation + name.mid(u);
    }
    return name;
}

// Accepts a designation alone or one followed by a panel index, so "M31_2" counts whenever "M31"
// does.
bool BatchTargetGuess::IsDesignation(const QString& name) {
    if (HasDesignation(name)) return true;
    const qsizetype u = name.lastIndexOf(u'_');
    return u > 0 && IsPanelFolder(name) && HasDesignation(name.left(u));
}

bool BatchTargetGuess::IsKnownDeepSkyName(const QString& text) {
    static const QStringList names = {"horse head", "horsehead", "heart and soul", "heart nebula", "soul nebula",
                                      "cocoon nebula", "bubble nebula", "elephant", "rosette", "pelican",
                                      "flaming star", "waning crescent", "crescent nebula", "lagoon", "trifid",
                                      "eagle", "omega", "veil", "north america", "sadr", "gamma cassiopeia",
                                      "iris", "ic 405"};
    return ContainsAny(text.trimmed().toLower(), names);
}

// The markers match anywhere in the text, so "stack" also covers "stacked". The counter pattern
// needs three digits or more: "rosette_001" is a derived name, "rosette_12" is not.
bool BatchTargetGuess::IsDerivedImageName(const QString& text) {
    static const QStringList markers = {"combine", "integrate", "attempt", "master", "stack", "lpc", "cbg", "csc",
                                        "wcs", "session", "drizzle", "registar", "registered", "aligned", "bpm"};
    const QString lower = text.trimmed().toLower();
    return ContainsAny(lower, markers) || BatchPatterns::Matches(BatchPatterns::FrameSlotPattern(), lower) ||
           BatchPatterns::Matches(BatchPatterns::FrameIndexPattern(), lower);
}

// Compares whole words, so "light_01" is rejected while "lightning" is not. One listed word is
// enough to reject the whole name.
bool BatchTargetGuess::IsProcessingFolderName(const QString& lower) {
    static const QSet<QString> words = {
        "light", "lights", "dark", "darks", "flat", "flats", "bias", "biases", "darkflat", "registered",
        "retina", "master", "calibration", "pixinsight", "export", "session", "lpc", "cbg", "csc", "mod",
        "st", "alog", "aligned", "process", "processing", "new", "folder", "fits", "stacked", "star",
        "stars", "integration", "dbe", "noise", "mosaic", "pane", "panel"};
    for (const auto& w : Words(lower, QStringLiteral(" -_./")))
        if (words.contains(w)) return true;
    return false;
}

bool BatchTargetGuess::IsProcessingFileName(const QString& text) {
    // Prefixes catch joined names that the word test misses: "masterflat" is one unlisted word but
    // starts with "master".
    static const QStringList prefixes = {"light_", "flat_", "dark_", "bias_", "master", "bpm", "darkflat"};
    const QString lower = text.toLower();
    for (const auto& p : prefixes)
        if (lower.startsWith(p)) return true;
    return IsProcessingFolderName(lower);
}

bool BatchTargetGuess::IsCalibrationType(const QString& lower) {
    static const QStringList types = {"bias", "dark", "flat", "darks", "flats", "light", "biases", "lights",
                                      "darkflat", "darkflats"};
    // Cuts at the first digit, so "flat12" is tested as "flat". A text that starts with a digit is
    // compared whole.
    QString cut = lower;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        if (lower[i] >= u'0' && lower[i] <= u'9') {
            if (i > 0) cut = lower.left(i);
            break;
        }
    }
    return types.contains(cut);
}

// Matches inside words, so "asi2600mm" is found by "asi2". Weigh a new short entry with care:
// every name that contains it loses its score unless it is a designation.
bool BatchTargetGuess::IsGearName(const QString& lower) {
    static const QStringList words = {
        "asi0", "asi1", "asi2", "asi3", "asi5", "asi6", "asi7", "asi8", "asi9", "zwo", "qhy", "atik", "sx", "fli",
        "sbig", "canon", "nikon", "sony", "ioptron", "cem", "eqmod", "eq6", "heq5", "az", "esprit", "explore", "gt81",
        "gt-81", "samyang", "takahashi", "fsq", "redcat", "william", "sharpstar", "askar", "svbony", "asi", "qh",
        "mount", "focuser", "guider", "guide", "rotator"};
    static const QStringList cameras = {"asi", "qhy", "zwo", "atik", "sx", "fli", "sbig", "canon", "nikon", "sony"};
    if (ContainsAny(lower, words)) return true;
    for (const auto& c : cameras)
        if (lower.startsWith(c)) return true;
    return false;
}

bool BatchTargetGuess::IsFilterName(const QString& lower) {
    static const QStringList names = {"b", "g", "h", "l", "r", "ha", "ir", "o3", "s2", "uv", "clc", "lum", "oii",
                                      "red", "sii", "uhc", "uul", "blue", "lext", "lpro", "oiii", "green", "l-enh",
                                      "l-ext", "l-pro", "ir-cut", "nebula", "l-enhance", "luminance", "narrowband"};
    // Shorter than the whole-name list on purpose of matching: "nebula" alone is rejected, but
    // "rosette nebula" is not, whereas "rosette ha" is, because "ha" is listed here too.
    static const QStringList words = {"ha", "uv", "lum", "sii", "lext", "oiii", "lpro", "l-ext", "l-pro"};
    if (names.contains(lower)) return true;
    for (const auto& w : lower.split(u' ', Qt::SkipEmptyParts))
        if (words.contains(w)) return true;
    return false;
}

bool BatchTargetGuess::IsLocationName(const QString& lower) {
    static const QStringList places = {
        "observatory", "california", "balkonowa", "bielefeld", "lubiatowo", "backyard", "warszawa", "ameryka",
        "biebrza", "podkowa", "piaski", "miasto", "gdansk", "sierpc", "krakow", "balkon", QStringLiteral("krak\u00F3w"),
        "warsaw", "poznan", "garden", "biele", "sopot", "city", QStringLiteral("wie\u015B"), "home", "wies", "dom", "hel"};
    // Only these entries match inside longer text; the others must be the whole name, which keeps
    // "hel" from rejecting "helix".
    static const QStringList contained = {"warszawa", "biebrza", "california", "sierpc"};
    return places.contains(lower) || ContainsAny(lower, contained);
}

// Only the bare name is rejected: "orion" says too little, but "orion nebula" can still score.
bool BatchTargetGuess::IsConstellation(const QString& lower) {
    static const QStringList names = {
        "camelopardalis", "canis major", "canis minor", "sagittarius", "ursa major", "ursa minor", "cassiopeia",
        "monoceros", "vulpecula", "andromeda", "centaurus", "eridanus", "hercules", "scorpius", "cepheus", "perseus",
        "lacerta", "pegasus", "cygnus", "taurus", "aquila", "pisces", "auriga", "carina", "cephes", "cancer",
        "gemini", "draco", "cetus", "aries", "orion", "virgo", "lyra", "leo"};
    return names.contains(lower);
}

// Whole names only, so a listed word inside a longer name does no harm here.
bool BatchTargetGuess::IsGenericJunk(const QString& lower) {
    static const QStringList words = {
        "calibration-frames", "astrofotografia", "astrocollector", "ekspertymenty", "podsumowanie", "eksperyment",
        "export_2025", "calibration", "photography", "astrophoto", "astrozjazd", "roznosci", "warsztat", "archiwum",
        "pictures", "catalog", "backups", "archive", "katalog", "session", "folder", "comets", "backup", "master",
        "komety", "images", "public", "photos", "astro", "sesja", "darks", "proby", "files", "trial", "pliki",
        "other", "rozne", QStringLiteral("pr\u00F3by"), "skra", "test", "flat", "data", "dane", "bias", "misc",
        "live", "inne", "cal", "new"};
    return words.contains(lower);
}

// Case matters: "Astro" ends the walk in PathComponents, while "astro" is kept there and rejected
// later by IsGenericJunk.
bool BatchTargetGuess::IsPathRoot(const QString& name) {
    static const QStringList roots = {"/", "k", "var", "usr", "tmp", "run", "opt", "mnt", "home", "root", "Astro",
                                      "Users", "media", "Desktop", "My Book", "Volumes", "Documents", "Downloads"};
    return roots.contains(name);
}

bool BatchTargetGuess::IsDeepSkyPhrase(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || IsDerivedImageName(t)) return false;
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    // Two words are enough, whatever their length. A single word needs at least four characters
    // and one unaccented Latin letter, which drops "12345" and short codes.
    if (t.split(ws, Qt::SkipEmptyParts).size() >= 2) return true;
    if (t.size() <= 3) return false;
    for (QChar c : t)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
    return false;
}

bool BatchTargetGuess::IsDateToken(const QString& text) {
    QString t = text.trimmed();
    // Brings the three accepted separators to one, so "1/2/3", "1_2_3" and "1-2-3" read alike.
    t.replace(u'/', u'-').replace(u'_', u'-');
    const QStringList pieces = t.split(u'-');
    if (pieces.size() != 3) return false;
    int four = 0, short_ = 0;
    for (const auto& p : pieces) {
        if (p.isEmpty()) return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9') return false;
        if (p.size() == 4) ++four;
        else if (p.size() <= 2) ++short_;
        else return false;
    }
    // Accepts one four-digit piece with two of one or two digits, in any order, or three short
    // pieces. Only the shape is tested, not the calendar: "99-99-99" passes, "12-345-6" does not.
    return (four == 1 && short_ == 2) || short_ == 3;
}

// The date must end at a blank or at the end of the text; "1-2-3_Rosette" has four pieces and
// gives no token.
QString BatchTargetGuess::LeadingDateToken(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype blank = t.indexOf(u' ');
    const QString head = blank < 0 ? t : t.left(blank);
    return IsDateToken(head) ? head : QString();
}

bool BatchTargetGuess::IsDateFolderName(const QString& text) {
    return !text.trimmed().isEmpty() && !LeadingDateToken(text).isEmpty();
}

std::optional<QString> BatchTargetGuess::StripLeadingDate(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const qsizetype blank = t.indexOf(u' ');
    const QString head = blank < 0 ? t : t.left(blank);
    const QString rest = blank < 0 ? QString() : t.mid(blank + 1);
    if (!IsDateToken(head)) return std::nullopt;
    // Also drops separators after the blank: "1-2-3 - Rosette" leaves "Rosette". If nothing
    // remains, the result is nullopt, so the caller never scores an empty name.
    const QString stripped = LeftTrimSeparators(rest);
    if (stripped.isEmpty()) return std::nullopt;
    return stripped;
}

}  // namespace qm

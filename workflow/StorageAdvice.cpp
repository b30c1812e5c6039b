/*
 * Sorts light frames into target-and-filter groups and works out which can be moved out, how much
 * space that frees and how to say so in text. Build makes one pass to group the rows and another
 * to split each group into kept, weaker and unusable frames, then sets RemoveWeaker from the
 * finished sums. The group methods derive their lists, bytes and advice from those sums and that
 * flag, so they give their real answer only after Build has filled the group. ToVariant hands the
 * result to the view with group positions in it, and PickOf turns such a position back into a
 * pick.
 */
#include "workflow/StorageAdvice.h"

#include <QCollator>
#include <QLocale>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "engine/Numbers.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {

namespace {

// Only exactly 1 stays singular, so zero reads "0 frames". Callers pass the word with its leading
// space.
QString Plural(const QString& word, std::int64_t n) { return n == 1 ? word : word + QLatin1Char('s'); }

}  // namespace

// ---- Picks and groups ----------------------------------------------------------------------

QString SummaryPick::Text() const { return QString::number(Count()) + QLatin1Char(' ') + Kind; }

// For example "M31 · Ha - 12 unusable frames". A pick without a group leaves the part before the
// dash empty.
QString SummaryPick::Title() const {
    const QString label = Group ? Group->Label() : QString();
    return label + QStringLiteral(" - ") + QString::number(Count()) + QLatin1Char(' ') + Kind +
           Plural(QStringLiteral(" frame"), Count());
}

QString SummaryGroup::Label() const { return Filter.isEmpty() ? Target : Target + QStringLiteral(" · ") + Filter; }

// The two figures are formatted separately, so they can have different units, as in "45 min kept
// of 2.5 h" with a point as decimal sign.
QString SummaryGroup::Integration() const {
    return StorageSummary::Hours(KeptHours) + QStringLiteral(" kept of ") + StorageSummary::Hours(TotalHours);
}

// A held-back group gives up nothing at all, not even weaker frames for which RemoveWeaker is set.
// Unusable frames come first, then the weaker ones. FreedBytes must follow the same two
// conditions, or the space promised would not match the frames listed.
std::vector<FrameRowPtr> SummaryGroup::Recommended() const {
    if (RemovesMost()) return {};
    std::vector<FrameRowPtr> out = UnusableFrames;
    if (RemoveWeaker) out.insert(out.end(), WeakerFrames.begin(), WeakerFrames.end());
    return out;
}

std::int64_t SummaryGroup::FreedBytes() const {
    if (RemovesMost()) return 0;
    return UnusableBytes + (RemoveWeaker ? WeakerBytes : 0);
}

// "held" and "-" both mean zero bytes: the first because the group is held back, the second
// because there is nothing to free.
QString SummaryGroup::Freed() const {
    const std::int64_t freed = FreedBytes();
    if (freed > 0) return StorageSummary::Size(freed);
    return RemovesMost() ? QStringLiteral("held") : QStringLiteral("-");
}

// The order of the cases matters. The held-back case comes first because it overrides
// RemoveWeaker, and it also guarantees TotalHours above zero for the division. Once w == 0 is
// dealt with, the remaining cases can speak of weaker frames without checking that there are some.
QString SummaryGroup::Advice() const {
    const auto u = static_cast<std::int64_t>(UnusableFrames.size());
    const auto w = static_cast<std::int64_t>(WeakerFrames.size());
    if (RemovesMost())
        return QStringLiteral("held back: ") + QString::number(u) +
               (u == 1 ? QStringLiteral(" unusable frame is ") : QStringLiteral(" unusable frames are ")) +
               FormatPercentWhole(UnusableHours / TotalHours) +
               QStringLiteral(" of this target's time - check them by eye before moving them");
    if (w == 0 && u == 0) return QStringLiteral("nothing to remove");
    if (w == 0) return QStringLiteral("remove ") + QString::number(u) + QStringLiteral(" unusable");
    if (RemoveWeaker)
        return QStringLiteral("remove all ") + QString::number(u + w) + QStringLiteral(" rejected - enough good data is left");
    // Reached only when weaker frames exist and must stay. With 2 kept hours, 3 weaker and 5 in
    // total, the text says that without the weaker 3 h only 2 h of 5 h is left.
    QString text = QStringLiteral("keep the ") +
                   (w == 1 ? QStringLiteral("weaker frame") : QString::number(w) + QStringLiteral(" weaker frames")) +
                   QStringLiteral(" (") + StorageSummary::Hours(WeakerHours) + QStringLiteral("): without ") +
                   (w == 1 ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" only ") +
                   StorageSummary::Hours(KeptHours) + QStringLiteral(" of ") + StorageSummary::Hours(TotalHours) +
                   QStringLiteral(" is left");
    if (u > 0) text += QStringLiteral("; remove ") + QString::number(u) + QStringLiteral(" unusable");
    return text;
}

// ---- The summary ---------------------------------------------------------------------------

QString StorageSummary::Hours(double hours) {
    // Written as a negated test so that NaN, which fails every comparison, also gives "0 min"
    // along with zero and negative values. Half an hour gives "30 min".
    if (!(hours > 0)) return QStringLiteral("0 min");
    if (hours < 1) return FormatDecimals(hours * 60, 0) + QStringLiteral(" min");
    return FormatDecimals(hours, 1) + QStringLiteral(" h");
}

// Units are powers of 1024 under the short names: 3 * 2^29 bytes is 1.5 GB. Each larger unit gets
// one more decimal, from none for MB to two for TB.
QString StorageSummary::Size(std::int64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (b < std::ldexp(1.0, 30)) {
        const QString megabytes = FormatDecimals(b / std::ldexp(1.0, 20), 0);
        // Some bytes never read as none: groups of "0 MB" would not add up to a total of "1 MB".
        if (bytes > 0 && megabytes == FormatDecimals(0, 0)) return QStringLiteral("< 1 MB");
        return megabytes + QStringLiteral(" MB");
    }
    if (b < std::ldexp(1.0, 40)) return FormatDecimals(b / std::ldexp(1.0, 30), 1) + QStringLiteral(" GB");
    return FormatDecimals(b / std::ldexp(1.0, 40), 2) + QStringLiteral(" TB");
}

// A missing, unreadable, infinite, zero or negative exposure counts as 0 seconds. Such a frame
// still counts in its group's frames and bytes, but adds nothing to the hours that decide what may
// be removed.
double StorageSummary::Seconds(const FrameRow& row) {
    const auto& text = row.Result().ExpTime;
    if (!text) return 0;
    // Invariant rules whatever the process locale. An exposure of "inf" or "nan" would poison
    // every sum of its group.
    const std::optional<double> value = ParseDouble(*text);
    return value && std::isfinite(*value) && *value > 0 ? *value : 0;
}

// A verdict set by hand outranks the measured flag: a manual "bad" is unusable even if the flag is
// clear. A "good" verdict, manual or not, is never unusable even if the flag is set. In the
// remaining cases the flag decides, and a "bad" frame without it ends up as weaker in Build.
bool StorageSummary::IsUnusable(const FrameRow& row) {
    const std::string& verdict = row.Result().Verdict;
    if (verdict == "bad" && row.IsManual()) return true;
    if (verdict == "good") return false;
    return row.Result().Unusable;
}

// Letter case is ignored and the short and long narrowband names share a rank, so "h" and "Ha"
// both give 4. Unknown and empty filters share rank 7, and Build then orders them by name.
int StorageSummary::FilterOrder(const QString& filter) {
    const QString f = filter.toUpper();
    if (f == QLatin1String("L")) return 0;
    if (f == QLatin1String("R")) return 1;
    if (f == QLatin1String("G")) return 2;
    if (f == QLatin1String("B")) return 3;
    if (f == QLatin1String("H") || f == QLatin1String("HA")) return 4;
    if (f == QLatin1String("O") || f == QLatin1String("OIII")) return 5;
    if (f == QLatin1String("S") || f == QLatin1String("SII")) return 6;
    return 7;
}

std::shared_ptr<StorageSummary> StorageSummary::Build(const std::vector<FrameRowPtr>& rows, double share, double hours) {
    // NaN is caught before clamping because its comparisons are all false and std::clamp would
    // pass it through, after which no group could meet the threshold.
    share = std::isnan(share) ? 0 : std::clamp(share, 0.0, 1.0);
    hours = std::isnan(hours) || hours < 0 ? 0 : hours;

    // 1-2. Light frames without error, grouped by (target, filter), exact comparison.
    std::vector<std::shared_ptr<SummaryGroup>> groups;
    // members[i] holds the rows of groups[i]; both grow together, so one index serves for both.
    std::vector<std::vector<FrameRowPtr>> members;
    std::map<std::pair<QString, QString>, std::size_t> index;
    for (const FrameRowPtr& row : rows) {
        const FrameResult& r = row->Result();
        // Rows skipped here appear in no count or total, ScannedBytes included.
        if (!r.IsLightFrame() || r.Error) continue;
        QString target = row->TargetName();
        // The assigned target name wins over the frame's own OBJECT value; the placeholder is used
        // only when OBJECT is missing. A missing filter becomes the empty string, so it shares a
        // group with an empty one.
        if (target.isEmpty()) target = r.Object ? QString::fromStdString(*r.Object) : QStringLiteral("(no target)");
        const QString filter = r.Filter ? QString::fromStdString(*r.Filter) : QString();
        // The position stored for a new key is groups.size() before the push below, which is
        // exactly where the new group lands.
        auto [it, added] = index.try_emplace({target, filter}, groups.size());
        if (added) {
            auto group = std::make_shared<SummaryGroup>();
            group->Target = target;
            group->Filter = filter;
            groups.push_back(group);
            members.emplace_back();
        }
        members[it->second].push_back(row);
    }

    // 3. Target (culture, ignoring case), filter rank, filter name.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Positions are sorted instead of the groups, so that groups and members stay in step.
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const SummaryGroup& x = *groups[a];
        const SummaryGroup& y = *groups[b];
        // Grouping is exact but this comparison ignores case, so "M31" and "m31" are two groups
        // that tie here and are ordered by filter.
        if (const int c = collator.compare(x.Target, y.Target); c != 0) return c < 0;
        const int fx = FilterOrder(x.Filter), fy = FilterOrder(y.Filter);
        if (fx != fy) return fx < fy;
        return x.Filter < y.Filter;
    });

    // 4-5. Each group's frames and the totals.
    auto summary = std::make_shared<StorageSummary>();
    for (std::size_t i : order) {
        SummaryGroup& g = *groups[i];
        for (const FrameRowPtr& row : members[i]) {
            const double h = Seconds(*row) / 3600;
            const std::int64_t bytes = row->Result().FileSize;
            g.TotalHours += h;
            summary->ScannedBytes += bytes;
            if (IsUnusable(*row)) {
                g.UnusableFrames.push_back(row);
                g.UnusableHours += h;
                g.UnusableBytes += bytes;
            } else if (row->Result().Verdict == "bad") {
                g.WeakerFrames.push_back(row);
                g.WeakerHours += h;
                g.WeakerBytes += bytes;
            } else {
                g.KeptFrames.push_back(row);
                g.KeptHours += h;
            }
        }
        // Needs the complete sums, so it comes after the row loop, and before Recommended,
        // FreedBytes and KeepsWeaker, which read it. With share 0.5 and hours 2, a group with 6 of
        // 10 hours kept passes, as 6 >= 5 and 6 >= 2; with 4 of 10 it fails the share. Meeting a
        // limit exactly is enough.
        g.RemoveWeaker = !g.WeakerFrames.empty() && g.KeptHours >= share * g.TotalHours && g.KeptHours >= hours;
        summary->KeptCount += static_cast<int>(g.KeptFrames.size());
        summary->RecommendedCount += static_cast<int>(g.Recommended().size());
        if (g.RemovesMost()) {
            summary->HeldBackCount += static_cast<int>(g.UnusableFrames.size());
            summary->HeldBackTargets += 1;
        }
        summary->TotalFreedBytes += g.FreedBytes();
        if (g.KeepsWeaker()) {
            summary->WeakerKeptCount += static_cast<int>(g.WeakerFrames.size());
            summary->WeakerKeptBytes += g.WeakerBytes;
        }
        summary->Groups.push_back(groups[i]);
    }

    // 6. Held-back groups first, then the most space freed.
    std::stable_sort(summary->Groups.begin(), summary->Groups.end(),
                     [](const std::shared_ptr<SummaryGroup>& a, const std::shared_ptr<SummaryGroup>& b) {
                         // Held-back groups all free 0 bytes, so they tie with each other. The
                         // stable sort leaves ties in the target and filter order set above.
                         if (a->RemovesMost() != b->RemovesMost()) return a->RemovesMost();
                         return a->FreedBytes() > b->FreedBytes();
                     });
    return summary;
}

QString StorageSummary::Headline() const {
    if (RecommendedCount == 0) return QStringLiteral("Nothing needs removing: every rejected frame still adds to its stack.");
    return QStringLiteral("Move out ") + FormatGrouped(RecommendedCount) + Plural(QStringLiteral(" frame"), RecommendedCount) +
           QStringLiteral(" to free ") + Size(TotalFreedBytes);
}

// The kept count and scanned size are always given; the weaker and held-back parts appear only
// when there is something to report.
QString StorageSummary::Detail() const {
    QStringList parts;
    parts << FormatGrouped(KeptCount) + QStringLiteral(" good frames stay");
    if (WeakerKeptCount > 0)
        parts << FormatGrouped(WeakerKeptCount) + QStringLiteral(" weaker frames (") + Size(WeakerKeptBytes) +
                     QStringLiteral(") are kept where removing them would leave too little data");
    if (HeldBackCount > 0)
        parts << FormatGrouped(HeldBackCount) + QStringLiteral(" unusable frames in ") + QString::number(HeldBackTargets) +
                     Plural(QStringLiteral(" target"), HeldBackTargets) +
                     QStringLiteral(" are held back: they are most of that target's time, so check them by eye first");
    parts << Size(ScannedBytes) + QStringLiteral(" scanned in all");
    return parts.join(QStringLiteral(" · ")) + QLatin1Char('.');
}

// Follows the display order of Groups. Build puts each row it accepts in one list of one group, so
// a row passed in once is not repeated here.
std::vector<FrameRowPtr> StorageSummary::Recommended() const {
    std::vector<FrameRowPtr> out;
    for (const auto& group : Groups) {
        std::vector<FrameRowPtr> some = group->Recommended();
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

QVariantMap StorageSummary::ToVariant() const {
    QVariantList groups;
    for (std::size_t i = 0; i < Groups.size(); ++i) {
        const SummaryGroup& g = *Groups[i];
        // The map carries the group's position in Groups instead of a pointer. It therefore has
        // meaning only for this summary, with Groups in the same order when PickOf reads it.
        auto pick = [&](const SummaryPick& p) {
            return QVariantMap{{QStringLiteral("text"), p.Text()},
                               {QStringLiteral("any"), p.Any()},
                               {QStringLiteral("group"), static_cast<int>(i)},
                               {QStringLiteral("kind"), p.Kind}};
        };
        groups << QVariantMap{{QStringLiteral("label"), g.Label()},
                              {QStringLiteral("integration"), g.Integration()},
                              {QStringLiteral("keptShare"), g.KeptShare()},
                              {QStringLiteral("freed"), g.Freed()},
                              {QStringLiteral("advice"), g.Advice()},
                              {QStringLiteral("needsLook"), g.NeedsLook()},
                              {QStringLiteral("kept"), pick(g.Kept())},
                              {QStringLiteral("weaker"), pick(g.Weaker())},
                              {QStringLiteral("unusable"), pick(g.Unusable())}};
    }
    return {{QStringLiteral("headline"), Headline()},
            {QStringLiteral("detail"), Detail()},
            {QStringLiteral("recommendedCount"), RecommendedCount},
            {QStringLiteral("groups"), groups}};
}

// The returned pick points into a group owned by this summary, so it must not outlive that group.
SummaryPick StorageSummary::PickOf(const QVariant& value) const {
    const QVariantMap map = value.toMap();
    bool ok = false;
    const int i = map.value(QStringLiteral("group")).toInt(&ok);
    // A value that is no map, or has no numeric group, fails the conversion and gives the empty
    // pick, as does a position out of range. A known kind with no frames still gives a pick with
    // Frames set and a count of 0.
    if (!ok || i < 0 || i >= static_cast<int>(Groups.size())) return {};
    const QString kind = map.value(QStringLiteral("kind")).toString();
    const SummaryGroup& g = *Groups[static_cast<std::size_t>(i)];
    if (kind == QLatin1String("kept")) return g.Kept();
    if (kind == QLatin1String("weaker")) return g.Weaker();
    if (kind == QLatin1String("unusable")) return g.Unusable();
    return {};
}

}  // namespace qm

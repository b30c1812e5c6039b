/*
 * Runs three tests from surest to loosest and returns at the first hit: the literal name, then a
 * normalised key, then the angle on the sky. Projects with Id 0 are left out before the first
 * test, so they can win none of them. In the two name tests the first hit in list order wins; only
 * the position test compares candidates with each other.
 */
#include "batching/upload/ProjectMatching.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "targets/BatchTargetNames.h"
#include "engine/Numbers.h"

namespace qm {
namespace {

double ToRadians(double degrees) { return degrees * std::numbers::pi / 180.0; }

const char* HowName(ProjectMatcher::How how) {
    switch (how) {
    case ProjectMatcher::How::Exact: return "Exact";
    case ProjectMatcher::How::Spelling: return "Spelling";
    case ProjectMatcher::How::Position: return "Position";
    }
    return "";
}

}  // namespace

QString ProjectMatcher::Match::ToString() const {
    return QStringLiteral("Match { Project = ") + QString::fromStdString(Project.ToString()) + QStringLiteral(", How = ") +
           QLatin1String(HowName(How)) + QStringLiteral(", SeparationDeg = ") +
           (SeparationDeg ? QString::fromStdString(FormatRoundTrip(*SeparationDeg)) : QString()) + QStringLiteral(" }");
}

QString ProjectMatcher::Key(const QString& name) {
    const QString canonical = TargetCleanser::Canonical(name);
    QString key;
    // Goes by whole code points, not UTF-16 units, so a letter outside the basic plane is tested
    // and lower-cased as one character and then written back as its two surrogates.
    for (const char32_t c : canonical.toUcs4()) {
        if (!QChar::isLetterOrNumber(c)) continue;
        const char32_t lower = QChar::toLower(c);
        if (QChar::requiresSurrogates(lower)) {
            key += QChar(QChar::highSurrogate(lower));
            key += QChar(QChar::lowSurrogate(lower));
        } else {
            key += QChar(static_cast<char16_t>(lower));
        }
    }
    return key;
}

double ProjectMatcher::Separation(double ra1, double dec1, double ra2, double dec2) {
    // The half-angle sine squared makes the right ascension wrap harmless: 359.9 against 0.1 on
    // the equator gives 0.2 degrees. The cap at 1.0 below keeps rounding near opposite points from
    // turning asin into NaN.
    const double s1 = std::sin(ToRadians(dec2 - dec1) / 2), s2 = std::sin(ToRadians(ra2 - ra1) / 2);
    const double h = s1 * s1 + std::cos(ToRadians(dec1)) * std::cos(ToRadians(dec2)) * s2 * s2;
    return 2 * std::asin(std::min(1.0, std::sqrt(h))) * 180.0 / std::numbers::pi;
}

std::optional<ProjectMatcher::Match> ProjectMatcher::Find(const QString& targetName, const std::vector<Project>& projects,
                                                          const std::optional<SkyPosition>& position) {
    std::vector<const Project*> candidates;
    for (const auto& p : projects)
        if (p.Id != 0) candidates.push_back(&p);

    const std::string name = targetName.toStdString();
    for (const Project* p : candidates)
        if (p->Name == name) return Match{*p, How::Exact, std::nullopt};

    // A name without letters or digits has an empty key, which would equal that of any other such
    // name.
    if (const QString k = Key(targetName); !k.isEmpty()) {
        for (const Project* p : candidates) {
            const bool byName = Key(QString::fromStdString(p->Name)) == k;
            const bool byTarget = p->TargetName && !p->TargetName->empty() && Key(QString::fromStdString(*p->TargetName)) == k;
            if (byName || byTarget) return Match{*p, How::Spelling, std::nullopt};
        }
    }

    if (!position) return std::nullopt;
    const Project* nearest = nullptr;
    double best = 0;
    for (const Project* p : candidates) {
        // Projects with panels and those lacking a coordinate cannot be measured as one field.
        if (!p->PanelIds.empty() || !p->Ra || !p->Dec) continue;
        const double sep = Separation(position->Ra, position->Dec, *p->Ra, *p->Dec);
        // Written as a negation so that a NaN separation is rejected too.
        if (!(sep <= 0.5)) continue;
        if (!nearest || sep < best) {
            nearest = p;
            best = sep;
        }
    }
    if (!nearest) return std::nullopt;
    return Match{*nearest, How::Position, best};
}

}  // namespace qm

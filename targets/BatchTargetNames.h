#pragma once
// Deep-sky catalogue designations in one canonical form, and canonical target names.
#include <QString>
#include <utility>
#include <vector>

namespace qm {

class BatchTargetNames {
public:
    struct Catalog {
        QString Prefix;     // lower case, matched after separators are removed
        QString Canonical;  // as written in a designation
        QString Separator;  // "", " " or "-"
        bool operator==(const Catalog&) const = default;
    };
    static const std::vector<Catalog>& Catalogs();

    // The designation at the start of a free text ("IC1805 Heart" -> "IC 1805"), if what follows is harmless.
    static std::pair<QString, bool> AsCatalogueDesignation(const QString& text);
    // Rewrites a name that is nothing but a designation ("m 31" -> "M31").
    static std::pair<QString, bool> NormalizeTargetName(const QString& name);

    static QString StripSeparators(const QString& text);
    struct Split {
        QString Number;
        QString Suffix;
        bool Ok = false;
    };
    static Split SplitDesignation(const QString& rest);
    static bool IsJunkDesignationTail(const QString& tail);
    static bool AllowsDesignationTail(const QString& name, const QString& designation);
    static bool IsFrameOrProcessingToken(const QString& word);
};

class TargetCleanser {
public:
    // Empty for a blank name; else blanks collapsed, known aliases, "ngc 7000" -> "NGC 7000", "m013" -> "M13".
    static QString Canonical(const QString& name);
};

}  // namespace qm

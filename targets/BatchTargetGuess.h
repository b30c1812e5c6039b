#pragma once
// Names the deep-sky target of one frame from its OBJECT text or, failing that, its path.
// Pure text work on the path: it never touches the file system.
#include <QString>
#include <QStringList>
#include <optional>

namespace qm {

class BatchTargetGuess {
public:
    struct Scored {
        QString Text;
        int Score = 0;
    };

    // The trimmed OBJECT text when usable, else the target read from the path; empty when none.
    static QString ObjectOrGuess(const std::optional<QString>& object, const QString& path);
    static QString TargetForFrame(const QString& path);
    // Best-scoring path component, or "Unknown".
    static QString GuessTargetFromPath(const QString& path);
    static bool IsPanelFolder(const std::optional<QString>& name);

    static bool IsDesignation(const QString& name);
    static QString NormalisePanelName(const QString& name);
    static QStringList PathComponents(const QString& path);
    static Scored ScoreTargetComponent(const QString& component);
    static std::optional<QString> DwarfTarget(const QString& component);
    static std::optional<QString> StripLeadingDate(const QString& text);

    static bool IsKnownDeepSkyName(const QString& text);
    static bool IsDerivedImageName(const QString& text);
    static bool IsProcessingFolderName(const QString& lower);
    static bool IsProcessingFileName(const QString& text);
    static bool IsCalibrationType(const QString& lower);
    static bool IsGearName(const QString& lower);
    static bool IsFilterName(const QString& lower);
    static bool IsLocationName(const QString& lower);
    static bool IsConstellation(const QString& lower);
    static bool IsGenericJunk(const QString& lower);
    static bool IsPathRoot(const QString& name);
    static bool IsDeepSkyPhrase(const QString& text);
    static bool IsDateToken(const QString& text);
    static QString LeadingDateToken(const QString& text);
    static bool IsDateFolderName(const QString& text);
};

}  // namespace qm

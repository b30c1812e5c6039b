#pragma once
// Observing sessions (the light rows of one camera, target, filter, exposure and night), the
// sessions rail beside the frame list (a flat list, or a tree of folders, nights and sessions),
// and the target names used for grouping. Everything here is rebuilt from the rows, never edited
// in place; the rail keeps its expansion and selection across rebuilds only through the keys.
// UI thread only.
#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/DateTime.h"
#include "shell/AppSettings.h"
#include "viewmodel/FrameRow.h"
#include "viewmodel/ViewModelBase.h"

namespace qm {

class SessionGroup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Sessions are built from the rows.")
    Q_PROPERTY(QString key READ Key CONSTANT)
    Q_PROPERTY(QString target READ Target CONSTANT)
    Q_PROPERTY(QString filter READ Filter CONSTANT)
    Q_PROPERTY(QString night READ Night CONSTANT)
    Q_PROPERTY(QString label READ Label CONSTANT)

public:
    SessionGroup(QString key, QString target, QString filter, QString night, std::vector<FrameRowPtr> rows);

    // Instrument, target name, filter, exposure text and night key joined with U+001F.
    const QString& Key() const { return key_; }
    const QString& Target() const { return target_; }
    const QString& Filter() const { return filter_; }
    const QString& Night() const { return night_; }
    const std::vector<FrameRowPtr>& Rows() const { return rows_; }
    // Target, filter and night, those not empty, joined with " · "; "Session" when all are empty.
    QString Label() const;
    // The folder of its rows (RailNode::FolderOf), once worked out; rows never change.
    const std::optional<QString>& Folder() const { return folder_; }
    void SetFolder(QString folder) const { folder_ = std::move(folder); }

private:
    QString key_;
    QString target_;
    QString filter_;
    QString night_;
    std::vector<FrameRowPtr> rows_;
    mutable std::optional<QString> folder_;
};
using SessionGroupPtr = std::shared_ptr<SessionGroup>;

// One target name found in the frames and the name used for it instead.
class TargetMapping : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Target mappings are built from the rows.")
    Q_PROPERTY(QString name READ Name CONSTANT)
    Q_PROPERTY(int count READ Count CONSTANT)
    Q_PROPERTY(QString canonical READ Canonical WRITE SetCanonical NOTIFY canonicalChanged)

public:
    TargetMapping(QString name, int count, QString canonical);

    const QString& Name() const { return name_; }
    int Count() const { return count_; }
    const QString& Canonical() const { return canonical_; }
    // Notifies, then runs Changed.
    void SetCanonical(const QString& value);

    std::function<void(TargetMapping&)> Changed;

signals:
    void canonicalChanged();

private:
    QString name_;
    int count_ = 0;
    QString canonical_;
};
using TargetMappingPtr = std::shared_ptr<TargetMapping>;

class RailNode;
using RailNodePtr = std::shared_ptr<RailNode>;

class RailNode : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rail nodes are built from the sessions.")
    Q_PROPERTY(QString key READ Key CONSTANT)
    Q_PROPERTY(QString label READ Label WRITE SetLabel)
    Q_PROPERTY(int kind READ Kind CONSTANT)
    Q_PROPERTY(bool isFolder READ IsFolder CONSTANT)
    Q_PROPERTY(bool isExpanded READ IsExpanded WRITE SetIsExpanded NOTIFY isExpandedChanged)
    Q_PROPERTY(QString counts READ Counts NOTIFY countsChanged)
    Q_PROPERTY(QList<QObject*> childNodes READ ChildObjects CONSTANT)

public:
    enum NodeKind { Folder = 0, NightKind = 1, SessionKind = 2 };

    RailNode(QString key, QString label, int kind, std::vector<SessionGroupPtr> sessions,
             std::vector<RailNodePtr> children = {});

    // "d:" + folder path, "n:" + folder path + "/" + target + U+001F + night, "s:" + session key.
    const QString& Key() const { return key_; }
    const QString& Label() const { return label_; }
    void SetLabel(const QString& value) { label_ = value; }
    int Kind() const { return kind_; }
    bool IsFolder() const { return kind_ == Folder; }
    bool IsExpanded() const { return isExpanded_; }
    void SetIsExpanded(bool value);
    const std::vector<SessionGroupPtr>& Sessions() const { return sessions_; }
    const std::vector<RailNodePtr>& Children() const { return children_; }
    // The rows of all its sessions, session by session.
    std::vector<FrameRowPtr> Frames() const;
    // "N frames · G good · R rejected".
    QString Counts() const;

    // Whether the row's session is one of this node's; constant time after the first call.
    bool Contains(const FrameRow& row) const;
    // The node, then each child's nodes, depth first, parents before children.
    std::vector<RailNode*> SelfAndDescendants();
    // Announces Counts again on this node and every descendant (after judging).
    void RefreshCounts();

    // One session node per session, in order, labelled with the session's label.
    static std::vector<RailNodePtr> Flat(const std::vector<SessionGroupPtr>& sessions);
    // The top nodes of the folder tree of the sessions.
    static std::vector<RailNodePtr> Tree(const std::vector<SessionGroupPtr>& sessions);
    static RailNodePtr Leaf(const SessionGroupPtr& session, const QString& label);
    // The folder of a session's rows: their one folder, else their common root.
    static QString FolderOf(const SessionGroup& session);
    // The longest run of leading "/" parts all folders share (letter case ignored), joined with
    // "/"; "/" when they share nothing, "" when there are no folders.
    static QString CommonRoot(const std::vector<QString>& folders);
    // L, R, G, B, Ha, OIII, SII, then everything else.
    static int FilterOrder(const QString& filter);
    // The first row's exposure as "0.##" + "s", the raw text when it does not parse, "" without rows.
    static QString Exposure(const SessionGroup& session);

signals:
    void isExpandedChanged();
    void countsChanged();

private:
    QList<QObject*> ChildObjects() const;

    QString key_;
    QString label_;
    int kind_ = Folder;
    std::vector<SessionGroupPtr> sessions_;
    std::vector<RailNodePtr> children_;
    bool isExpanded_ = false;
    mutable std::optional<std::unordered_set<const SessionGroup*>> sessionSet_;
};

// The rail's top nodes for the layout; roles "node", "key", "label", "kind", "isFolder",
// "isExpanded" and "counts".
class RailNodeListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The rail is built by the main view model.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NodeRole = Qt::UserRole + 1, KeyRole, LabelRole, KindRole, IsFolderRole, IsExpandedRole, CountsRole };

    explicit RailNodeListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override {
        return {{NodeRole, "node"}, {KeyRole, "key"}, {LabelRole, "label"}, {KindRole, "kind"},
                {IsFolderRole, "isFolder"}, {IsExpandedRole, "isExpanded"}, {CountsRole, "counts"}};
    }

    int count() const { return static_cast<int>(nodes_.size()); }
    const std::vector<RailNodePtr>& Nodes() const { return nodes_; }
    void Reset(std::vector<RailNodePtr> nodes);
    void Clear() { Reset({}); }

signals:
    void countChanged();

private:
    void RoleChanged(const RailNode* node, int role);

    std::vector<RailNodePtr> nodes_;
};

// The operations the main view model runs over its rows to build sessions, rail and targets.
struct SessionRail {
    // Rows whose result is a light frame without error, in the given order.
    static std::vector<FrameRowPtr> LightRows(const std::vector<FrameRowPtr>& allRows);
    // "yyyy-MM-dd" of the frame's noon-to-noon night in the site's local time (SessionKeys::Night);
    // "" for an undated frame.
    static QString NightOf(const FrameRow& row);
    // The sessions of the light rows, ordered by key; every row's Session is set to its group.
    // GatherSessions then MakeSessions, which over 10,000 rows may each take a step of their own.
    static std::vector<SessionGroupPtr> BuildSessions(const std::vector<FrameRowPtr>& lightRows);
    // Rows of one session key, before their session is made.
    struct Gathered {
        QString Key;
        std::vector<FrameRowPtr> Rows;
    };
    // The light rows gathered by session key, ordered by key, rows in their given order; the
    // rows themselves are left as they are.
    static std::vector<Gathered> GatherSessions(const std::vector<FrameRowPtr>& lightRows);
    // The same, a row at a time (rows given in their order), so the caller can spread the rows
    // over several steps.
    class Gatherer {
    public:
        void Add(const FrameRowPtr& row);
        // The groups, ordered by key; the gatherer is empty afterwards.
        std::vector<Gathered> Finish();

    private:
        struct ByBytes {
            QString Key;
            std::vector<std::size_t> Positions;  // in the order rows were added
            std::vector<FrameRowPtr> Rows;
        };
        std::vector<ByBytes> groups_;
        std::unordered_map<std::string, std::size_t> indexOf_;
        std::size_t added_ = 0;
    };
    // One session of each gathered key; every row's Session is set to its group.
    static std::vector<SessionGroupPtr> MakeSessions(std::vector<Gathered> gathered);
    // True without a verdict filter, else when some row of the session has no error and that verdict.
    static bool InRail(const SessionGroup& session, const std::optional<QString>& verdict);
    static std::vector<SessionGroupPtr> RailSessions(const std::vector<SessionGroupPtr>& sessions,
                                                     const std::optional<QString>& verdict);

    struct Rail {
        std::vector<SessionGroupPtr> Sessions;  // the sessions the rail shows
        std::vector<RailNodePtr> Top;           // the new top nodes
        RailNodePtr Selected;                   // the node to select, or none
    };
    // A new rail that keeps the old rail's expanded nodes and selection by key. On the first build
    // (no old nodes) every node is opened when there are at most 30, else only the top nodes.
    static Rail BuildRail(const std::vector<RailNodePtr>& oldTop, const RailNode* oldSelected,
                          const std::vector<SessionGroupPtr>& sessions, bool asTree,
                          const std::optional<QString>& verdict);
    // The same over the sessions the rail shows, already chosen by the verdict filter.
    static Rail BuildRailOf(const std::vector<RailNodePtr>& oldTop, const RailNode* oldSelected,
                            std::vector<SessionGroupPtr> railSessions, bool asTree);

    // One mapping per OBJECT name of the light rows, ordered by name: the override stored for it
    // when not empty, else the canonical form of the name. `changed` becomes each mapping's Changed.
    static std::vector<TargetMappingPtr> BuildTargets(const std::vector<FrameRowPtr>& lightRows,
                                                      const OrderedStringMap& overrides,
                                                      const std::function<void(TargetMapping&)>& changed = {});
    // The same from the light rows' OBJECT bytes (empty when missing) and how many rows carry each.
    static std::vector<TargetMappingPtr> TargetsOf(const std::unordered_map<std::string_view, int>& byBytes,
                                                   const OrderedStringMap& overrides,
                                                   const std::function<void(TargetMapping&)>& changed = {});
    // Gives every light row whose OBJECT has a mapping the mapped target name.
    static void ApplyTargets(const std::vector<FrameRowPtr>& allRows, const std::vector<TargetMappingPtr>& targets);
};

}  // namespace qm

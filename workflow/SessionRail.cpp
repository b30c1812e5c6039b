#include "workflow/SessionRail.h"

#include <QCollator>
#include <QJSEngine>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/Numbers.h"
#include "engine/SessionKeys.h"
#include "viewmodel/DisplayFormat.h"
#include "workflow/JudgedTargets.h"

namespace qm {

namespace {

// The nodes a rail reset replaced, kept until its deferred delete runs.
class RetiredNodes : public QObject {
public:
    RetiredNodes(std::vector<RailNodePtr> nodes, QObject* parent) : QObject(parent), nodes_(std::move(nodes)) {}

private:
    std::vector<RailNodePtr> nodes_;
};

const QString kDot = QStringLiteral(" \u00B7 ");
constexpr char16_t kUnitSeparator = u'\x1F';

QString QFromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString QFromStd(const std::optional<std::string>& text) { return text ? QFromStd(*text) : QString(); }
std::string_view Bytes(const std::optional<std::string>& text) { return text ? std::string_view(*text) : std::string_view(); }

QString JoinPresent(std::initializer_list<QString> parts) {
    QStringList present;
    for (const QString& part : parts)
        if (!part.isEmpty()) present << part;
    return present.join(kDot);
}

// How many leading "/" parts every folder shares, letter case ignored.
qsizetype CommonPartCount(const std::vector<QStringList>& split) {
    if (split.empty()) return 0;
    qsizetype count = split.front().size();
    for (const auto& parts : split) {
        qsizetype i = 0;
        while (i < count && i < parts.size() && parts[i].compare(split.front()[i], Qt::CaseInsensitive) == 0) ++i;
        count = i;
    }
    return count;
}

// Folder names in letter-case-blind order; names that differ only in case (distinct folders on
// Linux) stay apart, in ordinal order.
struct FolderNameLess {
    bool operator()(const QString& a, const QString& b) const {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    }
};

struct Dir {
    QString Name;
    std::map<QString, Dir, FolderNameLess> Children;
    std::vector<SessionGroupPtr> Sessions;
};

void CollectSessions(const Dir& entry, std::vector<SessionGroupPtr>& out) {
    out.insert(out.end(), entry.Sessions.begin(), entry.Sessions.end());
    for (const auto& [name, child] : entry.Children) CollectSessions(child, out);
}

std::vector<RailNodePtr> NodesOf(const Dir& entry, const QString& prefix) {
    std::vector<RailNodePtr> nodes;
    for (const auto& [name, sub] : entry.Children) {
        QString label = sub.Name;
        const Dir* last = &sub;
        // A chain of folders that hold nothing but one folder shows as one node "a / b / c".
        while (last->Sessions.empty() && last->Children.size() == 1) {
            last = &last->Children.begin()->second;
            label += QStringLiteral(" / ") + last->Name;
        }
        const QString path = prefix + u'/' + label;
        std::vector<SessionGroupPtr> sessions;
        CollectSessions(*last, sessions);
        nodes.push_back(std::make_shared<RailNode>(QStringLiteral("d:") + path, label, RailNode::Folder,
                                                   std::move(sessions), NodesOf(*last, path)));
    }

    // The entry's own sessions, one night node per target and night that holds several.
    struct Group {
        QString Target;
        QString Night;
        std::vector<SessionGroupPtr> Sessions;
    };
    std::vector<Group> groups;
    for (const auto& session : entry.Sessions) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.Target == session->Target() && g.Night == session->Night();
        });
        if (it == groups.end()) {
            groups.push_back({session->Target(), session->Night(), {}});
            it = groups.end() - 1;
        }
        it->Sessions.push_back(session);
    }
    QCollator blind{QLocale()};
    blind.setCaseSensitivity(Qt::CaseInsensitive);
    QCollator collator{QLocale()};
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        if (const int c = blind.compare(a.Target, b.Target)) return c < 0;
        return a.Night < b.Night;
    });
    for (auto& group : groups) {
        std::vector<QString> exposures;
        std::stable_sort(group.Sessions.begin(), group.Sessions.end(), [&](const SessionGroupPtr& a, const SessionGroupPtr& b) {
            const int ra = RailNode::FilterOrder(a->Filter()), rb = RailNode::FilterOrder(b->Filter());
            if (ra != rb) return ra < rb;
            if (const int c = collator.compare(a->Filter(), b->Filter())) return c < 0;
            return collator.compare(RailNode::Exposure(*a), RailNode::Exposure(*b)) < 0;
        });
        if (group.Sessions.size() == 1) {
            nodes.push_back(RailNode::Leaf(group.Sessions.front(), group.Sessions.front()->Label()));
            continue;
        }
        std::set<QString> seen;
        bool repeated = false;
        for (const auto& session : group.Sessions) repeated |= !seen.insert(session->Filter()).second;
        std::vector<RailNodePtr> children;
        for (const auto& session : group.Sessions) {
            const QString& filter = session->Filter();
            QString label = filter.isEmpty() ? QStringLiteral("No filter") : filter;
            if (filter.isEmpty() || repeated) label += kDot + RailNode::Exposure(*session);
            children.push_back(RailNode::Leaf(session, label));
        }
        const QString key = QStringLiteral("n:") + prefix + u'/' + group.Target + kUnitSeparator + group.Night;
        nodes.push_back(std::make_shared<RailNode>(key, JoinPresent({group.Target, group.Night}), RailNode::NightKind,
                                                   group.Sessions, std::move(children)));
    }
    return nodes;
}

void CollectAll(const std::vector<RailNodePtr>& top, std::vector<RailNode*>& out) {
    for (const auto& node : top) {
        const auto nodes = node->SelfAndDescendants();
        out.insert(out.end(), nodes.begin(), nodes.end());
    }
}

}  // namespace

// ---- SessionGroup ----

SessionGroup::SessionGroup(QString key, QString target, QString filter, QString night, std::vector<FrameRowPtr> rows)
    : key_(std::move(key)), target_(std::move(target)), filter_(std::move(filter)), night_(std::move(night)), rows_(std::move(rows)) {
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

QString SessionGroup::Label() const {
    const QString label = JoinPresent({target_, filter_, night_});
    return label.isEmpty() ? QStringLiteral("Session") : label;
}

// ---- TargetMapping ----

TargetMapping::TargetMapping(QString name, int count, QString canonical)
    : name_(std::move(name)), count_(count), canonical_(std::move(canonical)) {
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

void TargetMapping::SetCanonical(const QString& value) {
    if (!Assign(canonical_, value, &TargetMapping::canonicalChanged)) return;
    if (Changed) Changed(*this);
}

// ---- RailNode ----

RailNode::RailNode(QString key, QString label, int kind, std::vector<SessionGroupPtr> sessions,
                   std::vector<RailNodePtr> children)
    : key_(std::move(key)), label_(std::move(label)), kind_(kind), sessions_(std::move(sessions)), children_(std::move(children)) {
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

void RailNode::SetIsExpanded(bool value) { Assign(isExpanded_, value, &RailNode::isExpandedChanged); }

std::vector<FrameRowPtr> RailNode::Frames() const {
    std::vector<FrameRowPtr> rows;
    for (const auto& session : sessions_) rows.insert(rows.end(), session->Rows().begin(), session->Rows().end());
    return rows;
}

QString RailNode::Counts() const {
    int frames = 0, good = 0, rejected = 0;
    for (const auto& session : sessions_) {
        for (const auto& row : session->Rows()) {
            const FrameResult& r = row->Result();
            ++frames;
            if (!r.Error && r.Verdict == "good") ++good;
            if (r.Verdict == "bad") ++rejected;
        }
    }
    return QString::number(frames) + (frames == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames")) + kDot +
           QString::number(good) + QStringLiteral(" good") + kDot + QString::number(rejected) + QStringLiteral(" rejected");
}

bool RailNode::Contains(const FrameRow& row) const {
    const auto session = row.Session();
    if (!session) return false;
    if (!sessionSet_) {
        sessionSet_.emplace();
        for (const auto& s : sessions_) sessionSet_->insert(s.get());
    }
    return sessionSet_->count(session.get()) > 0;
}

std::vector<RailNode*> RailNode::SelfAndDescendants() {
    std::vector<RailNode*> nodes{this};
    for (const auto& child : children_) {
        const auto below = child->SelfAndDescendants();
        nodes.insert(nodes.end(), below.begin(), below.end());
    }
    return nodes;
}

void RailNode::RefreshCounts() {
    emit countsChanged();
    for (const auto& child : children_) child->RefreshCounts();
}

QList<QObject*> RailNode::ChildObjects() const {
    QList<QObject*> list;
    for (const auto& child : children_) list << child.get();
    return list;
}

std::vector<RailNodePtr> RailNode::Flat(const std::vector<SessionGroupPtr>& sessions) {
    std::vector<RailNodePtr> nodes;
    for (const auto& session : sessions) nodes.push_back(Leaf(session, session->Label()));
    return nodes;
}

RailNodePtr RailNode::Leaf(const SessionGroupPtr& session, const QString& label) {
    return std::make_shared<RailNode>(QStringLiteral("s:") + session->Key(), label, SessionKind,
                                      std::vector<SessionGroupPtr>{session});
}

QString RailNode::FolderOf(const SessionGroup& session) {
    if (session.Folder()) return *session.Folder();
    // The rows' folders compared as bytes first (a session's rows mostly share one); only the
    // distinct ones become texts.
    std::vector<std::string_view> seen;
    std::vector<QString> folders;
    for (const auto& row : session.Rows()) {
        const std::string_view path = row->Result().Path;
        const std::size_t slash = path.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view()
                                        : slash == 0                    ? path.substr(0, 1)
                                                                        : path.substr(0, slash);
        if (std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
        seen.push_back(folder);
        const QString text = QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
        if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(text);
    }
    QString folder = folders.size() == 1 ? folders.front() : CommonRoot(folders);
    session.SetFolder(folder);
    return folder;
}

QString RailNode::CommonRoot(const std::vector<QString>& folders) {
    if (folders.empty()) return {};
    std::vector<QStringList> split;
    for (const auto& folder : folders) split.push_back(folder.split(u'/'));
    const QString root = split.front().mid(0, CommonPartCount(split)).join(u'/');
    return root.isEmpty() ? QStringLiteral("/") : root;
}

std::vector<RailNodePtr> RailNode::Tree(const std::vector<SessionGroupPtr>& sessions) {
    std::vector<QStringList> split;
    for (const auto& session : sessions) split.push_back(FolderOf(*session).split(u'/'));
    // Each session's place below the root is what follows the shared parts of its folder. Taking
    // the parts themselves (not a relative path) keeps a folder whose shared parts differ only in
    // letter case from climbing out of the root through "..".
    const qsizetype shared = CommonPartCount(split);
    Dir root;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        Dir* entry = &root;
        for (qsizetype p = shared; p < split[i].size(); ++p) {
            const QString& name = split[i][p];
            if (name.isEmpty()) continue;
            Dir& child = entry->Children[name];
            child.Name = name;
            entry = &child;
        }
        entry->Sessions.push_back(sessions[i]);
    }
    return NodesOf(root, QString());
}

int RailNode::FilterOrder(const QString& filter) {
    static const std::vector<std::pair<QStringList, int>> kRanks = {
        {{"L", "LUM", "LUMINANCE", "CLEAR"}, 0}, {{"R", "RED"}, 1},       {{"G", "GREEN"}, 2},
        {{"B", "BLUE"}, 3},                      {{"H", "HA", "H-ALPHA"}, 4}, {{"O", "O3", "OIII"}, 5},
        {{"S", "S2", "SII"}, 6},
    };
    const QString name = filter.trimmed().toUpper();
    for (const auto& [names, rank] : kRanks)
        if (names.contains(name)) return rank;
    return 7;
}

QString RailNode::Exposure(const SessionGroup& session) {
    if (session.Rows().empty()) return {};
    const auto& text = session.Rows().front()->Result().ExpTime;
    if (!text) return {};
    const auto seconds = ParseDouble(*text);
    if (!seconds || !std::isfinite(*seconds)) return QFromStd(*text);
    return FormatUpToTwo(*seconds) + u's';
}

// ---- RailNodeListModel ----

int RailNodeListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RailNodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    RailNode* node = nodes_[static_cast<std::size_t>(index.row())].get();
    switch (role) {
        case NodeRole: return QVariant::fromValue(static_cast<QObject*>(node));
        case KeyRole: return node->Key();
        case LabelRole: return node->Label();
        case KindRole: return node->Kind();
        case IsFolderRole: return node->IsFolder();
        case IsExpandedRole: return node->IsExpanded();
        case CountsRole: return node->Counts();
        default: return {};
    }
}

void RailNodeListModel::Reset(std::vector<RailNodePtr> nodes) {
    const int before = count();
    beginResetModel();
    for (const auto& node : nodes_) disconnect(node.get(), nullptr, this, nullptr);
    // Delegates still being polished may read the old nodes: they live until the deferred
    // deletes posted with the reset have run, not until the next reset, which after a clear
    // would keep every row of the last scan alive.
    if (!nodes_.empty()) {
        auto* retired = new RetiredNodes(std::move(nodes_), this);
        retired->deleteLater();
    }
    nodes_.clear();
    for (auto& node : nodes) {
        if (!node) continue;
        const RailNode* raw = node.get();
        connect(raw, &RailNode::isExpandedChanged, this, [this, raw] { RoleChanged(raw, IsExpandedRole); });
        connect(raw, &RailNode::countsChanged, this, [this, raw] { RoleChanged(raw, CountsRole); });
        nodes_.push_back(std::move(node));
    }
    endResetModel();
    if (count() != before) emit countChanged();
}

void RailNodeListModel::RoleChanged(const RailNode* node, int role) {
    for (int i = 0; i < count(); ++i) {
        if (nodes_[static_cast<std::size_t>(i)].get() != node) continue;
        const QModelIndex at = index(i);
        emit dataChanged(at, at, {role});
        return;
    }
}

// ---- SessionRail ----

std::vector<FrameRowPtr> SessionRail::LightRows(const std::vector<FrameRowPtr>& allRows) {
    std::vector<FrameRowPtr> rows;
    for (const auto& row : allRows)
        if (row && row->Result().IsLightFrame() && !row->Result().Error) rows.push_back(row);
    return rows;
}

QString SessionRail::NightOf(const FrameRow& row) { return QFromStd(row.Night()); }

std::vector<SessionGroupPtr> SessionRail::BuildSessions(const std::vector<FrameRowPtr>& lightRows) {
    return MakeSessions(GatherSessions(lightRows));
}

std::vector<SessionRail::Gathered> SessionRail::GatherSessions(const std::vector<FrameRowPtr>& lightRows) {
    Gatherer gatherer;
    for (const FrameRowPtr& row : lightRows) gatherer.Add(row);
    return gatherer.Finish();
}

void SessionRail::Gatherer::Add(const FrameRowPtr& row) {
    // Gathered by the key as bytes first; only the distinct keys become texts, to be put in
    // UTF-16 code-unit order. The key is the result's, with the row's target name in place of
    // OBJECT and the night the row keeps.
    const FrameResult& r = row->Result();
    std::string key = SessionKeys::SessionKey(Bytes(r.Instrument), row->TargetName().toStdString(), Bytes(r.Filter),
                                              Bytes(r.ExpTime), row->Night());
    const auto [at, added] = indexOf_.try_emplace(std::move(key), groups_.size());
    if (added) groups_.push_back({QFromStd(at->first), {}, {}});
    ByBytes& group = groups_[at->second];
    group.Positions.push_back(added_++);
    group.Rows.push_back(row);
}

std::vector<SessionRail::Gathered> SessionRail::Gatherer::Finish() {
    std::vector<ByBytes> groups = std::move(groups_);
    groups_.clear();
    indexOf_.clear();
    added_ = 0;
    // Keys that differ as bytes may read the same as texts (bytes that are not UTF-8): one group,
    // its rows in the order they were added.
    std::stable_sort(groups.begin(), groups.end(), [](const ByBytes& a, const ByBytes& b) { return a.Key < b.Key; });
    std::vector<Gathered> gathered;
    gathered.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size();) {
        std::size_t next = g + 1;
        while (next < groups.size() && groups[next].Key == groups[g].Key) ++next;
        Gathered session{std::move(groups[g].Key), std::move(groups[g].Rows)};
        if (next > g + 1) {
            std::vector<std::pair<std::size_t, FrameRowPtr>> merged;
            for (std::size_t k = g; k < next; ++k)
                for (std::size_t i = 0; i < groups[k].Positions.size(); ++i)
                    merged.emplace_back(groups[k].Positions[i], k == g ? session.Rows[i] : groups[k].Rows[i]);
            std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            session.Rows.clear();
            for (auto& [position, row] : merged) session.Rows.push_back(std::move(row));
        }
        gathered.push_back(std::move(session));
        g = next;
    }
    return gathered;
}

std::vector<SessionGroupPtr> SessionRail::MakeSessions(std::vector<Gathered> gathered) {
    std::vector<SessionGroupPtr> sessions;
    sessions.reserve(gathered.size());
    for (Gathered& group : gathered) {
        const FrameRow& first = *group.Rows.front();
        auto session = std::make_shared<SessionGroup>(std::move(group.Key), first.TargetName(),
                                                      QFromStd(first.Result().Filter), NightOf(first), std::move(group.Rows));
        for (const auto& row : session->Rows()) row->SetSession(session);
        sessions.push_back(std::move(session));
    }
    return sessions;
}

bool SessionRail::InRail(const SessionGroup& session, const std::optional<QString>& verdict) {
    if (!verdict) return true;
    const std::string wanted = verdict->toStdString();
    return std::any_of(session.Rows().begin(), session.Rows().end(), [&](const FrameRowPtr& row) {
        return !row->Result().Error && row->Result().Verdict == wanted;
    });
}

std::vector<SessionGroupPtr> SessionRail::RailSessions(const std::vector<SessionGroupPtr>& sessions,
                                                       const std::optional<QString>& verdict) {
    std::vector<SessionGroupPtr> kept;
    for (const auto& session : sessions)
        if (InRail(*session, verdict)) kept.push_back(session);
    return kept;
}

SessionRail::Rail SessionRail::BuildRail(const std::vector<RailNodePtr>& oldTop, const RailNode* oldSelected,
                                         const std::vector<SessionGroupPtr>& sessions, bool asTree,
                                         const std::optional<QString>& verdict) {
    return BuildRailOf(oldTop, oldSelected, RailSessions(sessions, verdict), asTree);
}

SessionRail::Rail SessionRail::BuildRailOf(const std::vector<RailNodePtr>& oldTop, const RailNode* oldSelected,
                                           std::vector<SessionGroupPtr> railSessions, bool asTree) {
    std::vector<RailNode*> oldAll;
    CollectAll(oldTop, oldAll);
    std::set<QString> expanded;
    for (const RailNode* node : oldAll)
        if (node->IsExpanded()) expanded.insert(node->Key());

    Rail rail;
    rail.Sessions = std::move(railSessions);
    rail.Top = asTree ? RailNode::Tree(rail.Sessions) : RailNode::Flat(rail.Sessions);
    std::vector<RailNode*> all;
    CollectAll(rail.Top, all);

    // Only a rail with nodes to open says what the user opened: after a flat list (which has
    // none) a tree opens as on its first build.
    const bool oldHadBranches =
        std::any_of(oldAll.begin(), oldAll.end(), [](const RailNode* node) { return !node->Children().empty(); });
    if (oldHadBranches) {
        for (RailNode* node : all) node->SetIsExpanded(expanded.count(node->Key()) > 0);
    } else if (all.size() <= 30) {
        for (RailNode* node : all) node->SetIsExpanded(true);
    } else {
        for (const auto& node : rail.Top) node->SetIsExpanded(true);
    }

    RailNode* found = nullptr;
    if (oldSelected) {
        for (RailNode* node : all) {
            if (node->Key() == oldSelected->Key()) {
                found = node;
                break;
            }
        }
        // A session whose key changed (its target was renamed) is found again by its own key.
        if (!found && oldSelected->Sessions().size() == 1) {
            const QString& sessionKey = oldSelected->Sessions().front()->Key();
            for (RailNode* node : all) {
                if (node->Kind() == RailNode::SessionKind && node->Sessions().size() == 1 &&
                    node->Sessions().front()->Key() == sessionKey) {
                    found = node;
                    break;
                }
            }
        }
    }
    if (found) {
        for (RailNode* node : all) {
            if (node == found || node->Kind() == RailNode::SessionKind) continue;
            const auto below = node->SelfAndDescendants();
            if (std::find(below.begin() + 1, below.end(), found) != below.end()) node->SetIsExpanded(true);
        }
        // Hand out the owning pointer of the found node.
        std::function<RailNodePtr(const std::vector<RailNodePtr>&)> find = [&](const std::vector<RailNodePtr>& nodes) -> RailNodePtr {
            for (const auto& node : nodes) {
                if (node.get() == found) return node;
                if (auto inner = find(node->Children())) return inner;
            }
            return nullptr;
        };
        rail.Selected = find(rail.Top);
    }
    return rail;
}

std::vector<TargetMappingPtr> SessionRail::BuildTargets(const std::vector<FrameRowPtr>& lightRows,
                                                        const OrderedStringMap& overrides,
                                                        const std::function<void(TargetMapping&)>& changed) {
    // Counted by the bytes of OBJECT first; only the distinct names become texts.
    std::unordered_map<std::string_view, int> byBytes;
    for (const auto& row : lightRows) ++byBytes[Bytes(row->Result().Object)];
    return TargetsOf(byBytes, overrides, changed);
}

std::vector<TargetMappingPtr> SessionRail::TargetsOf(const std::unordered_map<std::string_view, int>& byBytes,
                                                     const OrderedStringMap& overrides,
                                                     const std::function<void(TargetMapping&)>& changed) {
    std::map<QString, int> counts;
    for (const auto& [bytes, count] : byBytes)
        counts[QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))] += count;
    std::vector<TargetMappingPtr> targets;
    for (const auto& [name, count] : counts) {
        // The same name the judging passes group the frames by.
        const QString canonical = QFromStd(JudgedTargets::RailName(name.toStdString(), overrides));
        auto mapping = std::make_shared<TargetMapping>(name, count, canonical);
        mapping->Changed = changed;
        targets.push_back(std::move(mapping));
    }
    return targets;
}

void SessionRail::ApplyTargets(const std::vector<FrameRowPtr>& allRows, const std::vector<TargetMappingPtr>& targets) {
    std::map<QString, QString> names;
    for (const auto& mapping : targets) names[mapping->Name()] = mapping->Canonical();
    // Each distinct OBJECT looked up once: 10,000 rows hold a few names.
    std::unordered_map<std::string_view, const QString*> mapped;  // none: no mapping
    for (const auto& row : allRows) {
        if (!row || !row->Result().IsLightFrame()) continue;
        const auto [at, added] = mapped.try_emplace(Bytes(row->Result().Object), nullptr);
        if (added) {
            const auto it = names.find(QFromStd(row->Result().Object));
            if (it != names.end()) at->second = &it->second;
        }
        if (at->second) row->SetTargetName(*at->second);
    }
}

}  // namespace qm

// The hand-over at the end of a scan: the targets, the sessions and the rail, the upload lists,
// the rows shown and the scan's counts, made again from every row. Over 50,000 rows each of these
// took the window's thread tens of milliseconds at once; here the rows are gone through at most
// kRowsPerStep per turn of the event loop, and what a pass found is handed over in a step of its
// own whose work grows with the sessions and names, not with the rows.
#include <unordered_map>
#include <unordered_set>

#include "batching/BatchViewModel.h"
#include "batching/upload/UploadGrouping.h"
#include "sync/PublishViewModel.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

std::string_view Bytes(const std::optional<std::string>& text) { return text ? std::string_view(*text) : std::string_view(); }

// The folder part of a path, as RailNode::FolderOf takes it.
std::string_view FolderBytes(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

struct MainViewModel::HandOver {
    // Passes over the rows (Count, Name, Bind, Filter), each followed by the step that hands
    // over what it found.
    enum class Phase { Count, Targets, Name, Sessions, Bind, Rail, Upload, Filter, Shown };
    Phase At = Phase::Count;
    std::size_t Next = 0;  // the next row (Count, Name, Filter) or the next session (Bind)
    std::size_t NextInSession = 0;
    std::uint64_t RowsVersion = 0;
    std::function<void()> Done;

    // Count: the light rows, what the upload grouping reads of them, the OBJECT names.
    RowCounts Counts;
    std::vector<FrameRowPtr> Light;
    std::vector<FrameRowPtr> LightForBatch;
    std::vector<GroupingInput> Grouping;
    std::unordered_map<std::string_view, int> Objects;

    // Name: each OBJECT looked up once; rows gathered by session key.
    std::map<QString, QString> Names;
    std::unordered_map<std::string_view, const QString*> Mapped;
    SessionRail::Gatherer Gatherer;

    // Bind: each row to its session; each session's folders and verdicts.
    std::vector<SessionGroupPtr> Sessions;
    struct SessionFacts {
        std::vector<std::string_view> Folders;  // distinct, as bytes
        bool HasGood = false;
        bool HasBad = false;
    };
    std::vector<SessionFacts> Facts;

    // Filter: the rows in scope and those shown, and whether the list holds every one of them.
    std::optional<QString> Verdict;
    QString NameFilter;
    std::unordered_set<const FrameRow*> Focus;
    std::vector<FrameRowPtr> Shown;
    int InScope = 0;
    bool AllListed = true;
    std::uint64_t FilterRuns = 0;
};

void MainViewModel::HandOverRows(std::function<void()> done) {
    handOverWork_ = StepWork{};
    auto state = std::make_shared<HandOver>();
    state->RowsVersion = rowsVersion_;
    state->Done = std::move(done);
    handOver_ = state;
    Later([this, state] { HandOverStep(state); });
}

void MainViewModel::CountStep(int rows) {
    ++handOverWork_.Steps;
    handOverWork_.Rows += rows;
    handOverWork_.LargestStep = std::max(handOverWork_.LargestStep, rows);
}

void MainViewModel::HandOverStep(std::shared_ptr<HandOver> state) {
    // Superseded by a newer hand-over, or the view model is closing.
    if (handOver_ != state) return;
    HandOver& h = *state;
    if (h.RowsVersion != rowsVersion_) {
        // Rows came or went under it (a removal, a clear): what it gathered no longer holds.
        auto fresh = std::make_shared<HandOver>();
        fresh->RowsVersion = rowsVersion_;
        fresh->Done = std::move(h.Done);
        handOver_ = fresh;
        ++handOverWork_.Restarts;
        Later([this, fresh] { HandOverStep(fresh); });
        return;
    }
    const std::size_t budget = kRowsPerStep;
    int worked = 0;
    switch (h.At) {
        case HandOver::Phase::Count:
            for (; h.Next < allRows_.size() && std::size_t(worked) < budget; ++h.Next, ++worked) {
                const FrameRowPtr& row = allRows_[h.Next];
                const FrameResult& r = row->Result();
                if (r.IsLightFrame()) ++h.Counts.Light;
                if (r.Error) ++h.Counts.Unreadable;
                else if (r.IsLightFrame() && !r.Measured) ++h.Counts.Unmeasured;
                if (!r.IsLightFrame() || r.Error) continue;
                h.Light.push_back(row);
                h.LightForBatch.push_back(row);
                h.Grouping.push_back({row, r.Header, r.Path, r.DateObs});
                ++h.Objects[Bytes(r.Object)];
            }
            if (h.Next == allRows_.size()) h.At = HandOver::Phase::Targets;
            break;
        case HandOver::Phase::Targets:
            HandOverTargets(h);
            break;
        case HandOver::Phase::Name:
            for (; h.Next < allRows_.size() && std::size_t(worked) < budget; ++h.Next, ++worked) {
                const FrameRowPtr& row = allRows_[h.Next];
                const FrameResult& r = row->Result();
                // A failed file counts as a light frame: it takes the mapped name too.
                if (!r.IsLightFrame()) continue;
                const auto [at, added] = h.Mapped.try_emplace(Bytes(r.Object), nullptr);
                if (added) {
                    const auto it = h.Names.find(QString::fromUtf8(at->first.data(), qsizetype(at->first.size())));
                    if (it != h.Names.end()) at->second = &it->second;
                }
                if (at->second) row->SetTargetName(*at->second);
                if (!r.Error) h.Gatherer.Add(row);
            }
            if (h.Next == allRows_.size()) h.At = HandOver::Phase::Sessions;
            break;
        case HandOver::Phase::Sessions:
            HandOverSessions(h);
            break;
        case HandOver::Phase::Bind:
            while (h.Next < h.Sessions.size() && std::size_t(worked) < budget) {
                const SessionGroupPtr& session = h.Sessions[h.Next];
                HandOver::SessionFacts& facts = h.Facts[h.Next];
                const auto& rows = session->Rows();
                for (; h.NextInSession < rows.size() && std::size_t(worked) < budget; ++h.NextInSession, ++worked) {
                    FrameRow& row = *rows[h.NextInSession];
                    row.SetSession(session);
                    const FrameResult& r = row.Result();
                    const std::string_view folder = FolderBytes(r.Path);
                    if (std::find(facts.Folders.begin(), facts.Folders.end(), folder) == facts.Folders.end())
                        facts.Folders.push_back(folder);
                    facts.HasGood = facts.HasGood || r.Verdict == "good";
                    facts.HasBad = facts.HasBad || r.Verdict == "bad";
                }
                if (h.NextInSession < rows.size()) break;
                ++h.Next;
                h.NextInSession = 0;
            }
            if (h.Next == h.Sessions.size()) h.At = HandOver::Phase::Rail;
            break;
        case HandOver::Phase::Rail:
            HandOverRail(h);
            break;
        case HandOver::Phase::Upload:
            HandOverUpload(h);
            break;
        case HandOver::Phase::Filter:
            for (; h.Next < allRows_.size() && std::size_t(worked) < budget; ++h.Next, ++worked) {
                const FrameRowPtr& row = allRows_[h.Next];
                if (!row->Result().IsLightFrame()) continue;
                if (selectedSession_ && !selectedSession_->Contains(*row)) continue;
                if (focusRows_ && !h.Focus.count(row.get())) continue;
                ++h.InScope;
                if (!row->Matches(h.NameFilter, h.Verdict)) continue;
                if (h.AllListed && rows_->IndexOf(row.get()) < 0) h.AllListed = false;
                h.Shown.push_back(row);
            }
            if (h.Next == allRows_.size()) h.At = HandOver::Phase::Shown;
            break;
        case HandOver::Phase::Shown: {
            CountStep(HandOverShown(h));
            handOver_.reset();
            if (h.Done) h.Done();
            return;
        }
    }
    CountStep(worked);
    Later([this, state] { HandOverStep(state); });
}

void MainViewModel::HandOverTargets(HandOver& h) {
    targets_ = SessionRail::TargetsOf(h.Objects, settings_.TargetOverrides,
                                      [this](TargetMapping& mapping) { OnTargetMappingChanged(mapping); });
    for (const auto& mapping : targets_) h.Names[mapping->Name()] = mapping->Canonical();
    h.Objects.clear();
    h.Next = 0;
    h.At = HandOver::Phase::Name;
}

void MainViewModel::HandOverSessions(HandOver& h) {
    std::vector<SessionRail::Gathered> gathered = h.Gatherer.Finish();
    h.Sessions.reserve(gathered.size());
    for (SessionRail::Gathered& group : gathered) {
        const FrameRow& first = *group.Rows.front();
        h.Sessions.push_back(std::make_shared<SessionGroup>(std::move(group.Key), first.TargetName(),
                                                            QString::fromStdString(first.Result().Filter.value_or(std::string())),
                                                            SessionRail::NightOf(first), std::move(group.Rows)));
    }
    h.Facts.resize(h.Sessions.size());
    h.Next = 0;
    h.NextInSession = 0;
    h.At = HandOver::Phase::Bind;
}

void MainViewModel::HandOverRail(HandOver& h) {
    const std::optional<QString> verdict = CurrentVerdict();
    std::vector<SessionGroupPtr> shown;
    for (std::size_t i = 0; i < h.Sessions.size(); ++i) {
        const HandOver::SessionFacts& facts = h.Facts[i];
        std::vector<QString> folders;
        for (std::string_view folder : facts.Folders) {
            const QString text = QString::fromUtf8(folder.data(), qsizetype(folder.size()));
            if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(text);
        }
        h.Sessions[i]->SetFolder(folders.size() == 1 ? folders.front() : RailNode::CommonRoot(folders));
        // The rail's sessions under the verdict filter (SessionRail::InRail), from what the rows told.
        if (!verdict || (*verdict == QStringLiteral("good") ? facts.HasGood : *verdict == QStringLiteral("bad") && facts.HasBad))
            shown.push_back(h.Sessions[i]);
    }
    h.Facts.clear();
    sessionGroups_ = std::move(h.Sessions);
    emit hasSessionsChanged();
    SessionRail::Rail rail =
        SessionRail::BuildRailOf(railItems_->Nodes(), selectedSession_.get(), std::move(shown), sessionsAsTree_);
    railSessions_ = std::move(rail.Sessions);
    railItems_->Reset(std::move(rail.Top));
    if (rail.Selected && selectedSession_ && rail.Selected->Key() == selectedSession_->Key()) {
        // The same node made again: the rows it narrows the list to are filtered in the next pass.
        selectedSession_ = rail.Selected;
        emit selectedSessionChanged();
        if (IsReportView()) RefreshReport();
    } else {
        SetSelectedSession(rail.Selected);
    }
    h.At = HandOver::Phase::Upload;
}

void MainViewModel::HandOverUpload(HandOver& h) {
    publish_->SetFrames(std::move(h.Light));
    batch_->SetFrames(std::move(h.LightForBatch));
    batch_->Rebuild(std::move(h.Grouping));
    h.Verdict = CurrentVerdict();
    h.NameFilter = nameFilter_.trimmed();
    if (focusRows_)
        for (const FrameRowPtr& row : *focusRows_) h.Focus.insert(row.get());
    h.FilterRuns = filterRuns_;
    h.Next = 0;
    h.At = HandOver::Phase::Filter;
}

int MainViewModel::HandOverShown(HandOver& h) {
    handedCounts_ = h.Counts;
    // The list was made again meanwhile (a click on a filter), from the new sessions already.
    if (h.FilterRuns != filterRuns_) return 0;
    // The list holds exactly the rows to show, kept in order as they came and as passes changed
    // them: nothing to make again.
    if (h.AllListed && h.Shown.size() == std::size_t(rows_->count())) {
        SetShownSummary(static_cast<int>(h.Shown.size()), h.InScope);
        if (IsGridView()) ScheduleSheet();
        return 0;
    }
    // Rows to show or hide (a verdict filter over changed verdicts): the list is made again.
    const int rows = static_cast<int>(h.Shown.size());
    ShowFiltered(std::move(h.Shown), h.InScope);
    return rows;
}

}  // namespace qm

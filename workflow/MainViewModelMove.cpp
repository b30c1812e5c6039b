// Moving frames out of the data set: the move dialog's state, the destinations and the move
// itself on our pool.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QPromise>
#include <algorithm>
#include <set>
#include <unordered_set>

#include "cache/ScanCache.h"
#include "workflow/FrameMover.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

// A bare file name has no folder and gives an empty string; "/a.fit" gives "/", and "/data/a.fit"
// gives "/data". CommonFolder leans on both special results to end its climb.
QString FolderOfPath(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// With no slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is the name.
QString FileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// An empty folder must not add a slash, or a relative name would turn into one below "/". A folder
// that ends in a slash, "/" included, gets no second one.
QString Join(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Works on the text alone, without the disk: "/data/x/../m31/" becomes "/data/m31". Links are left
// for SameFolder to resolve.
QString Trimmed(const QString& path) { return QDir::cleanPath(path); }

// The move dialog's title, e.g. "Move 3 rejected frames".
QString MoveTitleFor(int n, const QString& kind) {
    return QStringLiteral("Move ") + QString::number(n) + QLatin1Char(' ') + kind +
           (n == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
}

}  // namespace

// Rows come out in the order of allRows_. A row with a read error is left out whatever its verdict
// says.
std::vector<FrameRowPtr> MainViewModel::FramesFor(const QString& verdict) const {
    const std::string wanted = verdict.toStdString();
    std::vector<FrameRowPtr> out;
    for (const FrameRowPtr& row : allRows_)
        if (!row->Result().Error && row->Result().Verdict == wanted) out.push_back(row);
    return out;
}

void MainViewModel::openMove(const QString& verdict, const QString& kind) {
    if (isMoving_) return;
    OpenMove(FramesFor(verdict), kind);
    // Set after OpenMove, which clears it. CurrentMoveRows uses it at confirmation to drop frames
    // whose verdict is no longer this one.
    moveVerdict_ = verdict;
}

void MainViewModel::OpenMove(std::vector<FrameRowPtr> rows, const QString& kind) {
    // The dialog of a move under way keeps its frames and texts until the move has ended.
    if (isMoving_) return;
    if (rows.empty()) {
        SetStatus(QStringLiteral("No ") + kind + QStringLiteral(" frames to move."), true);
        return;
    }
    moveRows_ = std::move(rows);
    moveKind_ = kind;
    // Both conditions start out cleared so that none carries over from an earlier dialog. openMove
    // and MoveRecommended each set their own once this method has returned.
    moveVerdict_.reset();
    moveRecommended_ = false;
    const int n = static_cast<int>(moveRows_.size());
    SetMoveTitle(MoveTitleFor(n, kind));
    SetMoveError(QString());
    // Just the kind "good" has a subfolder of its own; every other kind takes the rejected one.
    // ConfirmMoveAsync writes the choice back by the same test.
    SetMoveSubfolder(QString::fromStdString(kind == QLatin1String("good") ? settings_.GoodSubfolder
                                                                          : settings_.RejectedSubfolder));
    SetMoveRoot(settings_.MoveRoot ? QString::fromStdString(*settings_.MoveRoot) : QString());
    SetMoveToTree(settings_.MoveMode == "tree");
    SetMoveToFlat(settings_.MoveMode == "flat");
    // Any stored mode other than "tree" or "flat" falls back to the subfolder, so exactly one of
    // the three choices is on.
    SetMoveToSubfolder(settings_.MoveMode != "tree" && settings_.MoveMode != "flat");
    // Comes after the fields above, because MoveTarget reads the mode, the root and the subfolder
    // from them.
    RefreshMovePreview();
    SetIsMoveVisible(true);
}

void MainViewModel::CancelMove() {
    if (isMoving_) return;
    SetIsMoveVisible(false);
}

// The example path is worked out for the first frame alone, while the folder count goes over all
// of them. A destination that MoveTarget refuses leaves out the example but keeps the count.
void MainViewModel::RefreshMovePreview() {
    if (moveRows_.empty()) return SetMovePreview(QString());
    const QString first = QString::fromStdString(moveRows_.front()->Result().Path);
    const MoveDestination target = MoveTarget(first, MoveRoots());
    // A refusal of the destination goes once the destination is one the frames can go to.
    if (movePlaceError_ && target.Path) SetMoveError(QString());
    QString text;
    if (target.Path) text = QStringLiteral("e.g. ") + first + QStringLiteral("\n   → ") + *target.Path;
    std::set<QString> folders;
    for (const FrameRowPtr& row : moveRows_) folders.insert(FolderOfPath(QString::fromStdString(row->Result().Path)));
    // Frames from a single folder need no such line, as the example already shows where they come
    // from.
    if (folders.size() >= 2)
        text += QStringLiteral("\n") + QString::number(moveRows_.size()) + QStringLiteral(" frames from ") +
                QString::number(folders.size()) + QStringLiteral(" folders.");
    SetMovePreview(text);
}

// Works out where one frame would go without moving or creating anything. The result holds either
// a path or the reason for a refusal. RefreshMovePreview and ConfirmMoveAsync both ask here, so
// the preview follows the same rules as the move. The optional ids keep folder lookups between
// calls.
MainViewModel::MoveDestination MainViewModel::MoveTarget(const QString& path, const std::vector<TreeRoot>& roots,
                                                        FolderIds* ids) const {
    const QString folder = FolderOfPath(path);
    const QString file = FileNameOf(path);
    QString destination;
    bool belowSubfolder = false;
    if (moveToSubfolder_) {
        const QString name = moveSubfolder_.trimmed();
        // The name has to be one path component. A slash or ".." would lead out of the frame's
        // folder, "." would be that folder itself, and a path handed to the system ends at a null
        // character.
        if (name.isEmpty() || name.contains(QChar(0)) || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
            name == QLatin1String(".."))
            return {std::nullopt, QStringLiteral("Give the subfolder a plain name, e.g. rejected.")};
        destination = Join(Join(folder, name), file);
    } else {
        const QString root = moveRoot_.trimmed();
        // A relative root would depend on the process's working directory, so just absolute ones
        // are taken.
        if (root.isEmpty() || !root.startsWith(QLatin1Char('/')))
            return {std::nullopt, QStringLiteral("Choose the destination folder.")};
        if (moveToFlat_) {
            destination = Join(root, file);
        } else {
            // The scanned folder holding the frame (the longest), then the base its tree is kept below.
            const TreeRoot* best = nullptr;
            for (const TreeRoot& candidate : roots)
                if (IsUnder(folder, candidate.Folder) && (!best || candidate.Folder.size() > best->Folder.size()))
                    best = &candidate;
            // The base counts if the scanned folder lies under it; otherwise the scanned folder is
            // the base. With no scanned folder found, the frame's own folder is the base and the
            // frame lands directly in the root.
            QString base = !best ? folder : IsUnder(best->Folder, best->Base) ? best->Base : best->Folder;
            if (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
            // For base "/data" and folder "/data/m31/n1" the cut starts at 5 + 1 = 6 and leaves
            // "m31/n1", so with root "/out" the frame goes to "/out/m31/n1". Base "/" is its own
            // separator, hence the cut at 1.
            const QString relative =
                folder == base ? QStringLiteral(".") : folder.mid(base == QLatin1String("/") ? 1 : base.size() + 1);
            belowSubfolder = relative != QLatin1String(".");
            destination = belowSubfolder ? Join(Join(root, relative), file) : Join(root, file);
        }
    }
    // Into its own folder a frame would only be renamed to name_2 while its row left the list; a
    // link to that folder (or a subfolder name that is one) is the same folder.
    if (SameFolder(FolderOfPath(destination), folder, ids))
        return {std::nullopt, QStringLiteral("That is the frames' own folder - choose another destination folder.")};
    return {destination, QString(), belowSubfolder};
}

// Equal text settles it without the disk. Otherwise the device and inode numbers are compared,
// which stat reads through links, so two different paths to one directory count as the same.
bool MainViewModel::SameFolder(const QString& a, const QString& b, FolderIds* ids) {
    if (Trimmed(a) == Trimmed(b)) return true;
    FolderIds local;
    FolderIds& known = ids ? *ids : local;
    // Failed lookups are remembered too, as an empty id, so a folder is looked up once per table
    // however many frames share it. The table must not outlive the plan, since folders may be made
    // later.
    const auto idOf = [&](const QString& folder) {
        auto it = known.find(folder);
        if (it != known.end()) return it->second;
        struct stat st {};
        std::optional<std::pair<std::uint64_t, std::uint64_t>> id;
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            id = std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
        known.emplace(folder, id);
        return id;
    };
    const auto x = idOf(a);
    if (!x) return false;  // a folder not made yet is no folder that exists
    const auto y = idOf(b);
    return y && *x == *y;
}

// Gives MoveTarget the folders that a kept tree can start from: each scanned folder with its base,
// and one shared root for frames that lie under none of them.
std::vector<MainViewModel::TreeRoot> MainViewModel::MoveRoots() const {
    std::vector<TreeRoot> roots;
    for (const std::string& root : scanRoots_) {
        // A scanned folder without a recorded base is its own base, so its own name is not
        // repeated at the destination.
        const auto base = treeBases_.find(root);
        roots.push_back({QString::fromStdString(root), QString::fromStdString(base != treeBases_.end() ? base->second : root)});
    }
    QStringList outside;
    for (const FrameRowPtr& row : moveRows_) {
        const QString folder = FolderOfPath(QString::fromStdString(row->Result().Path));
        const bool under = std::any_of(roots.begin(), roots.end(), [&](const TreeRoot& r) { return IsUnder(folder, r.Folder); });
        if (!under && !outside.contains(folder)) outside << folder;
    }
    // Frames in "/x/a" and "/x/b" outside the scanned folders get the root "/x" and keep "a" and
    // "b" at the destination. If they share one folder, that folder is the root and nothing is
    // kept below it.
    if (!outside.isEmpty()) {
        const QString common = CommonFolder(outside);
        roots.push_back({common, common});
    }
    return roots;
}

// A folder counts as under itself. The slash added before the comparison keeps whole names apart:
// "/data/m31" is not under "/data/m3". Root "/" is handled apart, because adding a slash would
// make it "//".
bool MainViewModel::IsUnder(const QString& path, const QString& root) {
    QString r = root;
    if (r.size() > 1 && r.endsWith(QLatin1Char('/'))) r.chop(1);
    if (path == r) return true;
    if (r == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
    return path.startsWith(r + QLatin1Char('/'));
}

// Starts at the first folder and climbs until the next one lies under it: "/a/b/c" and "/a/b/d"
// end at "/a/b". Climbing never undoes an earlier match, so one pass over the list is enough.
QString MainViewModel::CommonFolder(const QStringList& folders) {
    if (folders.isEmpty()) return QString();
    QString current = folders.front();
    for (const QString& folder : folders.mid(1))
        while (!IsUnder(folder, current)) {
            QString parent = FolderOfPath(current);
            if (parent.isEmpty()) parent = QStringLiteral("/");
            if (parent == current) break;  // a relative folder never lies under "/"
            current = parent;
        }
    return current;
}

// Narrows the dialog's frames to those that still qualify and adds none. The order of moveRows_ is
// kept, which lets ConfirmMoveAsync compare the two lists directly and take any difference as a
// change.
std::vector<FrameRowPtr> MainViewModel::CurrentMoveRows() const {
    std::unordered_set<const FrameRow*> present;
    for (const FrameRowPtr& row : allRows_) present.insert(row.get());
    std::unordered_set<const FrameRow*> recommended;
    if (moveRecommended_) {
        // Built from the rows as they are now, because storage_ may date from before a verdict
        // changed.
        const auto fresh = StorageSummary::Build(allRows_, settings_.MinKeptShare, settings_.MinKeptHours);
        for (const FrameRowPtr& row : fresh->Recommended()) recommended.insert(row.get());
    }
    const std::optional<std::string> verdict =
        moveVerdict_ ? std::optional<std::string>(moveVerdict_->toStdString()) : std::nullopt;
    std::vector<FrameRowPtr> out;
    for (const FrameRowPtr& row : moveRows_) {
        if (!present.count(row.get())) continue;
        if (verdict && (row->Result().Error || row->Result().Verdict != *verdict)) continue;
        if (moveRecommended_ && !recommended.count(row.get())) continue;
        out.push_back(row);
    }
    return out;
}

// The future tells only that the attempt has ended, refusals included; the outcome is in the move
// error or the status. Checks and plan run on the calling thread, the files are moved on the pool,
// and the rows are updated back through the sink.
QFuture<void> MainViewModel::ConfirmMoveAsync() {
    // QPromise cannot be copied, and both the pool's task and the function it posts need to hold
    // it.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (isMoving_) {
        promise->finish();
        return future;
    }
    // A scan lists and reads the very files a move takes away.
    if (isRunning_) {
        SetMoveError(QStringLiteral("A scan is running - wait for it to end, then move the frames."));
        promise->finish();
        return future;
    }
    // Verdicts about to change would leave the wrong frames moved.
    if (isRejudging_) {
        SetMoveError(QStringLiteral("The frames are being judged again - press Move once that has ended."));
        promise->finish();
        return future;
    }
    // A re-judge or a hand verdict since the dialog opened may have changed which frames qualify.
    const std::vector<FrameRowPtr> current = CurrentMoveRows();
    // The first press after a change just updates the dialog and asks again. At the next press the
    // lists are equal, unless something changed once more, and the move goes on.
    if (current != moveRows_) {
        moveRows_ = current;
        const int n = static_cast<int>(moveRows_.size());
        if (n > 0)
            SetMoveTitle(MoveTitleFor(n, moveKind_));
        // Before the message below, since the preview may clear the error text.
        RefreshMovePreview();
        SetMoveError(n == 0 ? QStringLiteral("None of these frames is ") + moveKind_ + QStringLiteral(" any more - nothing to move.")
                            : QStringLiteral("The verdicts changed since this dialog opened: ") + QString::number(n) +
                                  (n == 1 ? QStringLiteral(" frame qualifies now") : QStringLiteral(" frames qualify now")) +
                                  QStringLiteral(". Press Move again to move them."));
        promise->finish();
        return future;
    }

    // Plan: every destination first; the first that cannot be worked out stops everything.
    const std::vector<TreeRoot> roots = MoveRoots();
    // One table for the whole plan, so thousands of frames from a few folders cost a few lookups.
    // Nothing is created while the plan is made, so the answers hold.
    FolderIds ids;
    std::vector<std::pair<std::string, std::string>> plan;
    bool belowSubfolders = false;
    for (const FrameRowPtr& row : moveRows_) {
        const QString path = QString::fromStdString(row->Result().Path);
        const MoveDestination target = MoveTarget(path, roots, &ids);
        if (!target.Path) {
            SetMoveError(target.Error.isEmpty() ? QStringLiteral("Cannot move there.") : target.Error);
            movePlaceError_ = true;  // after SetMoveError, which forgets what the error was about
            promise->finish();
            return future;
        }
        belowSubfolders = belowSubfolders || target.BelowSubfolder;
        // One entry per row in the order of moveRows_: index i means the same frame in the plan
        // and in movingRows_, and the pool's results rest on that.
        plan.emplace_back(row->Result().Path, target.Path->toStdString());
    }

    // Remembered once every destination has been worked out, so a refused one is not stored as the
    // next default.
    settings_.MoveMode = moveToTree_ ? "tree" : moveToFlat_ ? "flat" : "subfolder";
    if (moveToSubfolder_) {
        (moveKind_ == QLatin1String("good") ? settings_.GoodSubfolder : settings_.RejectedSubfolder) =
            moveSubfolder_.trimmed().toStdString();
    } else {
        // A move into subfolders leaves the stored root alone, so it is still offered when the
        // mode is changed back.
        settings_.MoveRoot = moveRoot_.trimmed().toStdString();
    }
    settings_.Save();

    // From here on openMove, OpenMove, CancelMove and a second confirmation turn back, until
    // FinishMove clears the flag.
    SetIsMoving(true);
    SetMoveError(QString());
    SetStatus(QStringLiteral("Moving ") + QString::number(plan.size()) + QLatin1Char(' ') + moveKind_ +
                  QStringLiteral(" frames…"),
              false);
    // Put into words now and handed along by value, so the final status names the place this move
    // was started with.
    const QString place = moveToSubfolder_ ? QStringLiteral("a \"") + moveSubfolder_.trimmed() + QStringLiteral("\" subfolder beside each")
                          // Frames that all lay directly in their scanned folders keep no structure.
                          : moveToTree_ && belowSubfolders ? moveRoot_.trimmed() + QStringLiteral(" (folder structure kept)")
                                                           : moveRoot_.trimmed();

    struct Outcome {
        // Indexes into the plan, not rows, so the pool has no need to touch a row.
        std::vector<std::size_t> Moved;
        QStringList Failures;
    };
    // The rows stay on this thread: the pool gets paths and hands back indexes into them. The
    // frames that stay go too: links among them must still lead to frames that move.
    movingRows_ = moveRows_;
    std::vector<std::string> staying;
    {
        std::unordered_set<std::string> moving;
        for (const auto& [from, to] : plan) moving.insert(from);
        for (const FrameRowPtr& row : allRows_)
            if (!moving.count(row->Result().Path)) staying.push_back(row->Result().Path);
    }
    // Copies for the task to hold. On the pool "this" is merely passed on to the posted function,
    // and no member is read through it there.
    auto cache = cache_;
    auto sink = sink_;
    auto closing = closing_;
    pool_->start([plan, staying = std::move(staying), cache, sink, closing, place, promise, this] {
        Outcome outcome;
        // Writes still queued for these paths land before their entries are re-keyed.
        if (cache) cache->Flush();
        std::vector<FrameMover::Run::Planned> planned;
        for (const auto& [from, to] : plan) planned.push_back({from, to});
        FrameMover::Run run(std::move(planned), staying);
        // The run chooses the order, so indexes may not come in ascending order; each still points
        // at its entry in the plan.
        for (std::size_t i : run.Order()) {
            // Closing the window stops between files, never inside one.
            if (*closing) break;
            const std::string& from = plan[i].first;
            try {
                const FrameMover::Outcome moved = run.Move(i);
                if (!moved.Ok()) {
                    outcome.Failures << FileNameOf(QString::fromStdString(from)) + QStringLiteral(": ") +
                                            QString::fromStdString(moved.Error);
                    // One frame that fails does not stop the others. Its index is not noted, so
                    // its row stays in the list.
                    continue;
                }
                // The entry follows the file after the move has succeeded, and to the path the
                // mover reports, which need not be the planned one.
                if (cache) cache->Moved(from, moved.Path);
                outcome.Moved.push_back(i);
            } catch (const std::exception& e) {
                outcome.Failures << FileNameOf(QString::fromStdString(from)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
            }
        }
        // Reached after an early stop as well. It has its own catch so that an exception here
        // still lets the frames already moved be reported.
        try {
            for (const std::string& failure : run.Finish()) outcome.Failures << QString::fromStdString(failure);
        } catch (const std::exception& e) {
            outcome.Failures << QString::fromUtf8(e.what());
        }
        // The rows are picked and removed in the posted function. The promise is finished last, so
        // whoever waits on it finds the list already updated.
        const bool posted = sink->Post([this, outcome, place, promise] {
            std::vector<FrameRowPtr> moved;
            for (std::size_t i : outcome.Moved) moved.push_back(movingRows_[i]);
            movingRows_.clear();
            FinishMove(moved, outcome.Failures, place);
            promise->finish();
        });
        // Without the posted function nothing else would finish the promise, and a waiter would
        // hang.
        if (!posted) promise->finish();
    });
    return future;
}

// Closes the dialog even after failures, and takes just the moved rows out of the list. The
// failures can include ones from the end of the run, so they and the moved frames need not add up
// to the number planned.
void MainViewModel::FinishMove(const std::vector<FrameRowPtr>& moved, const QStringList& failures, const QString& place) {
    SetIsMoving(false);
    SetIsMoveVisible(false);
    RemoveRows(moved);
    const int n = static_cast<int>(moved.size());
    QString text = QStringLiteral("Moved ") + QString::number(n) + QLatin1Char(' ') + moveKind_ +
                   (n == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames")) + QStringLiteral(" to ") + place;
    if (failures.isEmpty()) text += QLatin1Char('.');
    else text += QStringLiteral(" - ") + QString::number(failures.size()) + QStringLiteral(" failed (") + failures.front() + QLatin1Char(')');
    // The text counts the failures but quotes just the first, as in "Moved 5 rejected frames to
    // /out - 2 failed (a.fit: ...)". A single failure is enough to show it as an error.
    SetStatus(text, !failures.isEmpty());
}

// ---- Storage advice ------------------------------------------------------------------------

QVariant MainViewModel::StorageValue() const { return storage_ ? QVariant(storage_->ToVariant()) : QVariant(); }

// The advice is built again just while the summary is in view; elsewhere the last one stays and
// may be out of date. The command is checked either way, because a scan starting or ending also
// changes HasRecommended.
void MainViewModel::RefreshStorage() {
    if (IsSummaryView()) {
        storage_ = allRows_.empty() ? nullptr
                                    : StorageSummary::Build(allRows_, settings_.MinKeptShare, settings_.MinKeptHours);
        emit storageChanged();
    }
    Reevaluate(moveRecommendedCommand_);
}

bool MainViewModel::HasRecommended() const { return storage_ && storage_->RecommendedCount > 0 && !isRunning_; }

void MainViewModel::MoveRecommended() {
    if (!HasRecommended() || isMoving_) return;
    // Rows removed since the advice was built are not offered again.
    std::unordered_set<const FrameRow*> present;
    for (const FrameRowPtr& row : allRows_) present.insert(row.get());
    std::vector<FrameRowPtr> rows;
    for (const FrameRowPtr& row : storage_->Recommended())
        if (present.count(row.get())) rows.push_back(row);
    OpenMove(std::move(rows), QStringLiteral("rejected"));
    // After OpenMove, which resets it. With it set, the confirmation checks the frames against
    // fresh advice instead of a verdict.
    moveRecommended_ = true;
}

void MainViewModel::OpenSummaryPick(const QVariant& value) {
    if (!storage_) return;
    const SummaryPick pick = storage_->PickOf(value);
    if (!pick.Any()) return;
    // The session and the verdict filter are cleared before the focus is set, or they would hide
    // part of the picked frames.
    SetSelectedSession(nullptr);
    if (verdictFilter_ != int(VerdictFilter::All)) SetVerdictFilter(int(VerdictFilter::All));
    SetFocus(*pick.Frames, pick.Title());
    // After SetFocus, so that the first row is one of the picked frames; an empty list has none to
    // select.
    if (rows_->count() > 0) SetSelectedRow(rows_->At(0));
    SetViewMode(int(ViewMode::Grid));
}

void MainViewModel::BackToSummary() {
    ClearFocus();
    SetViewMode(int(ViewMode::Summary));
}

// ---- Contact sheet -------------------------------------------------------------------------

void MainViewModel::ScheduleSheet() {
    if (!IsGridView()) return;
    sheetScheduler_->Post();
}

// Cuts the shown rows into lines of c frames: 10 rows at 4 columns reserve (10 + 3) / 4 = 3 lines,
// holding 4, 4 and 2.
void MainViewModel::BuildSheet() {
    const std::vector<FrameRowPtr>& rows = rows_->Rows();
    // At least one column, as zero would divide by zero below and keep the loop from advancing.
    const std::size_t c = static_cast<std::size_t>(std::max(1, sheetColumns_));
    std::vector<SheetRow> lines;
    lines.reserve((rows.size() + c - 1) / c);
    for (std::size_t start = 0; start < rows.size(); start += c)
        lines.emplace_back(std::vector<FrameRowPtr>(rows.begin() + static_cast<std::ptrdiff_t>(start),
                                                    rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), start + c))));
    sheetRows_->Clear();
    for (SheetRow& line : lines) sheetRows_->Append(std::move(line));
}

void MainViewModel::ClearSheetRows() {
    if (sheetRows_->count() > 0) sheetRows_->Clear();
}

int MainViewModel::SheetLineOf(const FrameRow* row) const {
    const std::vector<FrameRowPtr>& rows = rows_->Rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].get() == row) return static_cast<int>(i) / std::max(1, sheetColumns_);
    return -1;
}

// ---- Folder picker -------------------------------------------------------------------------

void MainViewModel::useBrowsedFolder(const QString& folder) {
    if (folder.isEmpty()) return;
    const QString problem = FolderPickerViewModel::FolderBoxProblem(folder);
    if (!problem.isEmpty()) {
        // After a second bad folder in a row the status already shows the first problem. It is not
        // saved again, so the text from before both can still come back.
        if (status_ != browseProblem_ || !isError_) {
            statusBeforeBrowseProblem_ = status_;
            errorBeforeBrowseProblem_ = isError_;
        }
        browseProblem_ = problem;
        return SetStatus(problem, true);
    }
    // The earlier status returns just if the problem is still what is shown; a message that came
    // since is left in place.
    if (!browseProblem_.isEmpty() && isError_ && status_ == browseProblem_)
        SetStatus(statusBeforeBrowseProblem_, errorBeforeBrowseProblem_);
    browseProblem_.clear();
    SetFolderPath(folder);
}

void MainViewModel::CreateSheet() {
    sheetRows_ = new SheetRowListModel(this);
    sheetScheduler_ = new SheetScheduler([this] {
        // Asked again here as well as in ScheduleSheet, since the view may have changed between
        // the request and the run.
        if (IsGridView()) BuildSheet();
    }, this);
}

void MainViewModel::CreateFolderPicker() {
    folderPicker_ = new FolderPickerViewModel(settings_, [this](const QStringList& folders) { ApplyPickedFolders(folders); }, this);
}

}  // namespace qm

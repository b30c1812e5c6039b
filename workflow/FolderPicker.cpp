/*
 * Offers the folders below a chosen root that directly hold scannable frames, lets the user filter
 * and tick them, and passes the ticked paths to a callback. A listing walks the tree on a detached
 * thread and comes back through the sink to Apply, which builds the choices in listing_. The model
 * folders_ holds the filtered part of listing_ and shares the same choice objects, so a tick
 * survives a change of filter. Each listing has its own cancellation flag, and current_ points to
 * the newest; a result whose flag is set by the time it arrives is dropped.
 */
#include "workflow/FolderPicker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPromise>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/AppSettings.h"
#include "workflow/FolderListing.h"
#include "workflow/UiSink.h"

namespace fs = std::filesystem;

namespace qm {

// ---- One folder ----------------------------------------------------------------------------

FolderChoice::FolderChoice(QString fullPath, QString relativePath, int frameCount, std::function<void()> changed,
                           QObject* parent)
    : QObject(parent),
      fullPath_(std::move(fullPath)),
      relativePath_(std::move(relativePath)),
      frameCount_(frameCount),
      changed_(std::move(changed)) {}

QString FolderChoice::FrameLabel() const {
    return QString::number(frameCount_) + (frameCount_ == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
}

// The callback runs before the signal, so the picker's summary already counts the new tick when
// listeners of isCheckedChanged read it. An unchanged value returns early and triggers neither.
void FolderChoice::SetIsChecked(bool value) {
    if (isChecked_ == value) return;
    isChecked_ = value;
    if (changed_) changed_();
    emit isCheckedChanged();
}

// The list is flat: a valid parent is a row, and rows have no children.
int FolderChoiceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant FolderChoiceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || role != ChoiceRole) return {};
    return QVariant::fromValue(static_cast<QObject*>(items_[static_cast<std::size_t>(index.row())].get()));
}

// The swap has to sit between beginResetModel and endResetModel, so that views drop their old
// indexes first. countChanged comes last, when count() already gives the new size.
void FolderChoiceListModel::Reset(std::vector<FolderChoicePtr> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    emit countChanged();
}

// ---- The picker ----------------------------------------------------------------------------

namespace {

// A future that is already finished, so callers of OpenAsync can wait on it the same way whether
// or not a listing was started.
QFuture<void> Done() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

}  // namespace

// Takes the saved root over but lists nothing yet; the first walk waits for OpenAsync or
// SetRootAsync.
FolderPickerViewModel::FolderPickerViewModel(AppSettings& settings, std::function<void(const QStringList&)> accept,
                                             QObject* parent)
    : ViewModelBase(parent), settings_(settings), accept_(std::move(accept)) {
    folders_ = new FolderChoiceListModel(this);
    sink_ = std::make_shared<UiSink>(this);
    rootPath_ = settings_.MultiFolderRoot ? QString::fromStdString(*settings_.MultiFolderRoot) : QString();
}

FolderPickerViewModel::~FolderPickerViewModel() {
    // The walk is left to end alone (a folder on a hung network share must not hold up closing);
    // it stops at its next directory entry, and nothing it finds reaches this object any more.
    sink_->Close();
    // The walker shares ownership of this flag, so it can go on reading it after the picker is
    // gone.
    if (current_) *current_ = true;
}

void FolderPickerViewModel::SetIsVisible(bool value) { Assign(isVisible_, value, &FolderPickerViewModel::isVisibleChanged); }
void FolderPickerViewModel::SetRootPath(const QString& value) { Assign(rootPath_, value, &FolderPickerViewModel::rootPathChanged); }
void FolderPickerViewModel::SetMessage(const QString& value) { Assign(message_, value, &FolderPickerViewModel::messageChanged); }
void FolderPickerViewModel::SetLeftOutNote(const QString& value) { Assign(leftOutNote_, value, &FolderPickerViewModel::leftOutNoteChanged); }
void FolderPickerViewModel::SetIsListing(bool value) { Assign(isListing_, value, &FolderPickerViewModel::isListingChanged); }
void FolderPickerViewModel::SetSelectionSummary(const QString& value) {
    Assign(selectionSummary_, value, &FolderPickerViewModel::selectionSummaryChanged);
}
void FolderPickerViewModel::SetHasSelection(bool value) { Assign(hasSelection_, value, &FolderPickerViewModel::hasSelectionChanged); }

// Filtering replaces the shown rows only. Choices that it hides stay in listing_ with their ticks,
// and UpdateSelection and Accept still count them.
void FolderPickerViewModel::SetFilter(const QString& value) {
    if (Assign(filter_, value, &FolderPickerViewModel::filterChanged)) ApplyFilter();
}

// Asks the file system on each call, so a saved root that has since been removed or unmounted
// reads as missing even though rootPath_ is unchanged.
bool FolderPickerViewModel::RootExists() const { return !rootPath_.isEmpty() && QFileInfo(rootPath_).isDir(); }

// A listing that found folders is shown again as it was, ticks included, without a new walk.
// listing_ is also empty while a walk runs, so opening again at that point replaces the running
// walk with a new one.
QFuture<void> FolderPickerViewModel::OpenAsync() {
    SetIsVisible(true);
    if (listing_.empty() && RootExists()) return ListAsync(rootPath_);
    // Without a root the list would open empty with nothing to say what to do.
    if (listing_.empty() && !IsListing()) SetMessage(QStringLiteral("Choose the root folder that holds your sessions."));
    return Done();
}

QFuture<void> FolderPickerViewModel::SetRootAsync(const QString& root) {
    // A filter typed for the old root could hide every folder of the new one without a word.
    if (root != rootPath_) SetFilter(QString());
    // The root is stored before the walk starts, so it is remembered even when the walk fails or
    // is cancelled. Choosing the same root again keeps the filter but still lists afresh.
    SetRootPath(root);
    settings_.MultiFolderRoot = root.toStdString();
    settings_.Save();
    return ListAsync(root);
}

// Cancels the listing before it, empties the picker and starts a walk of `root`. The future
// finishes on each way out: result applied, result dropped, sink closed or thread not started.
QFuture<void> FolderPickerViewModel::ListAsync(const QString& root) {
    if (current_) *current_ = true;
    // A new flag for each listing, never a reset of the old one: the previous walker may still be
    // reading its own and must go on seeing true.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    current_ = cancel;
    listing_.clear();
    folders_->Reset({});
    // Has to follow listing_.clear(), since it recounts listing_; the summary then reads "Nothing
    // selected".
    UpdateSelection();
    SetLeftOutNote(QString());
    SetIsListing(true);
    SetMessage(QStringLiteral("Looking for folders with FITS frames…"));

    // Shared because either the posted callback or the walker itself may have to finish it, and a
    // QPromise cannot be copied.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto sink = sink_;
    // The walk's inputs are copied out here, so the worker never reads the settings or the
    // picker's fields.
    const std::string rootPath = root.toStdString();
    // WalkTree compares folder names exactly, so the blanks have to be trimmed here.
    const std::string rejected = QString::fromStdString(settings_.RejectedSubfolder).trimmed().toStdString();
    // `this` is captured for the posted callback alone; the walker must not touch it on its own
    // thread, because the picker may be gone by then.
    auto walker = [this, rootPath, rejected, cancel, promise, sink, root] {
        Walk walk = WalkTree(rootPath, *cancel, rejected);
        const bool posted = sink->Post([this, root, cancel, promise, walk = std::move(walk)] {
            // The flag is tested again at delivery, since the listing may have been cancelled or
            // replaced after the walk ended but before this callback ran.
            if (!*cancel) Apply(root, walk);
            // Compares the pointers, not the values: a replaced listing must not switch off the
            // busy state of the newer one.
            if (current_ == cancel) SetIsListing(false);
            promise->finish();
        });
        // The callback will not run in this case, so the future is finished here; otherwise
        // whoever waits on it would wait forever.
        if (!posted) promise->finish();
    };
    try {
        // If no thread can be started, the constructor throws and the failure is shown through
        // Apply like an unreadable root.
        std::thread(std::move(walker)).detach();
    } catch (const std::system_error& e) {
        Walk failed;
        failed.Error = e.what();
        Apply(root, failed);
        SetIsListing(false);
        promise->finish();
    }
    return future;
}

// Turns a finished walk into choices and notes. On an error listing_ stays empty, as ListAsync
// left it, so the next OpenAsync tries again.
void FolderPickerViewModel::Apply(const QString& root, const Walk& walk) {
    if (!walk.Error.empty()) {
        SetMessage(QStringLiteral("Could not read the folder: ") + QString::fromStdString(walk.Error));
        return;
    }
    std::vector<FolderChoicePtr> found;
    int leftOut = 0;
    for (const auto& [folder, count] : walk.Counts) {
        const QString full = QString::fromStdString(folder);
        // Such a folder is counted but not offered, because its path would not come back whole
        // from the folder box.
        if (!FolderBoxProblem(full).isEmpty()) {
            ++leftOut;
            continue;
        }
        // Delegates of the old list may still read a choice while the list resets: it goes later.
        found.push_back(FolderChoicePtr(new FolderChoice(full, RelativeTo(root, full), count, [this] { UpdateSelection(); }),
                                        [](FolderChoice* choice) { choice->deleteLater(); }));
    }
    // Sorts without regard to case, then by exact text when two paths differ in case only: "Dark"
    // and "dark" compare equal at first, and the second test puts "Dark" before "dark". Without it
    // their order would depend on the order of the input.
    std::stable_sort(found.begin(), found.end(), [](const FolderChoicePtr& a, const FolderChoicePtr& b) {
        const int c = a->RelativePath().compare(b->RelativePath(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a->RelativePath() < b->RelativePath();
    });
    // Must be set before ApplyFilter, which reads it. A filter can already be in place here, typed
    // during the walk or kept from a listing of the same root.
    listing_ = std::move(found);
    ApplyFilter();
    QStringList notes;
    if (leftOut > 0)
        notes << QString::number(leftOut) + (leftOut == 1 ? QStringLiteral(" folder") : QStringLiteral(" folders")) +
                     QStringLiteral(" left out: a name with \";\", a line break or blanks at its end "
                                    "cannot go into the folder box - rename it to scan it.");
    // Passed over, but not in silence: a folder that cannot be read is no folder without frames.
    if (const QString unread = UnreadableNote(root, walk.Unreadable); !unread.isEmpty()) notes << unread;
    SetLeftOutNote(notes.join(QLatin1Char(' ')));
    SetMessage(listing_.empty() ? QStringLiteral("No FITS frames anywhere under this folder.") : QString());
}

// Each word must occur somewhere in the relative path, in any order and any case: "ha m31" finds
// "M31/night2/Ha". An empty filter gives no words, and all_of over none is true, so all folders
// are shown.
void FolderPickerViewModel::ApplyFilter() {
    const QStringList words = filter_.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<FolderChoicePtr> shown;
    for (const FolderChoicePtr& choice : listing_) {
        const bool all = std::all_of(words.begin(), words.end(), [&](const QString& word) {
            return choice->RelativePath().contains(word, Qt::CaseInsensitive);
        });
        if (all) shown.push_back(choice);
    }
    folders_->Reset(std::move(shown));
}

// Counts over listing_ rather than the shown rows, so ticks hidden by the filter are included. Two
// ticked folders with 12 frames and 1 frame give "2 folders · 13 frames".
void FolderPickerViewModel::UpdateSelection() {
    int n = 0;
    long long m = 0;
    for (const FolderChoicePtr& choice : listing_)
        if (choice->IsChecked()) {
            ++n;
            m += choice->FrameCount();
        }
    SetHasSelection(n > 0);
    SetSelectionSummary(n == 0 ? QStringLiteral("Nothing selected")
                               : QString::number(n) + (n == 1 ? QStringLiteral(" folder") : QStringLiteral(" folders")) +
                                     QStringLiteral(" · ") + QString::number(m) +
                                     (m == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames")));
}

// Acts on the shown rows only; "all" ticks them and any other word unticks them. The callback
// behind SetIsChecked recounts but does not reset the model, so the list being looped over stays
// valid.
void FolderPickerViewModel::SelectShown(const QString& which) {
    const bool tick = which == QLatin1String("all");
    for (const FolderChoicePtr& choice : folders_->Items()) choice->SetIsChecked(tick);
}

// A mixed group becomes fully ticked, and only a fully ticked one is unticked: with 2 of 3 ticked
// the first call ticks the third, the next clears all three. The state is read before the loop, so
// the changes made there cannot alter the decision.
void FolderPickerViewModel::ToggleChecked(const std::vector<FolderChoicePtr>& entries) {
    if (entries.empty()) return;
    const bool allTicked = std::all_of(entries.begin(), entries.end(), [](const FolderChoicePtr& c) { return c->IsChecked(); });
    for (const FolderChoicePtr& choice : entries) choice->SetIsChecked(!allTicked);
}

// The indexes are rows of the filtered model, not of listing_. Those out of range are ignored.
void FolderPickerViewModel::toggleShown(const QList<int>& indexes) {
    std::vector<FolderChoicePtr> entries;
    for (int i : indexes)
        if (i >= 0 && i < folders_->count()) entries.push_back(folders_->Items()[static_cast<std::size_t>(i)]);
    ToggleChecked(entries);
}

// Hands over ticked folders even if the filter hides them, in the order of listing_. With nothing
// ticked the picker stays open and the callback is not called.
void FolderPickerViewModel::Accept() {
    QStringList paths;
    for (const FolderChoicePtr& choice : listing_)
        if (choice->IsChecked()) paths << choice->FullPath();
    if (paths.isEmpty()) return;
    SetIsVisible(false);
    if (accept_) accept_(paths);
}

// The flag is still false after a listing that ended normally, so closing then also clears the
// message; the folders found stay in listing_ for the next opening.
void FolderPickerViewModel::Cancel() {
    if (current_ && !*current_) {
        *current_ = true;
        // A listing stopped part way leaves nothing listed, so the next opening lists again.
        SetIsListing(false);
        SetMessage(QString());
    }
    SetIsVisible(false);
}

// Made on first use and then kept, so that the property, declared CONSTANT, gives the same pointer
// each time. The getter is const, hence the mutable field and the cast.
Command* FolderPickerViewModel::SelectShownCommand() const {
    if (!selectShownCommand_) {
        auto* self = const_cast<FolderPickerViewModel*>(this);
        selectShownCommand_ = Command::Sync(self, [self](const QVariant& p) { self->SelectShown(p.toString()); });
    }
    return selectShownCommand_;
}
Command* FolderPickerViewModel::AcceptCommand() const {
    if (!acceptCommand_) {
        auto* self = const_cast<FolderPickerViewModel*>(this);
        acceptCommand_ = Command::Sync(self, [self](const QVariant&) { self->Accept(); });
    }
    return acceptCommand_;
}
Command* FolderPickerViewModel::CancelCommand() const {
    if (!cancelCommand_) {
        auto* self = const_cast<FolderPickerViewModel*>(this);
        cancelCommand_ = Command::Sync(self, [self](const QVariant&) { self->Cancel(); });
    }
    return cancelCommand_;
}

// ---- The walk ------------------------------------------------------------------------------

QString FolderPickerViewModel::FolderBoxProblem(const QString& folder) {
    // For example "/data/M31;Ha" would be split into "/data/M31" and "Ha", two other paths.
    if (folder.contains(QLatin1Char(';')))
        return QStringLiteral("The folder box separates folders with \";\", so it cannot hold a folder whose name holds one: ") + folder;
    if (folder.contains(QLatin1Char('\n')) || folder.contains(QLatin1Char('\r')))
        return QStringLiteral("The folder box cannot hold a folder whose name holds a line break.");
    // Only the ends of the whole path matter, as only they are trimmed: "/data/M31 /Ha" passes,
    // "/data/M31 " does not.
    if (!folder.isEmpty() && (folder.front().isSpace() || folder.back().isSpace()))
        return QStringLiteral("The folder box trims blanks, so it cannot hold a folder whose name begins or ends with one: ") + folder;
    return QString();
}

// Entries that are not existing folders are skipped, so a stale first entry does not hide a usable
// later one. A relative entry is made absolute for the URL.
QUrl FolderPickerViewModel::startFolder(const QString& folderBox) const {
    for (const std::string& folder : FolderListing::SplitFolders(folderBox.toStdString())) {
        const QString path = QString::fromStdString(folder);
        if (QFileInfo(path).isDir()) return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

QString FolderPickerViewModel::ElideSegments(const QString& path, const std::function<bool(const QString&)>& fits) {
    if (fits(path)) return path;
    const QString lead = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // With fewer than three names there is no middle to drop, so the path is returned whole
    // although it does not fit.
    if (parts.size() < 3) return path;
    // Names are taken from the middle outwards, alternately before and after "…".
    QStringList head = parts.mid(0, (parts.size() + 1) / 2);
    QStringList tail = parts.mid((parts.size() + 1) / 2);
    bool fromHead = true;
    QString text;
    // "/a/b/c/d/e" starts as a, b, c and d, e, then becomes "/a/b/…/d/e", "/a/b/…/e" and "/a/…/e".
    // The loop stops at the first text that fits; the last one is returned even when it is still
    // too long.
    while (head.size() + tail.size() > 2) {
        // A side down to one name passes its turn to the other. More than two names are left here,
        // so one side can always give one up, and the first and last names are never removed.
        if ((fromHead && head.size() > 1) || tail.size() <= 1) head.removeLast();
        else tail.removeFirst();
        fromHead = !fromHead;
        text = lead + head.join(QLatin1Char('/')) + QStringLiteral("/…/") + tail.join(QLatin1Char('/'));
        if (fits(text)) return text;
    }
    return text;
}

QString FolderPickerViewModel::elidePath(const QString& path, double width, const QFont& font) {
    const QFontMetricsF metrics(font);
    return ElideSegments(path, [&](const QString& text) { return metrics.horizontalAdvance(text) <= width; });
}

// Names at most three folders and counts the rest: five give three names with their reasons, then
// " and 2 more.". WalkTree sorts the list, so the choice of names does not depend on the order of
// the walk.
QString FolderPickerViewModel::UnreadableNote(const QString& root, const std::vector<Walk::Unread>& unreadable) {
    if (unreadable.empty()) return QString();
    constexpr std::size_t kNamed = 3;  // a whole tree of closed folders must not flood the card
    const std::size_t n = unreadable.size();
    QString note = QStringLiteral("Could not read ") + QString::number(n) +
                   (n == 1 ? QStringLiteral(" folder: ") : QStringLiteral(" folders: "));
    for (std::size_t i = 0; i < std::min(n, kNamed); ++i) {
        if (i) note += QStringLiteral(", ");
        note += RelativeTo(root, QString::fromStdString(unreadable[i].Folder)) + QStringLiteral(" (") +
                QString::fromStdString(unreadable[i].Reason) + QLatin1Char(')');
    }
    if (n > kNamed) note += QStringLiteral(" and ") + QString::number(n - kNamed) + QStringLiteral(" more");
    return note + QLatin1Char('.');
}

QString FolderPickerViewModel::RelativeTo(const QString& root, const QString& folder) {
    const QString relative = QDir(root).relativeFilePath(folder);
    return relative.isEmpty() || relative == QLatin1String(".") ? QStringLiteral("(this folder)") : relative;
}

// Goes through the tree with a stack of its own instead of recursion, so depth does not use up the
// thread's call stack. Only folders with at least one countable frame directly inside get an entry
// in Counts.
FolderPickerViewModel::Walk FolderPickerViewModel::WalkTree(const std::string& root, const std::atomic<bool>& cancel,
                                                            const std::string& rejectedName) {
    Walk walk;
    // Device and inode together identify a folder whatever path leads to it; inode numbers alone
    // can repeat on another file system.
    struct DirKey {
        dev_t Dev;
        ino_t Ino;
        bool operator<(const DirKey& o) const { return Dev != o.Dev ? Dev < o.Dev : Ino < o.Ino; }
    };
    std::set<DirKey> visited;
    std::vector<fs::path> pending{fs::path(root)};
    try {
        while (!pending.empty()) {
            if (cancel) {
                walk = Walk{};
                walk.Cancelled = true;
                return walk;
            }
            const fs::path dir = std::move(pending.back());
            pending.pop_back();
            // stat follows links, so a link and its target give the same key, and the folder is
            // listed under whichever path is taken first. If stat fails, the folder is not
            // skipped: opening it below can then report why. `struct` is needed because a function
            // has the same name.
            struct stat st {};
            // Each real folder once: folder links may point back up the tree.
            if (::stat(dir.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second) continue;
            std::error_code ec;
            fs::directory_iterator it(dir, ec);
            // A folder listed but not entered shows names whose files cannot be opened.
            if (!ec && ::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0)
                ec = std::error_code(errno, std::generic_category());
            if (ec) {
                // An unreadable root ends the walk as an error; below the root the failure costs
                // just that folder and what could be reached through it.
                if (dir == fs::path(root)) {
                    walk.Error = ec.message();
                    return walk;
                }
                walk.Unreadable.push_back({dir.string(), FolderListing::PlainWords(ec)});
                continue;
            }
            int count = 0;
            // increment(ec) does not throw; on failure it leaves the iterator at the end, which
            // closes the loop.
            for (const fs::directory_iterator end; it != end; it.increment(ec)) {
                if (cancel) {
                    // Partial counts are thrown away, so a cancelled walk cannot be taken for a
                    // complete one.
                    walk = Walk{};
                    walk.Cancelled = true;
                    return walk;
                }
                const fs::path& path = it->path();
                const std::string name = path.filename().string();
                // Applies to entries only, so a root whose own name starts with a dot is still
                // walked.
                if (name.empty() || name.front() == '.') continue;  // hidden files and folders
                std::error_code statEc;
                // Follows links, so linked folders are queued too, and `visited` stops any loop
                // they form. For the rest, the tests on the name come before the access check,
                // which asks the system about the file.
                if (it->is_directory(statEc)) {
                    // The root is never compared with this name, so choosing a rejected-frames
                    // folder as the root lists it.
                    if (rejectedName.empty() || name != rejectedName) pending.push_back(path);
                } else if (name.find('.') != std::string::npos && it->is_regular_file(statEc) &&
                           FolderListing::IsScannableFrame(path.native()) &&
                           ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) {
                    // Only frames the scan will be able to read.
                    ++count;
                }
            }
            // A folder that fails part way keeps what was read.
            if (count > 0) walk.Counts[dir.string()] += count;
        }
        std::sort(walk.Unreadable.begin(), walk.Unreadable.end(),
                  [](const Walk::Unread& a, const Walk::Unread& b) { return a.Folder < b.Folder; });
    } catch (const std::exception& e) {
        // Nothing escapes the worker: a failure of the walk is the root's failure.
        walk = Walk{};
        walk.Error = e.what();
    }
    return walk;
}

}  // namespace qm

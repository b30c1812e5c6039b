/*
 * Resolves typed folder paths, detects the desktop's dialog support and lists a folder's
 * subfolders and FITS counts. Setting a folder on the listing clears its rows, then a detached
 * thread runs the blocking read and posts the result back through a shared sink to Apply, which
 * fills the model. A generation number ties each result to the request that started it. The
 * model's fields are changed only in SetFolder and Apply, never by the reading thread itself.
 */
#include "Views/FolderDialogs.h"

#include <link.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "workflow/FolderListing.h"
#include "workflow/UiSink.h"

namespace fs = std::filesystem;

namespace qm {

namespace {

int FindThemePlugin(struct dl_phdr_info* info, size_t, void* found) {
    // Qt loads at most one platform theme plugin, the one the desktop asked for, from its
    // "platformthemes" plugin folder.
    if (info->dlpi_name && std::strstr(info->dlpi_name, "/platformthemes/")) *static_cast<bool*>(found) = true;
    // Zero lets dl_iterate_phdr go on to the next loaded object; the flag is only ever set, so a
    // later object cannot undo a match.
    return 0;
}

// The path `text` names: trimmed, "~" for home, relative to the folder shown.
QString TypedPath(const QString& text, const QUrl& shown) {
    // With /data shown, "m31" becomes /data/m31. Only "~" alone or before a slash means home: "~x"
    // is taken as a relative name and becomes /data/~x.
    QString path = text.trimmed();
    if (path.isEmpty()) return path;
    if (path == QLatin1String("~")) path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    else if (!path.startsWith(QLatin1Char('/'))) path = QDir(FolderDialogs::pathOf(shown)).filePath(path);
    return path;
}

}  // namespace

FolderDialogs::Contents FolderDialogs::ReadFolder(const std::string& folder) {
    Contents out;
    std::error_code ec;
    // The error_code forms are used because this runs on a detached thread, where an exception
    // that escaped would end the program.
    fs::directory_iterator it(folder, ec);
    if (ec) {
        out.Problem = FolderListing::PlainWords(ec);
        return out;
    }
    // Names can be listed without the right to enter the folder, but nothing in it can be opened.
    if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) {
        // errno must be read before any other call can overwrite it.
        out.Problem = FolderListing::PlainWords(std::error_code(errno, std::generic_category()));
        return out;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and ec tells
    // afterwards whether it stopped early.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.') continue;
        // Kept apart from ec: an entry whose type cannot be read is skipped without making the
        // whole folder a problem.
        std::error_code entryEc;
        // This follows symbolic links, so a link to a folder is listed as a subfolder.
        if (it->is_directory(entryEc)) {
            out.Subfolders.push_back(name);
        } else if (FolderListing::IsFitsFile(name) && it->is_regular_file(entryEc)) {
            // Counted as the scan will find them: a frame it cannot open is no frame to scan.
            if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) ++out.Frames;
            else ++out.UnreadableFrames;
        }
    }
    if (ec) out.Problem = FolderListing::PlainWords(ec);  // failed part way: what was read is shown, and why the rest is not
    std::sort(out.Subfolders.begin(), out.Subfolders.end(), [](const std::string& a, const std::string& b) {
        // Names that differ only in case fall back to byte order, so "M31" comes before "m31" and
        // the order does not depend on how the disk lists them.
        const int c = QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return out;
}

bool FolderDialogs::NativeAvailable() {
    bool found = false;
    ::dl_iterate_phdr(&FindThemePlugin, &found);
    return found;
}

bool FolderDialogs::isToolkitFallback(QObject* dialog) {
    if (!dialog) return false;
    // Only direct children are looked at, by class name, so no private Qt header is needed.
    for (const QObject* child : dialog->children())
        if (child->inherits("QQuickPlatformFolderDialog")) return true;
    return false;
}

QUrl FolderDialogs::folderAt(const QString& text, const QUrl& shown) {
    const QString path = TypedPath(text, shown);
    if (path.isEmpty()) return {};
    const QFileInfo info(path);
    if (!info.isDir()) return {};
    // Cleaning turns /data/a/../b into /data/b, so parentOf and indexOf work on a plain path.
    return QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath()));
}

QString FolderDialogs::typedProblem(const QString& text, const QUrl& shown) {
    if (!folderAt(text, shown).isEmpty()) return QString();
    const QString path = TypedPath(text, shown);
    if (!path.isEmpty() && QFileInfo::exists(path)) return QStringLiteral("Not a folder: %1").arg(text.trimmed());
    return QStringLiteral("No such folder: %1").arg(text.trimmed());
}

QUrl FolderDialogs::startAt(const QUrl& folder) {
    const QString path = pathOf(folder);
    if (!path.isEmpty() && QFileInfo(path).isDir()) return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl FolderDialogs::parentOf(const QUrl& folder) {
    // Cleaning drops a trailing slash first; otherwise the parent of /data/m31/ would come out as
    // /data/m31.
    const QString path = QDir::cleanPath(pathOf(folder));
    if (path.isEmpty() || path == QLatin1String("/")) return {};
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // For /data the last slash is at 0 and the part left of it would be empty, so the root is
    // named outright.
    return QUrl::fromLocalFile(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}

// ---- The chooser's listing ---------------------------------------------------------------------

FolderChooserListing::FolderChooserListing(QObject* parent)
    : QAbstractListModel(parent), sink_(std::make_shared<UiSink>(this)) {}

FolderChooserListing::~FolderChooserListing() {
    // A reading still under way ends alone and finds no one to hand its result to.
    sink_->Close();
}

// A flat list: rows have no children, so a valid parent gives 0.
int FolderChooserListing::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant FolderChooserListing::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const QString& name = names_[static_cast<std::size_t>(index.row())];
    if (role == FileNameRole) return name;
    if (role == FileUrlRole) return urlAt(index.row());
    return {};
}

int FolderChooserListing::indexOf(const QUrl& url) const {
    // Both sides are compared as cleaned paths, so a trailing slash in the URL does not hide a
    // match.
    const QString path = QDir::cleanPath(FolderDialogs::pathOf(url));
    for (int i = 0; i < count(); ++i)
        if (QDir::cleanPath(FolderDialogs::pathOf(urlAt(i))) == path) return i;
    return -1;
}

QUrl FolderChooserListing::urlAt(int index) const {
    if (index < 0 || index >= count() || path_.isEmpty()) return {};
    return QUrl::fromLocalFile(QDir(path_).filePath(names_[static_cast<std::size_t>(index)]));
}

QString FolderChooserListing::Summary() const {
    if (!ready_) return QString();
    // Checked before the counts: a reading that failed part way has a problem as well as rows and
    // counts, and the problem is what gets told.
    if (!problem_.isEmpty()) return QStringLiteral("This folder cannot be read: %1.").arg(problem_);
    QString text = frames_ == 0   ? QStringLiteral("No FITS frames in this folder.")
                   : frames_ == 1 ? QStringLiteral("1 FITS frame in this folder.")
                                  : QStringLiteral("%1 FITS frames in this folder.").arg(frames_);
    if (unreadableFrames_ == 1) text += QStringLiteral(" 1 more cannot be opened.");
    else if (unreadableFrames_ > 1) text += QStringLiteral(" %1 more cannot be opened.").arg(unreadableFrames_);
    return text;
}

void FolderChooserListing::SetFolder(const QUrl& value) {
    if (folder_ == value) return;
    folder_ = value;
    path_ = FolderDialogs::pathOf(value);
    // Raised before the early return below, so choosing an empty folder also makes a reading still
    // under way out of date.
    const int generation = ++generation_;
    // The old folder's rows go at once: nothing of it may be opened or chosen from now on.
    beginResetModel();
    names_.clear();
    endResetModel();
    ready_ = false;
    frames_ = unreadableFrames_ = 0;
    problem_.clear();
    emit folderChanged();
    emit readChanged();
    // With no local path nothing is read: ready_ stays false and Summary stays empty.
    if (path_.isEmpty()) return;
    const std::string path = QFile::encodeName(path_).toStdString();
    // The thread holds its own reference to the sink, which therefore outlives the listing if the
    // reading ends later. `this` is only handed on into the posted call and not used on the
    // thread.
    std::shared_ptr<UiSink> sink = sink_;
    try {
        std::thread([this, sink, generation, path] {
            FolderDialogs::Contents contents = FolderDialogs::ReadFolder(path);
            sink->Post([this, generation, contents = std::move(contents)] { Apply(generation, contents); });
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread throws when no thread can be started; passing the message through Apply
        // still sets ready_, so the dialog shows a reason instead of waiting forever.
        FolderDialogs::Contents failed;
        failed.Problem = e.what();
        Apply(generation, failed);
    }
}

void FolderChooserListing::Apply(int generation, const FolderDialogs::Contents& contents) {
    // If folder A is request 1 and B request 2, a late result for A arrives with 1 while
    // generation_ is 2, and is dropped.
    if (generation != generation_) return;
    beginResetModel();
    names_.clear();
    // Reverses the encodeName of SetFolder's path, so urlAt can join path_ and name as text.
    for (const std::string& name : contents.Subfolders) names_.push_back(QFile::decodeName(QByteArray::fromStdString(name)));
    endResetModel();
    ready_ = true;
    frames_ = contents.Frames;
    unreadableFrames_ = contents.UnreadableFrames;
    problem_ = QString::fromStdString(contents.Problem);
    emit readChanged();
}

}  // namespace qm

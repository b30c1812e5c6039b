#include "Views/FolderDialogs.h"

#include <link.h>

#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace qm {

namespace {

int FindThemePlugin(struct dl_phdr_info* info, size_t, void* found) {
    // Qt loads at most one platform theme plugin, the one the desktop asked for, from its
    // "platformthemes" plugin folder.
    if (info->dlpi_name && std::strstr(info->dlpi_name, "/platformthemes/")) *static_cast<bool*>(found) = true;
    return 0;
}

}  // namespace

bool FolderDialogs::NativeAvailable() {
    bool found = false;
    ::dl_iterate_phdr(&FindThemePlugin, &found);
    return found;
}

bool FolderDialogs::isToolkitFallback(QObject* dialog) {
    if (!dialog) return false;
    for (const QObject* child : dialog->children())
        if (child->inherits("QQuickPlatformFolderDialog")) return true;
    return false;
}

QUrl FolderDialogs::folderAt(const QString& text, const QUrl& shown) {
    QString path = text.trimmed();
    if (path.isEmpty()) return {};
    if (path == QLatin1String("~")) path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    else if (!path.startsWith(QLatin1Char('/'))) path = QDir(pathOf(shown)).filePath(path);
    const QFileInfo info(path);
    if (!info.isDir()) return {};
    return QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath()));
}

QUrl FolderDialogs::startAt(const QUrl& folder) {
    const QString path = pathOf(folder);
    if (!path.isEmpty() && QFileInfo(path).isDir()) return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl FolderDialogs::parentOf(const QUrl& folder) {
    const QString path = QDir::cleanPath(pathOf(folder));
    if (path.isEmpty() || path == QLatin1String("/")) return {};
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return QUrl::fromLocalFile(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}

}  // namespace qm

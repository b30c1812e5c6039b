#pragma once
// What the folder dialogs need of C++: whether the desktop offers a folder dialog of its own, and
// the folders our own dialog walks through (a typed path, the parent, the folder's name).
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace qm {

class FolderDialogs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The desktop's platform theme offers a folder dialog (a theme plugin is loaded: GTK or the
    // XDG desktop portal); without one the toolkit's own fallback would be used, and ours is.
    Q_PROPERTY(bool nativeAvailable READ NativeAvailable CONSTANT)

public:
    explicit FolderDialogs(QObject* parent = nullptr) : QObject(parent) {}

    static bool NativeAvailable();
    // The toolkit put its own folder dialog behind `dialog` (a theme that offers none).
    Q_INVOKABLE static bool isToolkitFallback(QObject* dialog);
    // The existing folder that `text` names: trimmed, "~" for the home folder, relative to
    // `shown`; an empty URL when there is no such folder.
    Q_INVOKABLE static QUrl folderAt(const QString& text, const QUrl& shown);
    // Where a dialog starts: `folder` when it is an existing folder, else the home folder.
    Q_INVOKABLE static QUrl startAt(const QUrl& folder);
    // The folder above `folder`; empty at the root.
    Q_INVOKABLE static QUrl parentOf(const QUrl& folder);
    Q_INVOKABLE static QString pathOf(const QUrl& folder) { return folder.isLocalFile() ? folder.toLocalFile() : QString(); }
};

}  // namespace qm

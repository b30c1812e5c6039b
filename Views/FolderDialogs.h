#pragma once
// What the folder dialogs need of C++: whether the desktop offers a folder dialog of its own, and
// the folders our own dialog walks through (a typed path, the parent, what a folder holds).
// Paths become URLs only through QUrl::fromLocalFile and back through toLocalFile: a folder
// named "a#b", "a?b" or "a%20b" is a folder like any other.
#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <string>
#include <vector>

namespace qm {

class UiSink;

class FolderDialogs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The desktop's platform theme offers a folder dialog (a theme plugin is loaded: GTK or the
    // XDG desktop portal); without one the toolkit's own fallback would be used, and ours is.
    Q_PROPERTY(bool nativeAvailable READ NativeAvailable CONSTANT)

public:
    explicit FolderDialogs(QObject* parent = nullptr) : QObject(parent) {}

    // What our dialog shows of one folder.
    struct Contents {
        std::vector<std::string> Subfolders;  // names, hidden ones left out, letter case ignored in the order
        int Frames = 0;                        // FITS files directly in it that can be opened for reading
        int UnreadableFrames = 0;              // FITS files directly in it that cannot
        std::string Problem;                   // why the folder cannot be read ("permission denied"); "" when it can
    };
    // Reads `folder` as the user running the program may: a folder that cannot be listed, or
    // listed but not entered (its files then cannot be opened), is one that cannot be read.
    static Contents ReadFolder(const std::string& folder);

    static bool NativeAvailable();
    // The toolkit put its own folder dialog behind `dialog` (a theme that offers none).
    Q_INVOKABLE static bool isToolkitFallback(QObject* dialog);
    // The existing folder that `text` names: trimmed, "~" for the home folder, relative to
    // `shown`; an empty URL when there is no such folder.
    Q_INVOKABLE static QUrl folderAt(const QString& text, const QUrl& shown);
    // Why `text` names no folder to choose: "No such folder: …" or "Not a folder: …"; "" when
    // folderAt finds one.
    Q_INVOKABLE static QString typedProblem(const QString& text, const QUrl& shown);
    // Where a dialog starts: `folder` when it is an existing folder, else the home folder.
    Q_INVOKABLE static QUrl startAt(const QUrl& folder);
    // The folder above `folder`; empty at the root.
    Q_INVOKABLE static QUrl parentOf(const QUrl& folder);
    Q_INVOKABLE static QString pathOf(const QUrl& folder) { return folder.isLocalFile() ? folder.toLocalFile() : QString(); }
};

// The subfolders of the folder our dialog shows, with what it says about the folder: read off
// the UI thread (a folder on a slow share must not freeze the window), a newer folder's reading
// replacing an older one's. Roles "fileName" and "fileUrl".
class FolderChooserListing : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl folder READ Folder WRITE SetFolder NOTIFY folderChanged)
    // The folder's reading is in (everything below belongs to `folder`).
    Q_PROPERTY(bool ready READ Ready NOTIFY readChanged)
    Q_PROPERTY(int count READ count NOTIFY readChanged)
    Q_PROPERTY(int frames READ Frames NOTIFY readChanged)
    Q_PROPERTY(int unreadableFrames READ UnreadableFrames NOTIFY readChanged)
    Q_PROPERTY(QString problem READ Problem NOTIFY readChanged)
    // The line under the list: how many frames, or why the folder cannot be read; "" until the
    // reading is in (a folder not read yet is not an empty one).
    Q_PROPERTY(QString summary READ Summary NOTIFY readChanged)

public:
    enum Role { FileNameRole = Qt::UserRole + 1, FileUrlRole };
    explicit FolderChooserListing(QObject* parent = nullptr);
    ~FolderChooserListing() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{FileNameRole, "fileName"}, {FileUrlRole, "fileUrl"}}; }

    const QUrl& Folder() const { return folder_; }
    void SetFolder(const QUrl& value);
    bool Ready() const { return ready_; }
    int count() const { return static_cast<int>(names_.size()); }
    int Frames() const { return frames_; }
    int UnreadableFrames() const { return unreadableFrames_; }
    const QString& Problem() const { return problem_; }
    QString Summary() const;
    // The row of the subfolder at `url`, -1 when there is none.
    Q_INVOKABLE int indexOf(const QUrl& url) const;
    // The subfolder of row `index`; empty outside the rows.
    Q_INVOKABLE QUrl urlAt(int index) const;

signals:
    void folderChanged();
    void readChanged();

private:
    void Apply(int generation, const FolderDialogs::Contents& contents);

    QUrl folder_;
    QString path_;
    std::vector<QString> names_;
    bool ready_ = false;
    int frames_ = 0;
    int unreadableFrames_ = 0;
    QString problem_;
    int generation_ = 0;
    std::shared_ptr<UiSink> sink_;
};

}  // namespace qm

#pragma once
// The multi-folder picker: lists every folder under a root that directly holds scannable frames,
// with a word filter and ticks, and hands the ticked folders to the folder box.
//
// Everything here lives on the UI thread except the walk of the tree, which runs on a thread of
// its own over the root path and a cancellation flag only; a listing that a newer one has
// replaced never applies its result.
#include <QAbstractListModel>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QFont>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewmodel/Command.h"
#include "viewmodel/ViewModelBase.h"

namespace qm {

struct AppSettings;
class UiSink;

// One listed folder.
class FolderChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Folder choices are made by the folder picker.")
    Q_PROPERTY(QString fullPath READ FullPath CONSTANT)
    Q_PROPERTY(QString relativePath READ RelativePath CONSTANT)
    Q_PROPERTY(int frameCount READ FrameCount CONSTANT)
    Q_PROPERTY(QString frameLabel READ FrameLabel CONSTANT)
    Q_PROPERTY(bool isChecked READ IsChecked WRITE SetIsChecked NOTIFY isCheckedChanged)

public:
    FolderChoice(QString fullPath, QString relativePath, int frameCount, std::function<void()> changed,
                 QObject* parent = nullptr);

    const QString& FullPath() const { return fullPath_; }
    const QString& RelativePath() const { return relativePath_; }
    int FrameCount() const { return frameCount_; }
    QString FrameLabel() const;
    bool IsChecked() const { return isChecked_; }
    void SetIsChecked(bool value);

signals:
    void isCheckedChanged();

private:
    QString fullPath_;
    QString relativePath_;
    int frameCount_ = 0;
    bool isChecked_ = false;
    std::function<void()> changed_;
};

using FolderChoicePtr = std::shared_ptr<FolderChoice>;

// The folders shown; role "choice" (the FolderChoice object).
class FolderChoiceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The folder list is built by the folder picker.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ChoiceRole = Qt::UserRole + 1 };
    explicit FolderChoiceListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{ChoiceRole, "choice"}}; }
    int count() const { return static_cast<int>(items_.size()); }
    const std::vector<FolderChoicePtr>& Items() const { return items_; }
    void Reset(std::vector<FolderChoicePtr> items);

signals:
    void countChanged();

private:
    std::vector<FolderChoicePtr> items_;
};

class FolderPickerViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main view model makes the folder picker.")
    Q_PROPERTY(bool isVisible READ IsVisible WRITE SetIsVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(QString rootPath READ RootPath NOTIFY rootPathChanged)
    Q_PROPERTY(QString filter READ Filter WRITE SetFilter NOTIFY filterChanged)
    Q_PROPERTY(qm::FolderChoiceListModel* folders READ FoldersModel CONSTANT)
    Q_PROPERTY(QString message READ Message NOTIFY messageChanged)
    Q_PROPERTY(QString leftOutNote READ LeftOutNote NOTIFY leftOutNoteChanged)
    Q_PROPERTY(bool isListing READ IsListing NOTIFY isListingChanged)
    Q_PROPERTY(QString selectionSummary READ SelectionSummary NOTIFY selectionSummaryChanged)
    Q_PROPERTY(bool hasSelection READ HasSelection NOTIFY hasSelectionChanged)
    Q_PROPERTY(bool rootExists READ RootExists NOTIFY rootPathChanged)
    Q_PROPERTY(qm::Command* selectShownCommand READ SelectShownCommand CONSTANT)
    Q_PROPERTY(qm::Command* acceptCommand READ AcceptCommand CONSTANT)
    Q_PROPERTY(qm::Command* cancelCommand READ CancelCommand CONSTANT)

public:
    // What one walk of the tree found.
    struct Walk {
        std::map<std::string, int> Counts;  // folder → scannable frames directly in it that can be opened
        struct Unread {
            std::string Folder;
            std::string Reason;  // the system's words, "permission denied"
        };
        std::vector<Unread> Unreadable;     // folders below the root passed over: they cannot be read
        std::string Error;                  // the root could not be read
        bool Cancelled = false;
    };

    FolderPickerViewModel(AppSettings& settings, std::function<void(const QStringList&)> accept,
                          QObject* parent = nullptr);
    ~FolderPickerViewModel() override;

    bool IsVisible() const { return isVisible_; }
    void SetIsVisible(bool value);
    const QString& RootPath() const { return rootPath_; }
    bool RootExists() const;
    const QString& Filter() const { return filter_; }
    void SetFilter(const QString& value);
    FolderChoiceListModel* FoldersModel() const { return folders_; }
    const std::vector<FolderChoicePtr>& Folders() const { return folders_->Items(); }
    const std::vector<FolderChoicePtr>& FullListing() const { return listing_; }
    const QString& Message() const { return message_; }
    const QString& LeftOutNote() const { return leftOutNote_; }
    bool IsListing() const { return isListing_; }
    const QString& SelectionSummary() const { return selectionSummary_; }
    bool HasSelection() const { return hasSelection_; }

    Q_INVOKABLE QFuture<void> OpenAsync();
    Q_INVOKABLE QFuture<void> SetRootAsync(const QString& root);
    QFuture<void> ListAsync(const QString& root);
    void ApplyFilter();
    void UpdateSelection();
    void SelectShown(const QString& which);
    void ToggleChecked(const std::vector<FolderChoicePtr>& entries);
    // Space in the list: the shown rows at these indexes.
    Q_INVOKABLE void toggleShown(const QList<int>& indexes);
    Q_INVOKABLE void openPicker() { OpenAsync(); }
    Q_INVOKABLE void setRoot(const QString& root) { SetRootAsync(root); }
    void Accept();
    void Cancel();

    Command* SelectShownCommand() const;
    Command* AcceptCommand() const;
    Command* CancelCommand() const;

    // The walk itself (any thread): folders under `root` holding scannable frames, counting only
    // the frames this user may open; hidden entries skipped, subfolders that cannot be read
    // (listed, or entered) passed over and named, and subfolders named `rejectedName` (trimmed;
    // moved rejects, which a scan leaves out too) not entered; stops at the next directory entry
    // once `cancel` is set.
    static Walk WalkTree(const std::string& root, const std::atomic<bool>& cancel, const std::string& rejectedName = std::string());
    // Why a folder cannot go into the folder box ("" when it can): the box splits at ";" and
    // line breaks and trims its entries, so such a folder would scan the wrong paths.
    static QString FolderBoxProblem(const QString& folder);
    // The relative path shown for `folder` under `root`; "(this folder)" for the root itself.
    static QString RelativeTo(const QString& root, const QString& folder);
    // The picker's note on folders it could not read ("" when none): how many, the first few
    // by their paths under `root`, with why.
    static QString UnreadableNote(const QString& root, const std::vector<Walk::Unread>& unreadable);
    // Where a folder dialog opens: the first existing folder of `folderBox` (as the folder box
    // splits it), else the home folder.
    Q_INVOKABLE QUrl startFolder(const QString& folderBox) const;
    Q_INVOKABLE QString folderBoxProblem(const QString& folder) const { return FolderBoxProblem(folder); }
    // `path` shortened to `width` pixels in `font` by putting "…" in place of whole folder names
    // from the middle outwards; the first and the last name stay as long as anything does.
    Q_INVOKABLE static QString elidePath(const QString& path, double width, const QFont& font);
    static QString ElideSegments(const QString& path, const std::function<bool(const QString&)>& fits);

signals:
    void isVisibleChanged();
    void rootPathChanged();
    void filterChanged();
    void messageChanged();
    void leftOutNoteChanged();
    void isListingChanged();
    void selectionSummaryChanged();
    void hasSelectionChanged();

private:
    void SetRootPath(const QString& value);
    void SetMessage(const QString& value);
    void SetLeftOutNote(const QString& value);
    void SetIsListing(bool value);
    void SetSelectionSummary(const QString& value);
    void SetHasSelection(bool value);
    void Apply(const QString& root, const Walk& walk);

    AppSettings& settings_;
    std::function<void(const QStringList&)> accept_;
    std::shared_ptr<UiSink> sink_;
    std::shared_ptr<std::atomic<bool>> current_;  // the current listing's cancellation
    std::vector<FolderChoicePtr> listing_;
    FolderChoiceListModel* folders_ = nullptr;
    bool isVisible_ = false;
    QString rootPath_;
    QString filter_;
    QString message_;
    QString leftOutNote_;
    bool isListing_ = false;
    QString selectionSummary_;
    bool hasSelection_ = false;
    mutable Command* selectShownCommand_ = nullptr;
    mutable Command* acceptCommand_ = nullptr;
    mutable Command* cancelCommand_ = nullptr;
};

}  // namespace qm

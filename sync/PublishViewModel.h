#pragma once
// The sign-in panel's view model and the upload surface's access to the account: it owns the
// one HTTP client of the web service, "sync.json", the sign-in state (QuillmarchAuth), the REST
// client (QuillmarchClient), the place lookup and the account's lists; it drives the three ways of
// signing in and sign-out, shows one status line, and holds the light frames of the last scan for
// the upload counts. UI thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/AccountListModel.h"
#include "sync/HttpTransport.h"
#include "sync/PlaceLookup.h"
#include "sync/QuillmarchAuth.h"
#include "sync/QuillmarchClient.h"
#include "sync/ServiceRecords.h"
#include "sync/SyncStore.h"
#include "viewmodel/Command.h"
#include "viewmodel/FrameRow.h"
#include "viewmodel/ViewModelBase.h"

namespace qm {

class PublishViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main view model.")
    Q_PROPERTY(int lightCount READ LightCount NOTIFY lightCountChanged)
    Q_PROPERTY(int goodCount READ GoodCount NOTIFY goodCountChanged)
    Q_PROPERTY(int badCount READ BadCount NOTIFY badCountChanged)
    Q_PROPERTY(QString summary READ Summary NOTIFY summaryChanged)
    Q_PROPERTY(QString accountStatus READ AccountStatus NOTIFY accountStatusChanged)
    Q_PROPERTY(QString apiTokenInput READ ApiTokenInput WRITE SetApiTokenInput NOTIFY apiTokenInputChanged)
    Q_PROPERTY(QString baseUrl READ BaseUrl WRITE SetBaseUrl NOTIFY baseUrlChanged)
    Q_PROPERTY(QString callbackUrl READ CallbackUrl WRITE SetCallbackUrl NOTIFY callbackUrlChanged)
    Q_PROPERTY(QString labels READ Labels WRITE SetLabels NOTIFY labelsChanged)
    Q_PROPERTY(QString signInUrl READ SignInUrl NOTIFY signInUrlChanged)
    Q_PROPERTY(QString settingsNotice READ SettingsNotice NOTIFY settingsNoticeChanged)
    Q_PROPERTY(bool isManualSignInVisible READ IsManualSignInVisible WRITE SetIsManualSignInVisible NOTIFY
                   isManualSignInVisibleChanged)
    Q_PROPERTY(bool isSignedIn READ IsSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool canSignIn READ CanSignIn NOTIFY canSignInChanged)
    Q_PROPERTY(bool canSignOut READ CanSignOut NOTIFY canSignOutChanged)
    Q_PROPERTY(QString signInButtonText READ SignInButtonText NOTIFY signInButtonTextChanged)
    Q_PROPERTY(qm::AccountListModel* locations READ LocationsModel CONSTANT)
    Q_PROPERTY(qm::AccountListModel* equipments READ EquipmentsModel CONSTANT)
    Q_PROPERTY(qm::AccountListModel* projects READ ProjectsModel CONSTANT)
    Q_PROPERTY(qm::Command* toggleManualSignInCommand READ ToggleManualSignInCommand CONSTANT)
    Q_PROPERTY(qm::Command* signInCommand READ SignInCommand CONSTANT)
    Q_PROPERTY(qm::Command* completeSignInCommand READ CompleteSignInCommand CONSTANT)
    Q_PROPERTY(qm::Command* useTokenCommand READ UseTokenCommand CONSTANT)
    Q_PROPERTY(qm::Command* signOutCommand READ SignOutCommand CONSTANT)
    Q_PROPERTY(qm::Command* commitBaseUrlCommand READ CommitBaseUrlCommand CONSTANT)

public:
    // Everything the panel reads from outside; the defaults are the program's own.
    struct Options {
        std::string SettingsDirectory;                     // empty: SyncPaths::Directory()
        std::optional<std::string> BaseUrlOverride = SyncSettingsStore::EnvironmentOverride();
        QuillmarchAuth::UrlOpener OpenUrl;                 // empty: the desktop's URL handler
        std::function<void()> ActivateWindow;              // empty: raise the application's window
        ServiceClock* Clock = nullptr;                     // empty: the system clock
        QString PlaceSearchBase;                           // empty: the installation's place search service
        std::chrono::milliseconds StallWatch{25000};
    };

    explicit PublishViewModel(QObject* parent = nullptr);
    PublishViewModel(Options options, QObject* parent);
    ~PublishViewModel() override;

    // Replaces the held frames with `rows` in order, then RefreshCounts.
    void SetFrames(const std::vector<FrameRowPtr>& rows);
    void SetFrames(std::vector<FrameRowPtr>&& rows);
    // The held frames; RemoveFrame takes one out by identity (false when it was not held).
    const std::vector<FrameRowPtr>& Frames() const { return frames_; }
    bool RemoveFrame(const FrameRow* row);
    // Announces the three counts again and rewrites Summary.
    void RefreshCounts();

    int LightCount() const { return static_cast<int>(frames_.size()); }
    int GoodCount() const;
    int BadCount() const;
    const QString& Summary() const { return summary_; }

    // The service side, for the upload surface.
    QuillmarchClient* Client() const { return client_; }
    QuillmarchAuth* Auth() const { return auth_; }
    PlaceLookup* Places() const { return places_; }
    const std::vector<Location>& Locations() const { return locations_; }
    const std::vector<Equipment>& Equipments() const { return equipments_; }
    const std::vector<Project>& Projects() const { return projects_; }
    // The last load's errors (none when that list loaded).
    const std::optional<QString>& ListsError() const { return listsError_; }
    const std::optional<QString>& ProjectsError() const { return projectsError_; }
    AccountListModel* LocationsModel() const { return locationsModel_; }
    AccountListModel* EquipmentsModel() const { return equipmentsModel_; }
    AccountListModel* ProjectsModel() const { return projectsModel_; }
    // Adds a record the upload surface has just created, so the lists stay current without a reload.
    void AddLocation(const Location& location);
    void AddEquipment(const Equipment& equipment);

    bool IsSignedIn() const { return auth_->IsSignedIn(); }
    bool CanSignIn() const { return !IsSignedIn(); }
    bool CanSignOut() const { return IsSignedIn(); }
    QString SignInButtonText() const { return IsSignedIn() ? QStringLiteral("Re-sign in") : QStringLiteral("Sign in"); }

    const QString& AccountStatus() const { return accountStatus_; }
    const QString& ApiTokenInput() const { return apiTokenInput_; }
    void SetApiTokenInput(const QString& v) { Assign(apiTokenInput_, v, &PublishViewModel::apiTokenInputChanged); }
    // The base URL as shown for editing; an edit applies only when committed.
    const QString& BaseUrl() const { return baseUrl_; }
    void SetBaseUrl(const QString& v) { Assign(baseUrl_, v, &PublishViewModel::baseUrlChanged); }
    // Applies the edited base URL: https (plain http only to this computer), saved, and a token
    // issued for another address no longer signs in. False (and the text springs back) when refused.
    // Every way of signing in commits the box first, so a token only ever goes to the address shown.
    bool CommitBaseUrl();
    const QString& CallbackUrl() const { return callbackUrl_; }
    void SetCallbackUrl(const QString& v) { Assign(callbackUrl_, v, &PublishViewModel::callbackUrlChanged); }
    // Upload labels (comma-separated); each change is saved.
    const QString& Labels() const { return labels_; }
    void SetLabels(const QString& v);
    const QString& SignInUrl() const { return signInUrl_; }
    // Said once when "sync.json" exists but cannot be read, or could not be read and was reset to
    // the defaults; empty otherwise.
    const QString& SettingsNotice() const { return settingsNotice_; }
    bool IsManualSignInVisible() const { return manualVisible_; }
    void SetIsManualSignInVisible(bool v) { Assign(manualVisible_, v, &PublishViewModel::isManualSignInVisibleChanged); }

    Command* ToggleManualSignInCommand() const { return toggleManualCommand_; }
    Command* SignInCommand() const { return signInCommand_; }
    Command* CompleteSignInCommand() const { return completeSignInCommand_; }
    Command* UseTokenCommand() const { return useTokenCommand_; }
    Command* SignOutCommand() const { return signOutCommand_; }
    Command* CommitBaseUrlCommand() const { return commitBaseUrlCommand_; }

    // The operations behind the commands (futures finish when the whole operation has).
    void SignIn();
    QFuture<void> CompleteSignInAsync();
    QFuture<void> UseTokenAsync();
    void SignOut();
    QFuture<void> ValidateAndLoadAsync();
    QFuture<void> LoadListsAsync();
    // A "quillmarch://" callback from any thread: completed on the UI thread.
    void OnAuthCallbackUrl(const std::string& url);

signals:
    // A browser or scheme sign-in has completed (raised on the UI thread).
    void SignedIn();
    // The three lists were reloaded or cleared.
    void ListsChanged();
    void lightCountChanged();
    void goodCountChanged();
    void badCountChanged();
    void summaryChanged();
    void accountStatusChanged();
    void apiTokenInputChanged();
    void baseUrlChanged();
    void callbackUrlChanged();
    void labelsChanged();
    void signInUrlChanged();
    void settingsNoticeChanged();
    void isManualSignInVisibleChanged();
    void isSignedInChanged();
    void canSignInChanged();
    void canSignOutChanged();
    void signInButtonTextChanged();

private:
    void OnAuthChanged();
    // Commits an edited address before a sign-in: the refusal to show when the edit is not a
    // usable address (the box springs back), none when the sign-in may go on. `changed` tells
    // whether the address in force changed.
    std::optional<QString> CommitBeforeSignIn(bool* changed = nullptr);
    // "Not signed in.", or why a credential that is kept does not sign in here.
    QString SignedOutStatus() const;
    // The account line after a load of the lists: the counts, or what failed.
    QString ListsStatus() const;
    QString ListsStatusText() const;
    // Every account line passes the log's redactor: service texts quoted in it show no secret.
    void SetAccountStatus(const QString& v);
    void SetSignInUrl(const QString& v) { Assign(signInUrl_, v, &PublishViewModel::signInUrlChanged); }
    void StartStallWatch();
    void SignInSettled();
    QFuture<void> AfterSignInAsync();
    void ActivateMainWindow();
    void SaveSettings();
    int CountVerdict(const char* verdict) const;
    void SetSummary(const QString& value);
    void PublishLists();
    // Forgets the account's lists and their errors, and announces the empty lists.
    void ClearLists();

    Options options_;
    SyncSettingsStore settings_;
    HttpTransport* http_ = nullptr;
    QuillmarchAuth* auth_ = nullptr;
    QuillmarchClient* client_ = nullptr;
    PlaceLookup* places_ = nullptr;

    std::vector<FrameRowPtr> frames_;
    std::vector<Location> locations_;
    std::vector<Equipment> equipments_;
    std::vector<Project> projects_;
    std::optional<QString> listsError_;
    std::optional<QString> locationsError_;
    std::optional<QString> equipmentsError_;
    std::optional<QString> projectsError_;
    // The account line as the last load of the lists set it, so a record added since can update it.
    QString listsStatus_;
    AccountListModel* locationsModel_ = nullptr;
    AccountListModel* equipmentsModel_ = nullptr;
    AccountListModel* projectsModel_ = nullptr;

    QString summary_;
    QString accountStatus_;
    QString apiTokenInput_;
    QString baseUrl_;
    QString callbackUrl_;
    QString labels_;
    QString signInUrl_;
    QString settingsNotice_;
    bool manualVisible_ = false;
    // Bumped by every start and settle: a watch that wakes with another number is stale.
    quint64 stallWatch_ = 0;

    Command* toggleManualCommand_ = nullptr;
    Command* signInCommand_ = nullptr;
    Command* completeSignInCommand_ = nullptr;
    Command* useTokenCommand_ = nullptr;
    Command* signOutCommand_ = nullptr;
    Command* commitBaseUrlCommand_ = nullptr;
};

}  // namespace qm

/*
 * Connects the sign-in panel to the account: it commits the service address, runs the browser,
 * pasted-callback and API-token sign-ins, and loads the account's lists. Each sign-in first passes
 * CommitBeforeSignIn, then hands over to QuillmarchAuth; a success settles the panel and ends in
 * LoadListsAsync, which fills the vectors that PublishLists copies into the models. Continuations
 * are tied to this object and re-check the sign-in or token where either may have changed while
 * they waited. The account line, the stall counter and the last list status are shared by these
 * paths. The held frames and their counts are independent of the account.
 */
#include "sync/PublishViewModel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPromise>
#include <QWindow>
#include <algorithm>

#include "sync/AuthCallbackRouter.h"
#include "sync/Promises.h"

namespace qm {
namespace {

const QString kStalled = QStringLiteral(
    "The browser has not come back yet. If it showed you a link to copy, paste it below - or use an API token.");

QFuture<void> Finished() { return QtFuture::makeReadyFuture(); }

// Finishes `p` when `f` has finished (or never, when the view model is gone first).
void FinishAfter(QFuture<void> f, QObject* context, const std::shared_ptr<QPromise<void>>& p) {
    // With `context` gone the continuation does not run, so `p` is not finished from here.
    f.then(context, [p] { p->finish(); });
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PublishViewModel::PublishViewModel(QObject* parent) : PublishViewModel(Options{}, parent) {}

PublishViewModel::PublishViewModel(Options options, QObject* parent)
    : ViewModelBase(parent), options_(std::move(options)), settings_(options_.SettingsDirectory) {
    http_ = new HttpTransport(QuillmarchClient::RequestTimeout, this);
    QuillmarchClient::SetServiceHeaders(*http_);

    // Settings are loaded before the auth object is set up, because its base address and install
    // id come from them.
    settings_.Load(options_.BaseUrlOverride);
    baseUrl_ = Q(settings_.BaseUrl());
    labels_ = Q(settings_.Saved().Labels);
    settingsNotice_ = Q(settings_.BlockedMessage());
    // A blocked settings file takes precedence over a reset one; only one notice is kept.
    if (settingsNotice_.isEmpty()) settingsNotice_ = Q(settings_.ResetMessage());
    if (!settingsNotice_.isEmpty()) SyncLog::Write(settingsNotice_.toStdString());

    auth_ = new QuillmarchAuth(http_, this);
    auth_->SetBaseUrl(baseUrl_);
    auth_->SetInstallId(Q(settings_.Saved().InstallId));
    auth_->SetCredentialDirectory(options_.SettingsDirectory);
    if (options_.Clock) auth_->SetClock(options_.Clock);
    if (options_.OpenUrl) auth_->SetUrlOpener(options_.OpenUrl);
    // Load comes after the address, directory and clock are set, and before Changed is connected:
    // the status line below is worked out directly from the loaded state, not through
    // OnAuthChanged.
    auth_->Load();
    connect(auth_, &QuillmarchAuth::Changed, this, &PublishViewModel::OnAuthChanged);

    client_ = new QuillmarchClient(http_, auth_, this, options_.Clock);
    places_ = options_.PlaceSearchBase.isEmpty() ? new PlaceLookup(this) : new PlaceLookup(this, options_.PlaceSearchBase);
    locationsModel_ = new AccountListModel(this);
    equipmentsModel_ = new AccountListModel(this);
    projectsModel_ = new AccountListModel(this);

    accountStatus_ = IsSignedIn() ? QStringLiteral("Signed in as ") + auth_->Username() + QStringLiteral(".")
                                  : SignedOutStatus();
    // Said once, on the one status line every layout shows; the notice itself stays for a banner.
    if (!settingsNotice_.isEmpty()) accountStatus_ += QStringLiteral(" ") + settingsNotice_;

    toggleManualCommand_ = Command::Sync(this, [this](const QVariant&) { SetIsManualSignInVisible(!manualVisible_); });
    signInCommand_ = Command::Sync(this, [this](const QVariant&) { SignIn(); });
    completeSignInCommand_ = Command::Async(this, [this](const QVariant&) { return CompleteSignInAsync(); });
    useTokenCommand_ = Command::Async(this, [this](const QVariant&) { return UseTokenAsync(); });
    signOutCommand_ = Command::Sync(this, [this](const QVariant&) { SignOut(); });
    commitBaseUrlCommand_ = Command::Sync(this, [this](const QVariant&) { CommitBaseUrl(); });

    // A stored sign-in is shown at once and checked in the background; ValidateAndLoadAsync
    // corrects the line if the server refuses it.
    if (IsSignedIn()) ValidateAndLoadAsync();

    // The router may call from any thread (the single-instance listener), and may outlive this
    // object: the handler only posts to the UI thread, and the post finds the panel gone safely.
    QPointer<PublishViewModel> self(this);
    AuthCallbackRouter::SetHandler([self](const std::string& url) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, [self, url] {
            if (self) self->OnAuthCallbackUrl(url);
        }, Qt::QueuedConnection);
    });
}

PublishViewModel::~PublishViewModel() = default;

// ---- frames and counts ----

void PublishViewModel::SetFrames(const std::vector<FrameRowPtr>& rows) {
    frames_.clear();
    frames_.insert(frames_.end(), rows.begin(), rows.end());
    RefreshCounts();
}

void PublishViewModel::SetFrames(std::vector<FrameRowPtr>&& rows) {
    frames_ = std::move(rows);
    RefreshCounts();
}

// Compares pointers, not contents, so an equal but separate row is not removed. No signal is
// raised: the announced counts and the summary stay as they were until RefreshCounts runs.
bool PublishViewModel::RemoveFrame(const FrameRow* row) {
    auto it = std::find_if(frames_.begin(), frames_.end(), [row](const FrameRowPtr& held) { return held.get() == row; });
    if (it == frames_.end()) return false;
    frames_.erase(it);
    return true;
}

// Null rows are skipped here but still count in LightCount, as do rows with any other verdict, so
// good and bad need not add up to the lights.
int PublishViewModel::CountVerdict(const char* verdict) const {
    return static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [verdict](const FrameRowPtr& row) {
        return row && row->Result().Verdict == verdict;
    }));
}

int PublishViewModel::GoodCount() const { return CountVerdict("good"); }
int PublishViewModel::BadCount() const { return CountVerdict("bad"); }

// The counts are computed from the frames on each read, so bindings learn of a change only through
// these signals. Ten rows with six "good" and one "bad" give "10 lights · 6 good · 1 rejected"; no
// rows give an empty summary.
void PublishViewModel::RefreshCounts() {
    emit lightCountChanged();
    emit goodCountChanged();
    emit badCountChanged();
    if (frames_.empty()) {
        SetSummary(QString());
        return;
    }
    SetSummary(QString::number(LightCount()) + QStringLiteral(" lights · ") + QString::number(GoodCount()) +
               QStringLiteral(" good · ") + QString::number(BadCount()) + QStringLiteral(" rejected"));
}

void PublishViewModel::SetAccountStatus(const QString& v) {
    Assign(accountStatus_, QString::fromStdString(SyncLog::Redact(v.toStdString())), &PublishViewModel::accountStatusChanged);
}

void PublishViewModel::SetSummary(const QString& value) { Assign(summary_, value, &PublishViewModel::summaryChanged); }

// ---- settings ----

void PublishViewModel::SaveSettings() { settings_.Save(); }

void PublishViewModel::SetLabels(const QString& v) {
    // An unchanged value returns before the save, so setting the same text again does not write
    // the settings.
    if (labels_ == v) return;
    labels_ = v;
    settings_.Saved().Labels = v.toStdString();
    SaveSettings();
    emit labelsChanged();
}

// Puts the edited address in force, or restores the old one. The steps are ordered: check the
// text, drop what was begun at the old address, store the new address, then hand it to the auth
// object and compare the sign-in before and after.
bool PublishViewModel::CommitBaseUrl() {
    const QString text = baseUrl_.trimmed();
    const QString current = Q(settings_.BaseUrl());
    // An edit that differs only by surrounding blanks is no change: the box gets the plain address
    // back and pending sign-ins stay alive.
    if (text == current) {
        SetBaseUrl(current);
        return true;
    }
    const QUrl url(TrimmedBaseUrl(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !HttpTransport::IsSecureOrLoopback(url)) {
        SetAccountStatus(QStringLiteral("The service address must start with https:// (plain http only to this computer)."));
        // Spring back to the address in force.
        baseUrl_ = current;
        emit baseUrlChanged();
        return false;
    }
    // Attempts started against the old address must not complete against it later, and their
    // sign-in page belongs to the old address too.
    auth_->ClearAttempts();
    // Makes a sleeping stall watch stale, so it cannot open the manual section for an attempt that
    // was just dropped.
    ++stallWatch_;
    SetSignInUrl(QString());
    settings_.SetBaseUrl(text.toStdString());
    SetBaseUrl(text);
    // Must be read before the auth object gets the new address, since that call can change the
    // answer; the branches below depend on the difference.
    const bool before = IsSignedIn();
    auth_->SetBaseUrl(text);
    if (before && !IsSignedIn()) {
        // The held token was issued by the old address: it is not sent to the new one, and the
        // old account's lists are not this service's.
        SetAccountStatus(SignedOutStatus());
        ClearLists();
    } else if (!before && IsSignedIn()) {
        // Back at the address the held token was issued for.
        SetAccountStatus(QStringLiteral("Signed in as ") + auth_->Username() + QStringLiteral("."));
        ValidateAndLoadAsync();
    } else if (!IsSignedIn()) {
        // A refusal of an earlier edit, or a sign-in begun at the old address, no longer holds.
        SetAccountStatus(SignedOutStatus());
    }
    return true;
}

std::optional<QString> PublishViewModel::CommitBeforeSignIn(bool* changed) {
    const QString before = Q(settings_.BaseUrl());
    // Cleared first, so a refused edit reports no change. The address in force is compared, not
    // the box text, so an edit of blanks does not count as a change either.
    if (changed) *changed = false;
    if (!CommitBaseUrl())
        return QStringLiteral("Not signed in: the service address must start with https:// (plain http only to this "
                              "computer).");
    if (changed) *changed = Q(settings_.BaseUrl()) != before;
    return std::nullopt;
}

// Tells a missing sign-in from one kept for a different address, so the user learns that changing
// the address back is enough to use it again.
QString PublishViewModel::SignedOutStatus() const {
    if (auth_->HoldsTokenForAnotherAddress())
        return QStringLiteral("Not signed in to ") + TrimmedBaseUrl(auth_->BaseUrl()) +
               QStringLiteral(": the saved sign-in is for ") + TrimmedBaseUrl(auth_->TokenBaseUrl()) +
               QStringLiteral(". Sign in here, or change the address back to use it.");
    return QStringLiteral("Not signed in.");
}

// ---- sign-in state ----

void PublishViewModel::OnAuthChanged() {
    // Signed in, the box shows the address every request of the account goes to (a sign-in that
    // came back from the browser drops an edit that was never committed).
    if (IsSignedIn() && baseUrl_ != auth_->BaseUrl()) SetBaseUrl(auth_->BaseUrl());
    // These four properties are derived from the auth state with no copy held here, so each must
    // be announced whenever that state changes.
    emit isSignedInChanged();
    emit canSignInChanged();
    emit canSignOutChanged();
    emit signInButtonTextChanged();
}

// Commits the address, starts the browser login and shows its link for copying. If the attempt has
// a Completion, its outcome is handled here; a callback through the router or a pasted link ends
// the sign-in by its own path.
void PublishViewModel::SignIn() {
    if (auto refused = CommitBeforeSignIn()) {
        SetAccountStatus(*refused);
        return;
    }
    auto attempt = auth_->StartBrowserLogin();
    SetAccountStatus(attempt.Message);
    if (!attempt.Ok) return;
    SetSignInUrl(attempt.Url);
    StartStallWatch();
    if (attempt.Completion) {
        attempt.Completion->then(this, [this](const SignInOutcome& outcome) {
            // A loopback wait that ends in failure after another road signed in changes nothing.
            if (IsSignedIn() && !outcome.Ok) return;
            SetAccountStatus(outcome.Message);
            if (outcome.Ok) AfterSignInAsync();
        });
    }
}

// Shows the manual way in when a browser sign-in takes too long. Each start takes a new number:
// with the default 25 seconds, a first click takes 1 and a second click ten seconds later takes 2.
// The first timer then finds 2 and does nothing; the second, at 35 seconds, opens the manual
// section unless the user is signed in.
void PublishViewModel::StartStallWatch() {
    const quint64 id = ++stallWatch_;
    ServiceClock& clock = options_.Clock ? *options_.Clock : ServiceClock::System();
    clock.After(options_.StallWatch, this, [this, id] {
        if (id != stallWatch_ || IsSignedIn()) return;
        SetIsManualSignInVisible(true);
        SetAccountStatus(kStalled);
    });
}

// Shared end of a successful sign-in: retires the stall watch, hides the manual section and
// removes the used link.
void PublishViewModel::SignInSettled() {
    ++stallWatch_;
    SetIsManualSignInVisible(false);
    SetSignInUrl(QString());
}

void PublishViewModel::ActivateMainWindow() {
    if (options_.ActivateWindow) {
        options_.ActivateWindow();
        return;
    }
    // Window functions need a QGuiApplication; under a plain QCoreApplication, or with none, there
    // is nothing to raise.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        // Dialogs, popups and tool windows have other types and are passed over; the first visible
        // plain window is raised and the loop ends.
        if (w->type() != Qt::Window || !w->isVisible()) continue;
        // Clears only the minimized bit, so a maximized window comes back maximized.
        if (w->windowStates() & Qt::WindowMinimized) w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->requestActivate();
        return;
    }
}

// The panel is settled before SignedIn is raised, so listeners see its final state, but the lists
// are still to be loaded then; ListsChanged tells when they are in.
QFuture<void> PublishViewModel::AfterSignInAsync() {
    SignInSettled();
    ActivateMainWindow();
    emit SignedIn();
    return LoadListsAsync();
}

void PublishViewModel::OnAuthCallbackUrl(const std::string& url) {
    const QString text = Q(url);
    // The text is copied into a queued call, so the caller's string may go away and nothing
    // touches the panel on the caller's thread.
    QMetaObject::invokeMethod(this, [this, text] {
        SetAccountStatus(QStringLiteral("Completing sign-in\u2026"));
        auth_->CompleteLoginAsync(text).then(this, [this](const SignInOutcome& outcome) {
            SetAccountStatus(outcome.Message);
            if (outcome.Ok) AfterSignInAsync();
        });
    }, Qt::QueuedConnection);
}

// Ends a sign-in from the pasted callback. Unlike the router's path it does not raise the window
// or emit SignedIn, and it validates the sign-in before loading the lists.
QFuture<void> PublishViewModel::CompleteSignInAsync() {
    bool changed = false;
    const auto refused = CommitBeforeSignIn(&changed);
    if (refused || changed) {
        // A callback belongs to a sign-in begun at the address in force before; the one-time token
        // is not sent anywhere else.
        SetAccountStatus(refused ? *refused
                                 : QStringLiteral("The service address is now ") + TrimmedBaseUrl(auth_->BaseUrl()) +
                                       QStringLiteral(": press Sign in to sign in there."));
        SetCallbackUrl(QString());
        return Finished();
    }
    auto p = promises::Started<void>();
    auth_->CompleteLoginAsync(callbackUrl_).then(this, [this, p](const SignInOutcome& outcome) {
        SetAccountStatus(outcome.Message);
        // Cleared on failure as well as success, because the one-time token in the link is not
        // meant to be sent twice.
        SetCallbackUrl(QString());
        if (!outcome.Ok) {
            p->finish();
            return;
        }
        SignInSettled();
        // The returned future finishes only after validation and the list load, not when the
        // sign-in itself succeeds.
        FinishAfter(ValidateAndLoadAsync(), this, p);
    });
    return p->future();
}

QFuture<void> PublishViewModel::UseTokenAsync() {
    if (auto refused = CommitBeforeSignIn()) {
        SetAccountStatus(*refused);
        return Finished();
    }
    auto p = promises::Started<void>();
    auth_->UseApiTokenAsync(apiTokenInput_).then(this, [this, p](const SignInOutcome& outcome) {
        SetAccountStatus(outcome.Message);
        if (!outcome.Ok) {
            p->finish();
            return;
        }
        // Emptied only on success: a refused token stays in the box to be corrected, an accepted
        // one does not stay on show.
        SetApiTokenInput(QString());
        SignInSettled();
        FinishAfter(LoadListsAsync(), this, p);
    });
    return p->future();
}

void PublishViewModel::SignOut() {
    auth_->SignOut();
    SetAccountStatus(QStringLiteral("Signed out."));
    ClearLists();
}

// Ignores the validation's bool and compares the sign-in before and after instead, so a check that
// fails without signing out leaves the account line to the list load. After a sign-out
// LoadListsAsync returns at once, and the message set here stays.
QFuture<void> PublishViewModel::ValidateAndLoadAsync() {
    auto p = promises::Started<void>();
    const bool held = IsSignedIn();
    auth_->ValidateAsync().then(this, [this, p, held](bool) {
        // A 401 has signed the panel out: say so instead of keeping "Signed in as".
        if (held && !IsSignedIn())
            SetAccountStatus(QStringLiteral("The server no longer accepts the stored sign-in - sign in again."));
        FinishAfter(LoadListsAsync(), this, p);
    });
    return p->future();
}

// ---- the account's lists ----

void PublishViewModel::PublishLists() {
    std::vector<AccountListModel::Item> items;
    for (const auto& l : locations_) items.emplace_back(l.Id, Q(l.ToString()));
    locationsModel_->Reset(std::move(items));
    // The moved-from vector is given a known empty state before it is filled again.
    items = {};
    for (const auto& e : equipments_) items.emplace_back(e.Id, Q(e.ToString()));
    equipmentsModel_->Reset(std::move(items));
    items = {};
    for (const auto& pr : projects_) items.emplace_back(pr.Id, Q(pr.ToString()));
    projectsModel_->Reset(std::move(items));
}

void PublishViewModel::ClearLists() {
    locations_.clear();
    equipments_.clear();
    projects_.clear();
    listsError_.reset();
    locationsError_.reset();
    equipmentsError_.reset();
    projectsError_.reset();
    // An empty list status also keeps AddLocation and AddEquipment from rewriting the account
    // line.
    listsStatus_.clear();
    PublishLists();
    emit ListsChanged();
}

// Appends without looking for a duplicate id, so each new record must be added once. With "3
// locations" still on the account line it becomes "4 locations"; a different message there is left
// alone.
void PublishViewModel::AddLocation(const Location& location) {
    locations_.push_back(location);
    PublishLists();
    // The counts on the account line follow, unless something else has been said since.
    if (!listsStatus_.isEmpty() && accountStatus_ == listsStatus_) SetAccountStatus(listsStatus_ = ListsStatus());
    emit ListsChanged();
}

void PublishViewModel::AddEquipment(const Equipment& equipment) {
    equipments_.push_back(equipment);
    PublishLists();
    // As for a location: the line is rewritten only while it still equals the last list status.
    if (!listsStatus_.isEmpty() && accountStatus_ == listsStatus_) SetAccountStatus(listsStatus_ = ListsStatus());
    emit ListsChanged();
}

QString PublishViewModel::ListsStatus() const {
    // Redacted here already, so it compares equal to the account line it becomes.
    return QString::fromStdString(SyncLog::Redact(ListsStatusText().toStdString()));
}

QString PublishViewModel::ListsStatusText() const {
    const QString who = QStringLiteral("Signed in as ") + auth_->Username();
    // Holds the location error, or the equipment error if locations loaded. A failed project list
    // alone does not set it, so the counts are still shown with the project error behind them.
    if (listsError_) {
        QString status = who + QStringLiteral(", but the lists failed: ") + *listsError_;
        // Adds the equipment error only when both failed with different texts: "timed out" and
        // "refused" give "timed out; refused", while two equal errors are said once.
        if (locationsError_ && equipmentsError_ && *equipmentsError_ != *locationsError_)
            status += QStringLiteral("; ") + *equipmentsError_;
        if (projectsError_) status += QStringLiteral("; projects: ") + *projectsError_;
        return status;
    }
    QString status = who + QStringLiteral(". ") + QString::number(locations_.size()) + QStringLiteral(" locations, ") +
                     QString::number(equipments_.size()) + QStringLiteral(" equipment sets.");
    if (projectsError_) status += QStringLiteral(" The project list failed: ") + *projectsError_;
    return status;
}

// Asks for locations, equipment and projects one after another, each request starting when the one
// before has ended, even in an error. Results are held until the third is in, so the three lists
// and their errors change together.
QFuture<void> PublishViewModel::LoadListsAsync() {
    if (!IsSignedIn()) return Finished();
    auto p = promises::Started<void>();
    // Taken before the first request, to be compared with the token in force when the last reply
    // arrives.
    const QString token = auth_->Token();
    client_->GetLocationsAsync().then(this, [this, p, token](const ServiceResult<std::vector<Location>>& loc) {
        client_->GetEquipmentsAsync().then(this, [this, p, token, loc](const ServiceResult<std::vector<Equipment>>& eq) {
            client_->GetProjectsAsync().then(this, [this, p, token, loc, eq](const ServiceResult<std::vector<Project>>& pr) {
                // Signed out or into another account meanwhile: these lists are not theirs.
                if (auth_->Token() != token) {
                    // Finished on this path too, so a caller waiting on the future is released
                    // although nothing was stored.
                    p->finish();
                    return;
                }
                // A failed list keeps what was loaded before, so nothing offers to create duplicates.
                if (loc.Ok()) locations_ = loc.Value;
                if (eq.Ok()) equipments_ = eq.Value;
                if (pr.Ok()) projects_ = pr.Value;
                listsError_ = loc.Error ? loc.Error : eq.Error;
                locationsError_ = loc.Error;
                equipmentsError_ = eq.Error;
                projectsError_ = pr.Error;
                PublishLists();
                QString line = QStringLiteral("lists loaded: ") + QString::number(locations_.size()) +
                               QStringLiteral(" locations, ") + QString::number(equipments_.size()) +
                               QStringLiteral(" equipment, ") + QString::number(projects_.size()) + QStringLiteral(" projects");
                if (listsError_) line += QStringLiteral(" - error: ") + *listsError_;
                // The general error above already names the locations' failure here, so the
                // equipment's is added only when both failed.
                if (loc.Error && eq.Error) line += QStringLiteral(" - equipment: ") + *eq.Error;
                if (projectsError_) line += QStringLiteral(" - projects: ") + *projectsError_;
                // Error texts quote reply bodies; Write redacts them like every other entry.
                SyncLog::Write(line.toStdString());
                // Stored and shown as the same redacted text; the equality test in AddLocation and
                // AddEquipment depends on it.
                listsStatus_ = ListsStatus();
                SetAccountStatus(listsStatus_);
                // Raised before the promise finishes, when the vectors, models and account line
                // already agree.
                emit ListsChanged();
                p->finish();
            });
        });
    });
    return p->future();
}

}  // namespace qm

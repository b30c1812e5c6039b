#pragma once
// The sign-in state of the web service and every way of getting or checking an API token:
// browser sign-in (loopback listener, "quillmarch://" callback or pasted callback URL), a pasted
// API token, validation of the stored token, sign-out. Operations end in user-facing outcomes and
// never throw. UI thread, except that the attempt list is guarded for the callback routes.
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sync/HttpTransport.h"

class QTcpServer;

namespace qm {

// How a sign-in operation ended: success and the message to show unchanged.
struct SignInOutcome {
    bool Ok = false;
    QString Message;
    bool operator==(const SignInOutcome&) const = default;
};

class QuillmarchAuth : public QObject {
    Q_OBJECT

public:
    struct LoginAttempt {
        bool Ok = false;
        QString Message;
        QString Url;  // the desktop-auth page opened in the browser
        // The loopback wait; none when no loopback listener could be opened.
        std::optional<QFuture<SignInOutcome>> Completion;
    };
    using UrlOpener = std::function<void(const QUrl&)>;

    // `http` is shared with the service client and must outlive this object.
    explicit QuillmarchAuth(HttpTransport* http, QObject* parent = nullptr);
    ~QuillmarchAuth() override;

    // The service address requests go to (as given; trailing "/" are dropped when building URLs).
    QString BaseUrl() const { return baseUrl_; }
    void SetBaseUrl(const QString& url);
    // The API token in use; empty when signed out or when the held token was issued for another
    // base URL (a token never goes to a service it was not issued by).
    QString Token() const;
    QString Username() const { return IsSignedIn() ? username_ : QString(); }
    bool IsSignedIn() const { return !Token().isEmpty(); }
    // The base URL the held token belongs to (empty when none is held).
    QString TokenBaseUrl() const { return tokenBaseUrl_; }
    // A token is held but not used: it was issued for another address than the one in force.
    bool HoldsTokenForAnotherAddress() const { return !token_.isEmpty() && !IsSignedIn(); }
    QString InstallId() const { return installId_; }
    void SetInstallId(const QString& id) { installId_ = id; }

    // Takes the stored credential, when there is one; it signs in only at the base URL it was
    // issued for (a credential without one belongs to the current base URL).
    void Load();
    // Forgets the token and deletes the stored credential.
    void SignOut();
    // Starts a browser sign-in: a new pending attempt, a loopback listener, the page in the browser.
    LoginAttempt StartBrowserLogin();
    // The custom-scheme and pasted-URL route.
    QFuture<SignInOutcome> CompleteLoginAsync(const QString& callbackUrl);
    // Validates and stores a pasted API token.
    QFuture<SignInOutcome> UseApiTokenAsync(const QString& pasted);
    // Validates the held token; forgets it only when the service answers 401 (twice).
    QFuture<bool> ValidateAsync();
    // Forgets every pending browser attempt (they belong to the base URL they were started for).
    void ClearAttempts();
    int PendingAttempts() const;

    // Seams for tests and the headless tool.
    void SetUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
    void SetCredentialDirectory(const std::string& dir) { credentialDir_ = dir; }
    void SetClock(ServiceClock* clock) { clock_ = clock; }
    // Per-connection read limit of the loopback listener, and its whole wait.
    void SetLoopbackLimits(std::chrono::milliseconds read, std::chrono::milliseconds wait) {
        loopbackRead_ = read;
        loopbackWait_ = wait;
    }

    static constexpr int MaxAttempts = 5;
    // Sign-in replies are small; anything past this is refused unread.
    static constexpr qint64 MaxReplyBytes = 256 * 1024;
    static constexpr std::chrono::seconds AttemptLifetime{300};

    static QString GenerateState();
    static bool FixedTimeEquals(const QString& a, const QString& b);

signals:
    // The token or the user name changed.
    void Changed();

private:
    struct Attempt {
        QString State;
        QDateTime Expiry;  // UTC
        QString BaseUrl;   // the service the attempt was started against
    };
    struct Match {
        std::optional<Attempt> Chosen;
        QString Refusal;
    };

    Match MatchAttempt(const QString& state);
    SignInOutcome Refuse(const QString& message);
    QFuture<SignInOutcome> WaitForLoopback(QTcpServer* server);
    QFuture<SignInOutcome> ExchangeAsync(const QString& oneTimeToken, const QString& baseUrl);
    // One validation request with `token` against the current base URL.
    void Validate(const QString& token, std::function<void(const HttpReply&)> done);
    SignInOutcome ValidationOutcome(const HttpReply& reply, const QString& baseUrl) const;
    void SetCredential(const QString& token, const QString& username, const QString& baseUrl);
    QUrl Endpoint(const QString& baseUrl, const QString& path) const;
    QDateTime UtcNow() const;

    HttpTransport* http_;
    mutable std::mutex attemptsMutex_;
    std::vector<Attempt> attempts_;
    QString token_;
    QString username_;
    QString tokenBaseUrl_;
    QString baseUrl_;
    QString installId_;
    UrlOpener opener_;
    std::string credentialDir_;
    ServiceClock* clock_ = nullptr;
    std::chrono::milliseconds loopbackRead_{10000};
    std::chrono::milliseconds loopbackWait_{300000};
};

// Base URL without its trailing "/" characters.
QString TrimmedBaseUrl(const QString& url);

}  // namespace qm

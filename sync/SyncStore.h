#pragma once
// The cloud client's local files: "sync.json" (SyncSettingsStore), "sync-token.json"
// (CredentialStore) and "signin.log" (SyncLog). Folders come from SyncPaths at every call unless a
// test hands one in.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sync/SyncRecords.h"

namespace qm {

// The one "sync.json" of the window: the saved record, the one-run base URL override, and whether
// the file may be written at all.
class SyncSettingsStore {
public:
    // `directory` empty: SyncPaths::Directory() at every load and save.
    explicit SyncSettingsStore(std::string directory = {});

    // Reads the file; defaults when it is missing or not valid (a new install id is then made and
    // saved). A file that exists but cannot be read is never written over: the store keeps
    // defaults in memory and refuses to save until the file reads again. `overrideBaseUrl` is the
    // "QUILLMARCH_BASE_URL" value (trimmed; blank means none); it is used for this run only.
    void Load(std::optional<std::string> overrideBaseUrl = EnvironmentOverride());
    // Writes the saved record (never the override) atomically. False when it could not be written
    // or the file is held back because it cannot be read.
    bool Save();

    // What the file holds (and what Save writes).
    SyncSettings& Saved() { return saved_; }
    const SyncSettings& Saved() const { return saved_; }
    // The base URL in force this run: the override when there is one, else the saved one.
    std::string BaseUrl() const { return override_ ? *override_ : saved_.BaseUrl; }
    // A committed edit: saved, and it ends the override for this run.
    bool SetBaseUrl(const std::string& url);
    bool HasOverride() const { return override_.has_value(); }

    // True while "sync.json" exists but cannot be read (permissions, I/O error).
    bool SaveBlocked() const { return blocked_; }
    // The one-time user message for a blocked file, empty otherwise.
    std::string BlockedMessage() const;
    // The one-time user message when the last Load found "sync.json" not valid and started from
    // the defaults (saying where the old file was kept), empty otherwise.
    std::string ResetMessage() const { return resetMessage_; }

    std::string FilePath() const;
    static std::optional<std::string> EnvironmentOverride();

    // A longer "sync.json" is not read; it is kept aside as one that is not valid.
    static constexpr std::size_t MaxFileBytes = 1u << 20;

private:
    std::string directory_;
    SyncSettings saved_;
    std::optional<std::string> override_;
    bool blocked_ = false;
    // A file that did not decode is kept beside as "sync.json.unreadable" before it is replaced.
    bool keepAside_ = false;
    std::string resetMessage_;
};

class CredentialStore {
public:
    // None when missing, unreadable, not valid or JSON null.
    static std::optional<StoredCredential> Load(const std::string& directory = {});
    // Writes "sync-token.json" atomically with mode 0600; throws std::runtime_error on failure.
    static void Save(const std::string& apiToken, const std::string& username, const std::string& baseUrl,
                     const std::string& directory = {});
    // Removes the file when present; never fails.
    static void Delete(const std::string& directory = {});
    static std::string FilePath(const std::string& directory = {});

    // A longer "sync-token.json" is not read (a token and two names).
    static constexpr std::size_t MaxFileBytes = 64u << 10;
};

class SyncLog {
public:
    // Appends "yyyy-MM-dd HH:mm:ss.fff  message\n" (local time) to "signin.log"; never fails.
    // The message passes Redact first, whatever the caller did, and its line breaks become blanks
    // so one entry stays one line. The file is created 0600 and started anew once it has grown
    // past MaxBytes.
    static void Write(std::string_view message);
    // Every secret value replaced by "<N chars>" (its length): pairs in every form (name=value,
    // name: value, quoted, header lines), JSON members at any depth (also inside strings), scheme
    // credentials ("Bearer …", "Basic …"), a URL's user part and web tokens by their shape, also
    // where percent-encoding, escapes or HTML references hide them, wherever IsSecretName holds
    // for the name. A value already so replaced stays as it is, so redacting twice changes
    // nothing. Thread-safe.
    static std::string Redact(std::string_view text);
    // A text taken from a service reply, as the program shows and logs it: Redact, then every run
    // of 16 or more characters from letters, digits and -._~+/=% that holds a digit or letters of
    // both cases becomes "<N chars>" (a stand-in inside a run counts as the characters it hides).
    // Words, sentences, status names and short numbers stay readable. Applying it again changes
    // nothing. Thread-safe.
    static std::string FromReply(std::string_view text);
    // The second step of FromReply alone: only the long opaque runs hidden.
    static std::string HideOpaqueRuns(std::string_view text);
    // A name whose value is a secret: compared without letter case, "_" and "-", it contains
    // token, secret, password, passwd, pwd, passphrase, jwt, auth, bearer, credential, code,
    // state, key, cookie or session.
    static bool IsSecretName(std::string_view name);

    static constexpr long long MaxBytes = 262144;
    static std::string FilePath();
    // The folder of the log, for tests and the headless tool (empty: SyncPaths::LocalDirectory()).
    static void SetDirectory(const std::string& directory);
};

}  // namespace qm

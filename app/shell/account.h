// The account the library belongs to and this computer's pairing with it: the "Library" setting,
// the credential in the credential store, what a start of the core found of them, and the two
// changes of them, pairing and sign-out, each of which reopens the core through its host. UI
// thread only; the core host reads the account at each start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/thread_owner.h"
#include "shell/credential_store.h"
#include "zqlib.h"

namespace quorin {

class CoreHost;
class SettingsStore;

// The account a library belongs to: a server letter and an account id; both empty for the
// local library.
struct AccountKey {
    std::string letter;
    std::string accountId;

    bool empty() const { return letter.empty() || accountId.empty(); }
    bool operator==(const AccountKey&) const = default;
};

// What a pairing gave, and what a stored credential holds.
struct PairingResult {
    bool ok = false;
    std::string token;
    std::string accountEmail;
    std::string accountId;
    std::string deviceId;
    std::string message;
};

// Texts the pages show for a failed pairing.
inline constexpr const char* TOKEN_NOT_STORED = "Linux would not store the token";
inline constexpr const char* LIBRARY_NOT_MOVED = "the library could not be moved";
inline constexpr const char* ACCOUNT_ID_UNUSABLE = "the server gave an account id that cannot name a library folder";

// "Quorin/" + letter + "/" + account id.
std::string credentialTarget(const AccountKey& key);

// A signed-out device the server has not yet been told to forget: until it is, its token stays
// valid there. Kept in the credential store under "Quorin/revoke/" + slot, as a credential whose
// e-mail field holds the server's letter.
struct PendingRevoke {
    std::string target;
    std::string letter;
    std::string apiUrl;
    std::string deviceId;
    std::string token;
    bool operator==(const PendingRevoke&) const = default;
};
inline constexpr int REVOKE_SLOTS = 8;
std::string revokeTarget(int slot);
// True for one character of '-', digits and ASCII letters.
bool validLetter(std::string_view letter);
// True for a non-empty id of '-', digits and ASCII letters only.
bool validAccountId(std::string_view id);

class Account {
public:
    using ServerForLetter = std::function<bool(char, ZqServer*)>;
    // Moves a file or a folder as a whole.
    using Move = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

    Account(CoreHost& core, SettingsStore& settings, CredentialStore& credentials, ServerForLetter serverForLetter,
            Move move);
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // At each start of the core: the library's account, this computer's credential for it (ok
    // when signed in) and the server's addresses.
    PairingResult load(const std::filesystem::path& appFolder);

    // Stores the pairing's credential, makes the account's library the one in use (the local
    // library moves into it when the account has none) and reopens the core on it. False with
    // lastError saying why; a failure after the credential was stored puts everything back and
    // reopens the core on the library it had.
    bool completePairing(const std::string& letter, const PairingResult& result);
    // The credential as it was; the core restarts without it on the same library. The device is
    // first noted as a pending revocation, so that a revoke that never reaches the server is
    // tried again at later starts.
    PairingResult signOut();
    // The revocations still owed to the servers, with their addresses.
    std::vector<PendingRevoke> pendingRevokes();
    // The server answered the revocation (2xx or 401): the note goes.
    void revokeAnswered(const PendingRevoke& revoke);
    // The addresses of the server a letter names (the built-in table, or a test's).
    bool serverFor(char letter, ZqServer* out) const;

    AccountKey readAccountKey(const std::filesystem::path& appFolder) const;
    PairingResult readCredential(const AccountKey& key) const;

    bool signedIn() const { return m_signedIn; }
    const std::string& accountEmail() const { return m_accountEmail; }
    const std::string& deviceId() const { return m_deviceId; }
    const AccountKey& accountKey() const { return m_accountKey; }
    const std::string& apiUrl() const { return m_apiUrl; }
    const std::string& siteUrl() const { return m_siteUrl; }
    // The last failure of a pairing, in words.
    const std::string& lastError() const { return m_lastError; }

private:
    // Puts back the credential and the setting a failed pairing had replaced.
    void restore(const std::string& target, const std::optional<Credential>& previous,
                 const std::optional<std::string>& previousLibrary);

    CoreHost& m_core;
    SettingsStore& m_settings;
    CredentialStore& m_credentials;
    ServerForLetter m_serverForLetter;
    Move m_move;

    // Written by load while the core is stopped.
    zq::ThreadOwner m_uiThread;
    bool m_signedIn = false;
    std::string m_accountEmail;
    std::string m_deviceId;
    AccountKey m_accountKey;
    std::string m_apiUrl;
    std::string m_siteUrl;
    std::string m_lastError;
    // Revocations the credential store would not keep: owed for this run at least.
    std::vector<PendingRevoke> m_unsavedRevokes;
};

} // namespace quorin

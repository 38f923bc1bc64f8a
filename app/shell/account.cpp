// The library's account and this computer's pairing with it (UI thread).
#include "shell/account.h"

#include "shell/core_host.h"
#include "shell/settings_store.h"
#include "shell/window_settings.h"

namespace quorin {
namespace {

// Accepts only ASCII letters, digits and '-', the characters allowed in a server letter or account
// id, both of which end up in credential entry names and in the library's folder name.
bool allowedKeyCharacter(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// Keyed by both letter and account id, so each server's account has its own entry: letter "P" and
// id "abc" give "Quorin/P/abc".
std::string credentialTarget(const AccountKey& key)
{
    return "Quorin/" + key.letter + "/" + key.accountId;
}

// One entry per revoke slot, e.g. slot 2 gives "Quorin/revoke/2"; signOut and pendingRevokes walk
// slots 0 to REVOKE_SLOTS - 1.
std::string revokeTarget(int slot)
{
    return "Quorin/revoke/" + std::to_string(slot);
}

bool validLetter(std::string_view letter)
{
    return letter.size() == 1 && allowedKeyCharacter(letter[0]);
}

// From 1 to 512 characters, each an allowed one: "ab-1" passes, "ab_1" fails on the underscore and
// "" fails as empty.
bool validAccountId(std::string_view id)
{
    if (id.empty() || id.size() > 512)
        return false;
    for (char c : id) {
        if (!allowedKeyCharacter(c))
            return false;
    }
    return true;
}

Account::Account(CoreHost& core, SettingsStore& settings, CredentialStore& credentials, ServerForLetter serverForLetter,
                 Move move)
    : m_core(core),
      m_settings(settings),
      m_credentials(credentials),
      m_serverForLetter(std::move(serverForLetter)),
      m_move(std::move(move))
{
}

// The setting reads "<letter>/<id>": "P/abc" gives letter "P" and id "abc". Text shorter than
// three characters, without '/' at index 1, with a bad letter or id, or whose library folder is
// missing gives the empty key, which stands for the local library.
AccountKey Account::readAccountKey(const std::filesystem::path& appFolder) const
{
    std::optional<std::string> text = m_settings.readText(setting::LIBRARY);
    if (!text || text->size() <= 2 || (*text)[1] != '/')
        return {};
    AccountKey key{text->substr(0, 1), text->substr(2)};
    if (!validLetter(key.letter) || !validAccountId(key.accountId))
        return {};
    std::error_code error;
    if (!std::filesystem::is_directory(CoreHost::libraryFolder(appFolder, key), error))
        return {};
    return key;
}

// Returns the default result for an empty key or an absent entry; a present entry counts as signed
// in only when its token is non-empty.
PairingResult Account::readCredential(const AccountKey& key) const
{
    PairingResult result;
    if (key.empty())
        return result;
    std::optional<Credential> credential = m_credentials.read(credentialTarget(key));
    if (!credential)
        return result;
    result.ok = !credential->token.empty();
    result.token = credential->token;
    result.accountEmail = credential->accountEmail;
    result.accountId = key.accountId;
    result.deviceId = credential->deviceId;
    return result;
}

// Rebuilds the signed-in state from the stored setting and credential; the device id is kept only
// while signed in.
PairingResult Account::load(const std::filesystem::path& appFolder)
{
    m_uiThread.check("account");
    // The entry of an older form, under the bare name.
    m_credentials.remove("Quorin");

    m_accountKey = readAccountKey(appFolder);
    PairingResult credential = readCredential(m_accountKey);
    m_signedIn = credential.ok;
    m_accountEmail = credential.accountEmail;
    m_deviceId = m_signedIn ? credential.deviceId : std::string();

    m_apiUrl.clear();
    m_siteUrl.clear();
    ZqServer server{};
    // Signed in, both URLs come from the account's server; otherwise only the site URL is set,
    // from server 'P', and the API URL stays empty. A null server string becomes empty.
    if (m_signedIn && m_serverForLetter(m_accountKey.letter[0], &server)) {
        m_apiUrl = server.apiUrl != nullptr ? server.apiUrl : "";
        m_siteUrl = server.webUrl != nullptr ? server.webUrl : "";
    } else if (ZqServer production{}; m_serverForLetter('P', &production)) {
        m_siteUrl = production.webUrl != nullptr ? production.webUrl : "";
    }
    return credential;
}

// Puts the credential entry and the library setting back as they were read before pairing,
// removing each one that did not exist then.
void Account::restore(const std::string& target, const std::optional<Credential>& previous,
                      const std::optional<std::string>& previousLibrary)
{
    if (previous)
        m_credentials.write(target, *previous);
    else
        m_credentials.remove(target);
    if (previousLibrary)
        m_settings.writeText(setting::LIBRARY, *previousLibrary);
    else
        m_settings.remove(setting::LIBRARY);
}

// Stores the credential first, then, inside the core's reopen, points the setting at the account
// and moves or creates its folder. Any failure returns false with m_lastError set; a failed move
// also undoes the credential and the setting.
bool Account::completePairing(const std::string& letter, const PairingResult& result)
{
    m_uiThread.check("account");
    const AccountKey key{letter, result.accountId};
    if (key.empty()) {
        m_lastError = TOKEN_NOT_STORED;
        return false;
    }
    // The id comes from the server and becomes a folder name: nothing but the safe characters.
    if (!validLetter(letter) || !validAccountId(result.accountId)) {
        m_lastError = ACCOUNT_ID_UNUSABLE;
        return false;
    }
    const std::filesystem::path app = m_core.dataFolder();
    if (app.empty()) {
        m_lastError = NO_LIBRARY_PLACE;
        return false;
    }
    const std::string target = credentialTarget(key);
    // Read before overwriting, so that restore can put back the entry this pairing replaces.
    const std::optional<Credential> previous = m_credentials.read(target);
    if (!m_credentials.write(target, Credential{result.token, result.accountEmail, result.deviceId})) {
        m_lastError = TOKEN_NOT_STORED;
        return false;
    }

    const std::filesystem::path library = CoreHost::libraryFolder(app, key);
    const std::optional<std::string> previousLibrary = m_settings.readText(setting::LIBRARY);
    const bool wasLocal = m_accountKey.empty();
    bool moved = true;
    // `moved` is set inside the callback and read once reopen returns.
    const bool started = m_core.reopen([&] {
        std::error_code error;
        // The local library is moved only when it was in use, the account's folder does not exist
        // yet and the local folder does; otherwise an empty account folder is created.
        const bool moveLocal = wasLocal && !std::filesystem::exists(library, error) &&
                               std::filesystem::exists(CoreHost::libraryFolder(app, AccountKey{}), error);
        // The setting goes first: should the move then fail or the process end, the setting names a
        // folder that does not exist, which reads as the local library, still whole. The other order
        // could leave the library moved with nothing pointing at it.
        const std::string value = letter + "/" + result.accountId;
        // Reading the value back confirms it was stored before any folder is touched.
        if (!m_settings.writeText(setting::LIBRARY, value) || m_settings.readText(setting::LIBRARY) != value) {
            moved = false;
        } else if (moveLocal) {
            std::filesystem::create_directories(library.parent_path(), error);
            // m_move's result is negated, so a true result counts as a failed move.
            moved = !m_move(CoreHost::libraryFolder(app, AccountKey{}), library);
        } else {
            std::filesystem::create_directories(library, error);
            moved = std::filesystem::is_directory(library, error);
        }
        if (!moved)
            restore(target, previous, previousLibrary);
    });
    if (!moved) {
        m_lastError = LIBRARY_NOT_MOVED;
        return false;
    }
    // A core that did not start leaves its own error as the account's last error.
    m_lastError = started ? std::string() : m_core.lastError();
    return started;
}

// Notes the device for revocation, drops the account's credential and restarts the core. It
// returns the credential that was read, so the caller still has the token.
PairingResult Account::signOut()
{
    m_uiThread.check("account");
    PairingResult credential = readCredential(m_accountKey);
    if (!credential.deviceId.empty() && !credential.token.empty()) {
        // Noted before the credential goes: should the process end now, the next start still
        // revokes the device.
        PendingRevoke revoke{{}, m_accountKey.letter, {}, credential.deviceId, credential.token};
        // Takes the first empty slot, or one already noting the same device and letter so that a
        // repeat does not fill a second slot. With slots 0 and 1 held by other devices and slot 2
        // empty, free becomes 2.
        int free = -1;
        for (int slot = 0; slot < REVOKE_SLOTS && free < 0; ++slot) {
            const std::optional<Credential> held = m_credentials.read(revokeTarget(slot));
            if (!held || (held->deviceId == revoke.deviceId && held->accountEmail == revoke.letter))
                free = slot;
        }
        // All slots taken: slot 0 gives way, so that the newest token is revoked.
        revoke.target = revokeTarget(free < 0 ? 0 : free);
        if (!m_credentials.write(revoke.target, Credential{revoke.token, revoke.letter, revoke.deviceId}))
            m_unsavedRevokes.push_back(revoke);
    }
    if (!m_accountKey.empty())
        m_credentials.remove(credentialTarget(m_accountKey));
    m_core.restart();
    return credential;
}

std::vector<PendingRevoke> Account::pendingRevokes()
{
    m_uiThread.check("account");
    std::vector<PendingRevoke> out = m_unsavedRevokes;
    for (int slot = 0; slot < REVOKE_SLOTS; ++slot) {
        const std::optional<Credential> held = m_credentials.read(revokeTarget(slot));
        if (held && !held->token.empty() && !held->deviceId.empty())
            out.push_back(PendingRevoke{revokeTarget(slot), held->accountEmail, {}, held->deviceId, held->token});
    }
    for (PendingRevoke& revoke : out) {
        ZqServer server{};
        if (validLetter(revoke.letter) && serverFor(revoke.letter[0], &server) && server.apiUrl != nullptr)
            revoke.apiUrl = server.apiUrl;
    }
    return out;
}

void Account::revokeAnswered(const PendingRevoke& revoke)
{
    m_uiThread.check("account");
    // The in-memory copy and the stored slot are cleared separately, since a revoke may live in
    // either.
    std::erase(m_unsavedRevokes, revoke);
    // The slot may meanwhile hold another device's note.
    const std::optional<Credential> held = m_credentials.read(revoke.target);
    if (held && held->deviceId == revoke.deviceId && held->token == revoke.token)
        m_credentials.remove(revoke.target);
}

bool Account::serverFor(char letter, ZqServer* out) const
{
    // False when no lookup function was given.
    return m_serverForLetter && m_serverForLetter(letter, out);
}

} // namespace quorin

// Where the account's credential (token, e-mail, device id) is kept under a target name: the
// desktop's Secret Service, or, where none answers, a file only this user can read. The store
// belongs to the UI thread; read may also be called from one other thread at a time.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

struct Credential {
    std::string token;
    std::string accountEmail;
    std::string deviceId;

    bool operator==(const Credential&) const = default;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // True when the store now holds the credential under the target, replacing any before.
    virtual bool write(const std::string& target, const Credential& credential) = 0;
    // Nothing when the target holds no credential or the store cannot be read.
    virtual std::optional<Credential> read(const std::string& target) = 0;
    // True when the target holds nothing afterwards.
    virtual bool remove(const std::string& target) = 0;
};

// The stored form of one credential (and of a file line after its target): its three fields,
// escaped, separated by blanks.
std::string encodeCredential(const Credential& credential);
std::optional<Credential> decodeCredential(std::string_view text);

// The lines of a credentials file, target to credential; lines that do not parse are skipped.
std::map<std::string, Credential, std::less<>> parseCredentialFile(std::string_view text);

// Kept in memory only; tests use it, with switches that make the next operations fail.
class MemoryCredentialStore : public CredentialStore {
public:
    bool write(const std::string& target, const Credential& credential) override;
    std::optional<Credential> read(const std::string& target) override;
    bool remove(const std::string& target) override;

    size_t size() const;

    bool failWrites = false;
    bool failRemoves = false;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Credential, std::less<>> m_entries;
};

// One file, 0600, in a 0700 folder of this user's. The token lies in it unencrypted: only for a
// desktop that has no Secret Service.
class FileCredentialStore : public CredentialStore {
public:
    explicit FileCredentialStore(std::filesystem::path folder);

    bool write(const std::string& target, const Credential& credential) override;
    std::optional<Credential> read(const std::string& target) override;
    bool remove(const std::string& target) override;

    std::filesystem::path file() const { return m_folder / "credentials"; }

private:
    std::optional<std::map<std::string, Credential, std::less<>>> load() const;
    bool save(const std::map<std::string, Credential, std::less<>>& entries) const;

    std::filesystem::path m_folder;
    std::mutex m_mutex;
};

// The desktop's Secret Service through libsecret (the default collection).
class SecretServiceStore : public CredentialStore {
public:
    // Whether a Secret Service answers on the session bus.
    static bool available();

    bool write(const std::string& target, const Credential& credential) override;
    std::optional<Credential> read(const std::string& target) override;
    bool remove(const std::string& target) override;
};

// The Secret Service when one answers; otherwise the file store in privateFolder, with a WARNING
// that says the token is kept in a file.
std::unique_ptr<CredentialStore> openCredentialStore(const std::filesystem::path& privateFolder);

} // namespace quorin

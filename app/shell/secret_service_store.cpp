// The credential store over the desktop's Secret Service (libsecret). Each call runs libsecret's
// own synchronous D-Bus calls on the caller's thread.
#include "shell/credential_store.h"

#include <libsecret/secret.h>

namespace quorin {
namespace {

const SecretSchema* schema()
{
    // Items are keyed by the one attribute "target"; the null-named entry ends the attribute list,
    // and the static gives every call the same schema object.
    static const SecretSchema value = {
        "org.quorin.AccountToken",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

} // namespace

bool SecretServiceStore::available()
{
    GError* error = nullptr;
    // A lookup that finds nothing still succeeds: only an error reported through GError makes the
    // store unavailable, and a secret that happens to be found is freed unused.
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "target", "Quorin/probe", nullptr);
    if (found != nullptr)
        secret_password_free(found);
    const bool ok = error == nullptr;
    if (error != nullptr)
        g_error_free(error);
    return ok;
}

bool SecretServiceStore::write(const std::string& target, const Credential& credential)
{
    GError* error = nullptr;
    const std::string label = "Quorin account (" + target + ")";
    const std::string secret = encodeCredential(credential);
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "target", target.c_str(), nullptr);
    // A set error returns false whatever ok says; the label is the text a keyring viewer shows for
    // the item.
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return ok != FALSE;
}

std::optional<Credential> SecretServiceStore::read(const std::string& target)
{
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
    // The error is freed and not reported, so a failed lookup looks the same as no stored
    // credential; a secret that does not decode also gives none.
    if (error != nullptr)
        g_error_free(error);
    if (secret == nullptr)
        return std::nullopt;
    std::optional<Credential> credential = decodeCredential(secret);
    secret_password_free(secret);
    return credential;
}

bool SecretServiceStore::remove(const std::string& target)
{
    GError* error = nullptr;
    // The return value, which tells whether anything was removed, is ignored: only a GError fails,
    // so removing a target with no item returns true.
    secret_password_clear_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return true;
}

} // namespace quorin

// Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC …) through libsecret. Entries carry the
// exact target and an application tag; the Secret Service has no prefix search, so enumeration searches
// by the tag and the caller filters the prefix.
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <libsecret/secret.h>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/internal_db/vault_backend.hpp"

namespace zorovuder::services::internal_db::vault_backend {

namespace {

// The tag that marks this system's entries. HALVEX_VAULT_APPLICATION gives a second installation (or a
// test run) entries of its own, which the first run of the other never clears.
std::string application_tag() {
    const char* v = std::getenv("HALVEX_VAULT_APPLICATION");
    return v && *v ? std::string(v) : std::string("halvex-lab");
}

const SecretSchema* schema() {
    static const SecretSchema s = {"org.halvexlab.ExternalDbPassword",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// libsecret's synchronous calls each run a private main loop; one at a time keeps them simple.
std::mutex g_mutex;

auto logger() { return zorovuder::core::utils::get_logger("zorovuder.services.internal_db.vault"); }

// Without a session bus GLib would try to autolaunch one (X11 only); answer "not available" instead.
bool session_bus_present() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(r) / "bus", ec);
    }
    return false;
}

struct ErrorGuard {
    GError* e = nullptr;
    ~ErrorGuard() {
        if (e) g_error_free(e);
    }
};

void log_error(const char* what, const GError* e) {
    logger()->warn("{}: {}", what, e && e->message ? e->message : "unknown error");
}

}  // namespace

bool available() {
    if (!session_bus_present()) return false;
    std::lock_guard lk(g_mutex);
    ErrorGuard err;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.e);
    if (!svc) return false;
    g_object_unref(svc);
    return true;
}

std::string display_name() { return "Secret Service keyring"; }

bool save(const std::string& target, const std::string& password, const std::string& user_name) {
    const std::string app = application_tag();
    if (!session_bus_present()) return false;
    std::lock_guard lk(g_mutex);
    const std::string label =
        "Halvex Lab lab-database password" + (user_name.empty() ? std::string() : " for " + user_name);
    ErrorGuard err;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   password.c_str(), nullptr, &err.e, "target", target.c_str(),
                                                   "application", app.c_str(), nullptr);
    if (!ok) log_error("The Secret Service refused to save a password", err.e);
    return ok == TRUE;
}

std::optional<std::string> load(const std::string& target) {
    const std::string app = application_tag();
    if (!session_bus_present()) return std::nullopt;
    std::lock_guard lk(g_mutex);
    ErrorGuard err;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err.e, "target", target.c_str(), "application",
                                            app.c_str(), nullptr);
    if (err.e) {
        log_error("The Secret Service did not return a password", err.e);
        return std::nullopt;
    }
    if (!pw) return std::nullopt;
    std::string out(pw);
    secret_password_free(pw);
    return out;
}

bool remove(const std::string& target) {
    const std::string app = application_tag();
    if (!session_bus_present()) return false;
    std::lock_guard lk(g_mutex);
    ErrorGuard err;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &err.e, "target", target.c_str(),
                                                        "application", app.c_str(), nullptr);
    if (err.e) {
        log_error("The Secret Service refused to delete a password", err.e);
        return false;
    }
    if (removed) return true;
    // Nothing deleted: absent (fine), or still there in a locked keyring (not deleted at all).
    ErrorGuard err2;
    GList* left = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &err2.e, "target",
                                              target.c_str(), "application", app.c_str(), nullptr);
    const bool still_there = left != nullptr || err2.e != nullptr;
    if (left) g_list_free_full(left, g_object_unref);
    if (still_there) logger()->warn("A saved password could not be deleted: the keyring is locked");
    return !still_there;
}

std::optional<std::vector<std::string>> enumerate(const std::string&) {
    const std::string app = application_tag();
    if (!session_bus_present()) return std::nullopt;
    std::lock_guard lk(g_mutex);
    ErrorGuard err;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &err.e, "application",
                                               app.c_str(), nullptr);
    if (err.e) {
        log_error("The Secret Service could not be searched", err.e);
        if (items) g_list_free_full(items, g_object_unref);
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (GList* l = items; l; l = l->next) {
        // Entries of a locked keyring cannot be read or deleted: they are not available either.
        if (SECRET_IS_ITEM(l->data) && secret_item_get_locked(SECRET_ITEM(l->data))) continue;
        GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        if (!attrs) continue;
        if (const auto* t = static_cast<const char*>(g_hash_table_lookup(attrs, "target"))) out.emplace_back(t);
        g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
    return out;
}

}  // namespace zorovuder::services::internal_db::vault_backend

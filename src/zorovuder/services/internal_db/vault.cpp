/*
 * Builds the names under which external database passwords are kept and passes save, load, delete
 * and list requests on to vault_backend. Exceptions from those requests are logged and turned into
 * the same false, nullopt or empty list that an ordinary failure gives. Bulk deletion goes through
 * the listing and the single deletion, and so inherits that handling.
 */
#include "zorovuder/services/internal_db/vault.hpp"

#include <algorithm>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/internal_db/vault_backend.hpp"

namespace utils = zorovuder::core::utils;

namespace zorovuder::services::internal_db {

namespace {

auto logger() { return utils::get_logger("zorovuder.services.internal_db.vault"); }

std::string part(std::string_view s, bool lower) {
    std::string t = utils::trim(s);
    if (lower) t = utils::to_lower(t);
    // A ':' inside a part is encoded too, so it cannot be mistaken for the separator between
    // parts.
    return utils::percent_encode(t, "_.-~");
}

}  // namespace

std::string build_external_db_target(std::string_view db_type, std::string_view host, std::string_view db_name,
                                     std::string_view user) {
    // "MySQL", " Host1 ", "Lab", "bob" give "ZorovuDer:ExternalDB:mysql:host1:Lab:bob". Entries
    // are looked up by this exact string, so a change to the normalization would leave saved
    // passwords unfound.
    return std::string(EXTERNAL_DB_TARGET_PREFIX) + part(db_type, true) + ":" + part(host, true) + ":" +
           part(db_name, false) + ":" + part(user, false);
}

bool save_external_db_password(std::string_view target, std::string_view password, std::string_view user_name) {
    try {
        return vault_backend::save(std::string(target), std::string(password), std::string(user_name));
    } catch (...) {
        utils::log_exception(logger(), "Saving a password in the credential vault failed");
        return false;
    }
}

std::optional<std::string> load_external_db_password(std::string_view target) {
    try {
        return vault_backend::load(std::string(target));
    } catch (...) {
        utils::log_exception(logger(), "Reading a password from the credential vault failed");
        return std::nullopt;
    }
}

bool delete_external_db_password(std::string_view target) {
    try {
        return vault_backend::remove(std::string(target));
    } catch (...) {
        utils::log_exception(logger(), "Deleting a password from the credential vault failed");
        return false;
    }
}

std::vector<std::string> list_external_db_password_targets(std::string_view prefix) {
    try {
        auto found = vault_backend::enumerate(std::string(prefix));
        // A failed enumeration looks the same to the caller as a vault without entries.
        if (!found) return {};
        std::vector<std::string> out;
        for (const auto& t : *found) {
            std::string trimmed = utils::trim(t);
            // The backend may return more than was asked for; the Secret Service one ignores the
            // prefix altogether.
            if (trimmed.starts_with(prefix)) out.push_back(std::move(trimmed));
        }
        // std::unique drops only adjacent equals, so sorting comes first: b, a, b becomes a, b, b
        // and then a, b.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    } catch (...) {
        utils::log_exception(logger(), "Listing the credential vault failed");
        return {};
    }
}

int delete_all_external_db_passwords(std::string_view prefix) {
    int n = 0;
    // The list is complete before the first deletion, and a failed one does not stop the rest:
    // three targets with one failure return 2.
    for (const auto& t : list_external_db_password_targets(prefix))
        if (delete_external_db_password(t)) ++n;
    return n;
}

bool vault_available() {
    try {
        return vault_backend::available();
    } catch (...) {
        return false;
    }
}

std::string vault_display_name() { return vault_backend::display_name(); }

}  // namespace zorovuder::services::internal_db

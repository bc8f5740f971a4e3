// Windows: the Credential Manager (generic credentials, persisted for this user on this computer). The
// secret is the password in UTF-16LE without terminator.
#include <windows.h>
#include <wincred.h>

#include <string>

#include "zorovuder/services/internal_db/vault_backend.hpp"

namespace zorovuder::services::internal_db::vault_backend {

namespace {

// Asks for the length with a null buffer first, then converts into a string of exactly that size.
// The length is passed explicitly, so no terminator is counted. An empty input returns early
// because MultiByteToWideChar fails on a length of 0.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// WC_ERR_INVALID_CHARS makes a lone surrogate fail the sizing call, so ok tells "not valid UTF-16"
// apart from a genuinely empty text. Callers that pass no ok get an empty string in both cases.
std::string narrow(const wchar_t* w, int len, bool* ok = nullptr) {
    if (ok) *ok = true;
    if (len == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        if (ok) *ok = false;
        return {};
    }
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

bool available() { return true; }
std::string display_name() { return "Windows Credential Manager"; }

bool save(const std::string& target, const std::string& password, const std::string& user_name) {
    // The credential structure just points into these three strings, so they must stay alive and
    // unchanged until CredWriteW returns.
    std::wstring wtarget = widen(target), wpw = widen(password), wuser = widen(user_name);
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = wtarget.data();
    // The size is in bytes: a password of 5 ASCII characters gives 10. load() divides by 2 to get
    // the length back.
    c.CredentialBlobSize = static_cast<DWORD>(wpw.size() * sizeof(wchar_t));
    c.CredentialBlob = wpw.empty() ? nullptr : reinterpret_cast<LPBYTE>(wpw.data());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    c.UserName = wuser.empty() ? nullptr : wuser.data();
    const BOOL ok = CredWriteW(&c, 0);
    // Wipes the wide copy made here, after the write has read it; the caller's own string is
    // untouched.
    SecureZeroMemory(wpw.data(), wpw.size() * sizeof(wchar_t));
    return ok == TRUE;
}

std::optional<std::string> load(const std::string& target) {
    PCREDENTIALW c = nullptr;
    const std::wstring wtarget = widen(target);
    // A missing entry and a failed read both give nullopt, while an entry with an empty blob gives
    // an empty string.
    if (!CredReadW(wtarget.c_str(), CRED_TYPE_GENERIC, 0, &c)) return std::nullopt;
    std::string out;
    if (c->CredentialBlobSize > 0 && c->CredentialBlob) {
        // Starting at false sends a blob of odd size, such as 3 bytes, straight to the UTF-8
        // fallback.
        bool ok = false;
        if (c->CredentialBlobSize % 2 == 0)
            out = narrow(reinterpret_cast<const wchar_t*>(c->CredentialBlob),
                         static_cast<int>(c->CredentialBlobSize / 2), &ok);
        if (!ok) {
            // Written by another tool as UTF-8: keep the bytes that decode.
            const auto* b = reinterpret_cast<const char*>(c->CredentialBlob);
            const std::string raw(b, b + c->CredentialBlobSize);
            const int n = MultiByteToWideChar(CP_UTF8, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
            std::wstring w(static_cast<std::size_t>(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, raw.data(), static_cast<int>(raw.size()), w.data(), n);
            // The conversion above turns undecodable bytes into U+FFFD, which this loop drops.
            std::wstring cleaned;
            for (wchar_t ch : w)
                if (ch != 0xFFFD) cleaned += ch;
            out = narrow(cleaned.data(), static_cast<int>(cleaned.size()));
        }
    }
    // The blob lives inside this allocation, so it is freed after out has its own copy.
    CredFree(c);
    return out;
}

bool remove(const std::string& target) {
    const std::wstring wtarget = widen(target);
    if (CredDeleteW(wtarget.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    // Removing an entry that does not exist counts as success, so the call can be repeated.
    return GetLastError() == ERROR_NOT_FOUND;
}

std::optional<std::vector<std::string>> enumerate(const std::string& prefix) {
    const std::wstring filter = widen(prefix) + L"*";
    DWORD count = 0;
    PCREDENTIALW* creds = nullptr;
    if (!CredEnumerateW(filter.c_str(), 0, &count, &creds)) {
        // No match is an empty list; nullopt is left for a real failure.
        if (GetLastError() == ERROR_NOT_FOUND) return std::vector<std::string>{};
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (DWORD i = 0; i < count; ++i)
        if (creds[i]->TargetName)
            out.push_back(narrow(creds[i]->TargetName, static_cast<int>(wcslen(creds[i]->TargetName))));
    // One call releases the array together with the credentials it points to.
    CredFree(creds);
    return out;
}

}  // namespace zorovuder::services::internal_db::vault_backend

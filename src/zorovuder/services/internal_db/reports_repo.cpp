/*
 * Keeps each user's reports and inbox images as JSON text in user storage: one record per
 * document, plus one index per kind that feeds the lists. Changes go through with_user, which
 * holds the user's lock and one immediate transaction, so that a record and its index are
 * committed together; plain reads just open a session. Indexes are cleaned, sorted newest first
 * and capped as they are read, so the code that rewrites them starts from well-formed entries.
 * Saving an image also enforces the storage quota and clears out records that fall off the end of
 * the index.
 */
#include "zorovuder/services/internal_db/reports_repo.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <set>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/random.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/repo.hpp"

namespace zorovuder::services::internal_db::reports_repo {

using nlohmann::json;

namespace {

using core::utils::trim;

std::shared_ptr<spdlog::logger> log() {
    static const auto l = core::utils::get_logger("zorovuder.services.internal_db.reports_repo");
    return l;
}

// Wall-clock milliseconds since the Unix epoch. The value is stored in documents and used as the
// sort key of both indexes, so a clock set back makes newer items sort below older ones.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds a version 4 UUID without dashes: 32 random hex digits, of which position 12 is fixed to
// the version and position 16 is limited to the variant.
std::string uuid4_hex() {
    std::string h = core::utils::random_hex(16);
    h[12] = '4';
    static constexpr char kVariant[] = "89ab";
    // Keeps the two low random bits of the digit and maps them to 8, 9, a or b. For example "e" is
    // 14, 14 & 3 is 2, and the digit becomes "a".
    h[16] = kVariant[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
    return h;
}

// A value the way the stored documents' writer would print it as text; absent, null, false, 0 and ""
// count as missing (nullopt).
std::optional<std::string> text_or_missing(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    const json& v = *it;
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) {
        if (v.get_ref<const std::string&>().empty()) return std::nullopt;
        return v.get<std::string>();
    }
    // True is spelt with a capital, as the stored documents' writer prints it; dump() would give
    // "true".
    if (v.is_boolean()) return v.get<bool>() ? std::optional<std::string>("True") : std::nullopt;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        if (v == 0) return std::nullopt;
        return v.dump();
    }
    if (v.is_number_float()) {
        if (v.get<double>() == 0.0) return std::nullopt;
        return v.dump();
    }
    // Only arrays and objects get this far: empty ones count as missing, others are returned as
    // compact JSON text.
    if (v.empty()) return std::nullopt;
    return v.dump();
}

// Reads a timestamp leniently, so that one odd index entry cannot make the whole list fail.
// Fractions are cut off, so 2.9 gives 2; whatever cannot be read as a number gives 0, which sorts
// the entry behind those with a real time.
std::int64_t int_or_zero(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return 0;
    const json& v = *it;
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        return std::isfinite(d) ? static_cast<std::int64_t>(d) : 0;
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        try {
            std::size_t used = 0;
            std::string t = trim(v.get<std::string>());
            std::int64_t n = std::stoll(t, &used);
            // The whole trimmed text must be the number: " 12 " gives 12, but "12x" stops after
            // two of three characters and gives 0. Empty or out-of-range text makes stoll throw
            // and ends in the catch below.
            return used == t.size() ? n : 0;
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// images_in_reports finds reports by this same prefix, so keys must be built here rather than by
// hand.
std::string report_key(std::string_view id) { return std::string(REPORT_KEY_PREFIX) + std::string(id); }
std::string image_key(std::string_view id) { return std::string(IMAGE_KEY_PREFIX) + std::string(id); }

// Per-user serialisation of read-modify-write: a fixed set of stripes keeps memory bounded whatever
// the number of user names seen (guests included).
std::mutex& user_lock(std::string_view username) {
    static std::array<std::mutex, 64> stripes;
    // One name maps to the same mutex for the life of the process. Two names may share one of the
    // 64, which costs waiting but not correctness. The mutexes are not recursive, so a thread
    // holding one must not ask for another.
    return stripes[std::hash<std::string_view>{}(username) % stripes.size()];
}

// Missing, NULL, empty and malformed text all yield the fallback; the false argument makes parse
// return a discarded value instead of throwing. Valid JSON of an unexpected type is still
// returned, which is why callers check for an array or object themselves.
json load_json(Session& s, std::string_view username, std::string_view key, json fallback) {
    auto text = get_user_storage(s, username, key);
    if (!text || text->empty()) return fallback;
    json v = json::parse(*text, nullptr, false);
    if (v.is_discarded()) return fallback;
    return v;
}

// null deletes the key; a value that cannot be serialised (text that is not UTF-8) is not written.
void save_json(Session& s, std::string_view username, std::string_view key, const json& data) {
    if (data.is_null()) {
        delete_user_storage(s, username, key);
        return;
    }
    std::string text;
    try {
        // The strict handler throws on invalid UTF-8 rather than altering the text, so whatever
        // was stored under the key before stays as it was.
        text = data.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        log()->warn("not writing {} of {}: {}", key, username, e.what());
        return;
    }
    set_user_storage(s, username, key, text);
}

// Turns the stored index into usable entries: an index that is not an array counts as empty, and
// items that are not objects or have no id are skipped.
std::vector<ReportIndexEntry> list_reports_in(Session& s, std::string_view username) {
    json idx = load_json(s, username, REPORTS_INDEX_KEY, json::array());
    std::vector<ReportIndexEntry> out;
    if (!idx.is_array()) return out;
    for (const auto& e : idx) {
        if (!e.is_object()) continue;
        auto id = text_or_missing(e, "id");
        if (!id) continue;
        // A title can be absent or merely blank: value_or covers the first, the check after
        // trimming covers the second, so "  " also becomes "Report".
        std::string title = trim(text_or_missing(e, "title").value_or("Report"));
        out.push_back({*id, title.empty() ? "Report" : title, int_or_zero(e, "updated_at")});
    }
    // Newest first, before the cut, so that the oldest entries are the ones dropped. The stable
    // sort keeps the stored order of entries with equal times.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    if (out.size() > MAX_REPORTS) out.resize(MAX_REPORTS);
    return out;
}

// Same cleaning as for reports, ordered by creation time. The limit is a parameter because
// save_image_b64 has to see the entries beyond the cap to clean up their records.
std::vector<ImageIndexEntry> list_images_in(Session& s, std::string_view username, std::size_t limit = MAX_IMAGES) {
    json idx = load_json(s, username, IMAGES_INDEX_KEY, json::array());
    std::vector<ImageIndexEntry> out;
    if (!idx.is_array()) return out;
    for (const auto& e : idx) {
        if (!e.is_object()) continue;
        auto id = text_or_missing(e, "id");
        if (!id) continue;
        std::string title = trim(text_or_missing(e, "title").value_or("Image"));
        out.push_back({*id, title.empty() ? "Image" : title, int_or_zero(e, "created_at"),
                       trim(text_or_missing(e, "source").value_or(""))});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
    if (out.size() > limit) out.resize(limit);
    return out;
}

// Takes the entries by value because it sorts and cuts its own copy. Only the index shrinks; the
// report documents of entries that are cut are not touched.
void write_report_index(Session& s, std::string_view username, std::vector<ReportIndexEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    if (entries.size() > MAX_REPORTS) entries.resize(MAX_REPORTS);
    json arr = json::array();
    for (const auto& e : entries) arr.push_back(to_json(e));
    save_json(s, username, REPORTS_INDEX_KEY, arr);
}

// Writes the entries in the order given, without sorting or capping; callers pass lists that are
// already newest first and within the cap.
void write_image_index(Session& s, std::string_view username, const std::vector<ImageIndexEntry>& entries) {
    json arr = json::array();
    for (const auto& e : entries) arr.push_back(to_json(e));
    save_json(s, username, IMAGES_INDEX_KEY, arr);
}

// Stands in for a report that is not stored or not readable, so loading an unknown id gives an
// empty report instead of an error.
json fallback_report(std::string_view id) {
    return json{{"id", std::string(id)}, {"title", "Report"}, {"blocks", json::array()}, {"updated_at", 0}};
}

json load_report_in(Session& s, std::string_view username, std::string_view id) {
    json doc = load_json(s, username, report_key(id), json());
    if (!doc.is_object()) return fallback_report(id);
    // Added to the returned copy only; the stored document changes when it is next saved.
    if (!doc.contains("blocks")) doc["blocks"] = json::array();
    return doc;
}

// Writes the document, then brings its index entry up to date; must run inside with_user. The
// record is replaced as a whole, so a field missing from the input, such as created_at, is gone
// afterwards. The id and updated_at always come from here, whatever the input says.
void save_report_in(Session& s, std::string_view username, std::string_view id, const json& input) {
    json doc = input.is_object() ? input : json::object();
    const std::int64_t now = now_ms();
    doc["id"] = std::string(id);
    doc["updated_at"] = now;
    if (!doc.contains("blocks") || !doc["blocks"].is_array()) doc["blocks"] = json::array();
    save_json(s, username, report_key(id), doc);

    auto entries = list_reports_in(s, username);
    auto doc_title = text_or_missing(doc, "title");
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    if (it != entries.end()) {
        // A document without a title keeps the one in the index, and a blank title leaves the
        // index entry's title alone.
        std::string t = trim(doc_title.value_or(it->title));
        if (!t.empty()) it->title = t;
        it->updated_at = now;
    } else {
        // An id the index does not know is added, so saving also creates a report, and saving one
        // that was deleted brings it back. Being in front, it stays ahead of entries with the same
        // millisecond when the index is sorted.
        entries.insert(entries.begin(), ReportIndexEntry{std::string(id), doc_title.value_or("Report"), now});
    }
    write_report_index(s, username, std::move(entries));
}

// Image ids shown by any report of the user (the logo is not an inbox image).
std::set<std::string> images_in_reports(Session& s, std::string_view username) {
    std::set<std::string> used;
    std::vector<std::string> keys;
    {
        // Comparing with substr takes the prefix literally, whereas LIKE would treat "%" and "_"
        // in it as wildcards.
        auto st = s.prepare("SELECT key FROM user_storage WHERE username = ? AND substr(key, 1, ?) = ?");
        st.bind(1, username);
        st.bind(2, static_cast<std::int64_t>(REPORT_KEY_PREFIX.size()));
        st.bind(3, REPORT_KEY_PREFIX);
        while (st.step()) keys.push_back(st.column_text(0));
    }
    // The scan goes by stored keys, not by the index, so a report that has dropped off the capped
    // index still protects the images it shows.
    for (const auto& key : keys) {
        json doc = load_json(s, username, key, json());
        if (!doc.is_object() || !doc.contains("blocks") || !doc["blocks"].is_array()) continue;
        for (const auto& b : doc["blocks"]) {
            // A block without a type yields null here, which is not equal to "image", so it is
            // passed over.
            if (b.is_object() && b.value("type", json()) == "image" && b.contains("image_id") && b["image_id"].is_string())
                used.insert(b["image_id"].get<std::string>());
        }
    }
    return used;
}

// Adds up the values under all of the user's keys, not just reports and images. The cast to BLOB
// makes LENGTH count bytes; on text it would count characters, and "é" would be 1 instead of 2.
// COALESCE turns the NULL sum of a user without rows into 0.
std::uint64_t user_storage_bytes(Session& s, std::string_view username) {
    auto st = s.prepare("SELECT COALESCE(SUM(LENGTH(CAST(value AS BLOB))), 0) FROM user_storage WHERE username = ?");
    st.bind(1, username);
    return st.step() ? static_cast<std::uint64_t>(st.column_int(0)) : 0;
}

// One read-modify-write of a user's documents: the user's lock, then one immediate transaction.
template <class F>
auto with_user(std::string_view username, std::string_view db_path, F&& f) {
    // The lock comes first, so threads of one user queue here and not at the database. Immediate
    // mode takes the write lock before the first read, so what f reads cannot be changed by
    // another connection before the commit. If f throws, the commit is not reached. f must use the
    // helpers that take a session: calling a public writer from inside it would lock the same
    // mutex again.
    std::lock_guard lk(user_lock(username));
    Session s = get_internal_engine(db_path).session();
    Transaction tx(s, Transaction::Kind::immediate);
    // A void result cannot be held in a variable, hence two branches; in the other one the result
    // is handed back only after the commit has succeeded.
    if constexpr (std::is_void_v<decltype(f(s))>) {
        f(s);
        tx.commit();
    } else {
        auto r = f(s);
        tx.commit();
        return r;
    }
}

}  // namespace

const std::string& default_report_md() {
    static const std::string md = [] {
        // One literal per line of Markdown; the two spaces at the end of some lines are hard line
        // breaks and must stay. Where a comma is absent, neighbouring literals join into a single
        // line, as in the sentence on the quantum yield.
        const char* lines[] = {
            "# Report",
            "",
            "**Sample:** _[sample ID / name]_  ",
            "**Project:** _[project / batch]_  ",
            "**Operator:** _[name]_  ",
            "**Date:** _[YYYY-MM-DD]_  ",
            "**Instrument:** _[Halvex product / instrument]_",
            "",
            "---",
            "",
            "## External Luminescence Quantum Yield (Orvy)",
            "",
            "The external luminescence quantum yield ($Orvy$, $\xce\xb7_{ext}$) describes how efficiently a material "
            "emits photons relative to the absorbed excitation:",
            "",
            "$$",
            "\\eta_{\\mathrm{ext}} = \\frac{\\Phi_{\\mathrm{lum}}}{\\Phi_{\\mathrm{exc}} - \\Phi_{\\mathrm{exc,R}}}",
            "$$",
            "",
            "Where:",
            "",
            "- $\\Phi_{\\mathrm{lum}}$ \xe2\x80\x94 total emitted photon flux  ",
            "- $\\Phi_{\\mathrm{exc}}$ \xe2\x80\x94 excitation photon flux  ",
            "- $\\Phi_{\\mathrm{exc,R}}$ \xe2\x80\x94 reflected / non-absorbed excitation flux  ",
            "",
            "---",
            "",
            "## Summary Table",
            "",
            "| Parameter | Value | Units |",
            "|------------|-------|-------|",
            "| Orvy | _[ ]_ | \xe2\x80\x94 |",
            "| QFLS | _[ ]_ | eV |",
            "| Temperature | _[ ]_ | K |",
            "",
            "---",
            "",
            "## Example Calculation",
            "",
            "```python",
            "import numpy as np",
            "",
            "phi_lum = 2.3e12      # photons/s",
            "phi_exc = 1.0e14",
            "phi_exc_R = 1.5e13",
            "",
            "orvy = phi_lum / (phi_exc - phi_exc_R)",
            "print(\"Orvy:\", orvy)",
            "```",
        };
        std::string out;
        bool first = true;
        for (const char* l : lines) {
            // Newlines go between lines, so the text does not end in one.
            if (!first) out += '\n';
            first = false;
            out += l;
        }
        return out;
    }();
    return md;
}

// The field names here and in the image version below are the ones list_reports_in and
// list_images_in look for; renaming one side alone would lose titles or times.
json to_json(const ReportIndexEntry& e) { return json{{"id", e.id}, {"title", e.title}, {"updated_at", e.updated_at}}; }
json to_json(const ImageIndexEntry& e) {
    return json{{"id", e.id}, {"title", e.title}, {"created_at", e.created_at}, {"source", e.source}};
}

namespace {
// Atomic, so the quota can be changed while other threads are saving images.
std::atomic<std::uint64_t> g_quota{MAX_USER_STORAGE_BYTES};
}
// Zero does not mean unlimited: it restores the built-in default.
void set_user_storage_quota(std::uint64_t bytes) { g_quota = bytes ? bytes : MAX_USER_STORAGE_BYTES; }
std::uint64_t user_storage_quota() { return g_quota.load(); }

// The first 12 digits stop just before the fixed version digit, so all of them are random: 48
// bits. The 14 digits of an image id include it at position 12, which leaves 13 random digits, or
// 52 bits.
std::string new_report_id() { return uuid4_hex().substr(0, 12); }
std::string new_image_id() { return uuid4_hex().substr(0, 14); }

std::vector<ReportIndexEntry> list_reports(std::string_view username, std::string_view db_path) {
    Session s = get_internal_engine(db_path).session();
    return list_reports_in(s, username);
}

// Stores a starter document and puts it at the head of the index, both in one transaction.
std::string create_report(std::string_view username, std::string_view title, std::string_view db_path) {
    const std::string id = new_report_id();
    return with_user(username, db_path, [&](Session& s) {
        const std::int64_t now = now_ms();
        std::string t = trim(title);
        if (t.empty()) t = "New report";
        // The report opens with the built-in logo, followed by the Markdown template. Blocks carry
        // ids of their own, made by the same generator as report ids.
        json doc = {{"id", id},
                    {"title", t},
                    {"blocks", json::array({json{{"id", new_report_id()}, {"type", "image"},
                                                 {"image_id", std::string(BUILTIN_LOGO_IMAGE_ID)}, {"caption", ""},
                                                 {"scale_pct", 32}, {"align", "right"}},
                                            json{{"id", new_report_id()}, {"type", "md"}, {"text", default_report_md()}}})},
                    {"created_at", now},
                    {"updated_at", now}};
        save_json(s, username, report_key(id), doc);
        // The new entry goes first and older ones follow while there is room, so with a full index
        // the oldest entry is the one left out.
        std::vector<ReportIndexEntry> entries = {{id, t, now}};
        for (auto& e : list_reports_in(s, username))
            if (entries.size() < MAX_REPORTS) entries.push_back(std::move(e));
        json arr = json::array();
        for (const auto& e : entries) arr.push_back(to_json(e));
        save_json(s, username, REPORTS_INDEX_KEY, arr);
        return id;
    });
}

json load_report(std::string_view username, std::string_view report_id, std::string_view db_path) {
    Session s = get_internal_engine(db_path).session();
    return load_report_in(s, username, report_id);
}

void save_report(std::string_view username, std::string_view report_id, const json& doc, std::string_view db_path) {
    with_user(username, db_path, [&](Session& s) { save_report_in(s, username, report_id, doc); });
}

void rename_report(std::string_view username, std::string_view report_id, std::string_view title,
                   std::string_view db_path) {
    // Load and save share one unit of work, so an edit saved at the same moment is not overwritten
    // with older blocks. A blank title keeps the current one. The save also renews updated_at,
    // which moves the report to the top of the list.
    with_user(username, db_path, [&](Session& s) {
        json doc = load_report_in(s, username, report_id);
        std::string t = trim(title);
        if (t.empty()) t = text_or_missing(doc, "title").value_or("Report");
        doc["title"] = t;
        save_report_in(s, username, report_id, doc);
    });
}

// Removes the record and its index entry together. Images the report showed stay in the inbox.
void delete_report(std::string_view username, std::string_view report_id, std::string_view db_path) {
    with_user(username, db_path, [&](Session& s) {
        delete_user_storage(s, username, report_key(report_id));
        auto entries = list_reports_in(s, username);
        std::erase_if(entries, [&](const auto& e) { return e.id == report_id; });
        json arr = json::array();
        for (const auto& e : entries) arr.push_back(to_json(e));
        save_json(s, username, REPORTS_INDEX_KEY, arr);
    });
}

std::vector<ImageIndexEntry> list_images(std::string_view username, std::string_view db_path) {
    Session s = get_internal_engine(db_path).session();
    return list_images_in(s, username);
}

// Returns the full record including the base64 data, which the index leaves out; nullopt when
// nothing usable is stored under the id.
std::optional<json> load_image(std::string_view username, std::string_view image_id, std::string_view db_path) {
    Session s = get_internal_engine(db_path).session();
    json rec = load_json(s, username, image_key(image_id), json());
    if (!rec.is_object()) return std::nullopt;
    return rec;
}

std::string save_image_b64(std::string_view username, std::string_view title, std::string_view mime,
                           std::string_view b64, std::string_view source, std::string_view db_path) {
    const std::string id = new_image_id();
    return with_user(username, db_path, [&](Session& s) {
        const std::int64_t now = now_ms();
        std::string t = trim(title);
        if (t.empty()) t = "Image";
        json rec = {{"id", id}, {"title", t}, {"mime", std::string(mime)}, {"b64", std::string(b64)},
                    {"created_at", now}, {"source", std::string(source)}};
        // Measured inside the user's unit of work, so two parallel uploads cannot both claim the
        // same remaining space, and before the first write, so a refusal leaves nothing behind.
        const std::uint64_t used = user_storage_bytes(s, username);
        const std::uint64_t quota = user_storage_quota();
        // Filling the quota exactly is allowed: with 90 of 100 bytes used, 10 more pass and 11 do
        // not. The new image counts by its base64 length, not its decoded size. The message rounds
        // up to whole MiB, so a quota of 1.5 MiB is shown as 2.
        if (used + b64.size() > quota)
            throw StorageQuotaExceeded("The report storage of this user is full (" +
                                       std::to_string((quota + 1024 * 1024 - 1) / (1024 * 1024)) +
                                       " MiB); delete images or reports first.");
        save_json(s, username, image_key(id), rec);

        // Read one past the cap, so that entries already beyond it are dropped as well.
        auto old = list_images_in(s, username, std::numeric_limits<std::size_t>::max());
        // The new image goes first and the old ones are already newest first, so those that no
        // longer fit are the oldest.
        std::vector<ImageIndexEntry> entries = {{id, t, now, std::string(source)}};
        std::vector<ImageIndexEntry> dropped;
        for (auto& e : old) {
            if (entries.size() < MAX_IMAGES) entries.push_back(std::move(e));
            else dropped.push_back(std::move(e));
        }
        write_image_index(s, username, entries);
        if (!dropped.empty()) {
            // Records no index lists any more would stay for ever; keep only those a report shows.
            auto used_ids = images_in_reports(s, username);
            // An id may occur twice in a stored index, once within the cap and once beyond it;
            // this set keeps the record of such an image from being deleted.
            std::set<std::string> listed;
            for (const auto& e : entries) listed.insert(e.id);
            for (const auto& e : dropped)
                if (!used_ids.count(e.id) && !listed.count(e.id)) delete_user_storage(s, username, image_key(e.id));
        }
        return id;
    });
}

// Accepts a figure as an object or as JSON text and stores it as an image. Rendering happens
// before save_image_b64 is called, so a slow renderer does not hold the user's lock or a
// transaction.
std::string save_plot_figure_as_png(std::string_view username, const json& figure, std::string_view title,
                                    std::string_view source, const FigurePngRenderer& render,
                                    std::string_view db_path) {
    // Text that does not parse becomes a discarded value, which is not an object and so ends in
    // the invalid_argument below. The data and layout fields may be absent or null.
    json fig = figure.is_string() ? json::parse(figure.get<std::string>(), nullptr, false) : figure;
    if (!fig.is_object() || (fig.contains("data") && !fig["data"].is_array() && !fig["data"].is_null()) ||
        (fig.contains("layout") && !fig["layout"].is_object() && !fig["layout"].is_null()))
        throw std::invalid_argument("The value is not a Plotly figure.");
    std::string png;
    try {
        // Thrown inside the try on purpose: having no renderer takes the same path as a renderer
        // that fails, and the figure is kept as JSON.
        if (!render) throw std::runtime_error("no renderer");
        png = render(fig);
    } catch (const std::exception& e) {
        log()->warn("figure for {} not rendered, storing its JSON: {}", username, e.what());
        // Invalid UTF-8 is replaced here rather than refused, so that the fallback itself does not
        // throw over bad text.
        std::string text = fig.dump(-1, ' ', false, json::error_handler_t::replace);
        return save_image_b64(username, std::string(title) + " (figure)", "application/plotly+json",
                              core::utils::base64_encode(text), source, db_path);
    }
    // Outside the try, so a full quota reaches the caller instead of being treated as a rendering
    // failure.
    return save_image_b64(username, title, "image/png", core::utils::base64_encode(png), source, db_path);
}

// Deletes the record even if a report still shows the image, unlike the clean-up in
// save_image_b64, which spares those.
void delete_image(std::string_view username, std::string_view image_id, std::string_view db_path) {
    with_user(username, db_path, [&](Session& s) {
        delete_user_storage(s, username, image_key(image_id));
        auto entries = list_images_in(s, username);
        std::erase_if(entries, [&](const auto& e) { return e.id == image_id; });
        write_image_index(s, username, entries);
    });
}

}  // namespace zorovuder::services::internal_db::reports_repo

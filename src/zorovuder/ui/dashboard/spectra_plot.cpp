/*
 * Turns the dashboard's selection into spectra plots, keeping no state between calls.
 * plan_spectra_plots picks the points and the highlight from the stores and map events,
 * spectra_row_statements turns points and a selection store into bounded SQL statements, and
 * build_spectra_figure draws the fetched rows. Between the last two, each statement's rows must
 * pass through drop_spectra_rows with that statement's own drop ids, and only then go together
 * into merge_spectra_rows. Merging first would let excluded rows use up places in the final cut,
 * because statements with drop ids fetch extra rows.
 */
#include "zorovuder/ui/dashboard/spectra_plot.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "webui/typed_array.hpp"
#include "zorovuder/ui/dashboard/selection_model.hpp"

namespace zorovuder::ui::dashboard {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Strips any mix and number of the given characters from both ends, so nested brackets such as
// "[(1,2)]" come off in one call.
std::string_view strip_chars(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// Drops bytes that are not part of a well-formed UTF-8 sequence.
std::string valid_utf8(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, n = bytes.size();
    while (i < n) {
        const unsigned char c = bytes[i];
        // The lead byte gives the sequence length: 0xE2 >> 4 is 14, hence 3 bytes. A continuation
        // byte in lead position matches no pattern and gets 0, which marks it as invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (bytes[i + k] & 0xC0) == 0x80;
        // A failed sequence costs only its first byte, so a valid character right after a
        // truncated one survives: E2 41 loses E2 and keeps "A".
        if (ok) out.append(reinterpret_cast<const char*>(&bytes[i]), len), i += len;
        else ++i;
    }
    return out;
}

// Shared by the Row and Json overloads. Array elements that read_number cannot read are left out,
// not replaced by a placeholder; bytes and text both go through to_float_list_text, and a lone
// number becomes a list of one.
template <class J>
std::vector<double> to_float_list_impl(const J& v) {
    std::vector<double> out;
    if (v.is_null()) return out;
    if (v.is_array()) {
        out.reserve(v.size());
        for (const auto& e : v)
            if (auto d = read_number(e)) out.push_back(*d);
        return out;
    }
    if (v.is_binary()) return to_float_list_text(valid_utf8(v.get_binary()));
    if (v.is_string()) return to_float_list_text(v.template get_ref<const std::string&>());
    if (auto d = read_number(v)) out.push_back(*d);
    return out;
}

// Sort key part: numbers first (numerically), then texts.
struct KeyPart {
    // The defaults describe a null value: an empty text, which sorts after every number and before
    // every other text.
    bool is_text = true;
    double num = 0;
    std::string text;
};
KeyPart key_part(const Row& v) {
    KeyPart k;
    if (v.is_null()) return k;
    // NaN falls through to the text branch, because it compares false with everything and would
    // break the strict ordering that std::stable_sort requires.
    if (auto d = read_number(v); d && !std::isnan(*d)) {
        k.is_text = false, k.num = *d;
        return k;
    }
    k.text = text_of(v);
    return k;
}
bool key_less(const KeyPart& a, const KeyPart& b) {
    if (a.is_text != b.is_text) return !a.is_text;
    if (!a.is_text) return a.num < b.num;
    return a.text < b.text;
}
// Equality is derived from key_less so that the two cannot disagree inside the comparator of
// merge_spectra_rows.
bool key_equal(const KeyPart& a, const KeyPart& b) { return !key_less(a, b) && !key_less(b, a); }

// Binds each value under a numbered name and returns the placeholder list: prefix "sid_0_" with
// two values gives "(:sid_0_0, :sid_0_1)". Each list in a statement needs its own prefix, or later
// values would overwrite earlier ones in params. An empty list would yield "()", so callers test
// for that first.
std::string in_list(std::string_view prefix, const std::vector<std::string>& values, nlohmann::ordered_json& params) {
    std::string sql = "(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name = std::string(prefix) + std::to_string(i);
        if (i) sql += ", ";
        sql += ":" + name;
        params[name] = values[i];
    }
    return sql + ")";
}

// With all false and ids empty the point has no entry, and the batching loop tests for exactly
// that combination.
struct PointSel {
    std::string pid;
    bool all = false;
    std::vector<std::string> ids;  // explicit ids (some) or exclusions (all)
};

// Content of one statement. The exclusions of all its all-points are pooled in one list, and
// drop_ids is filled only for a point that is fetched alone.
struct Batch {
    std::vector<std::string> explicit_ids, all_points, exclusions;
    std::vector<std::string> drop_ids;
};

// Builds the SQL for one batch, which must hold at least one explicit id or all-point; otherwise
// the condition would be an empty "()".
SqlStatement batch_statement(std::string_view table, std::string_view template_id, const Batch& b, std::size_t index,
                             int limit) {
    SqlStatement st;
    const std::string bi = std::to_string(index);
    st.params["template_id"] = std::string(template_id);
    std::vector<std::string> conds;
    if (!b.explicit_ids.empty()) conds.push_back("s.spectrum_id IN " + in_list("sid_" + bi + "_", b.explicit_ids, st.params));
    if (!b.all_points.empty()) {
        std::string c = "s.point_id IN " + in_list("pid_" + bi + "_", b.all_points, st.params);
        if (!b.exclusions.empty())
            c = "(" + c + " AND s.spectrum_id NOT IN " + in_list("ex_" + bi + "_", b.exclusions, st.params) + ")";
        conds.push_back(std::move(c));
    }
    std::string where;
    // The joined conditions are wrapped in parentheses in the final text. AND binds tighter than
    // OR, so without them the second alternative would escape the template_id filter.
    for (std::size_t i = 0; i < conds.size(); ++i) where += (i ? " OR " : "") + conds[i];
    // The table name is spliced in because an identifier cannot be a bound parameter;
    // spectra_row_statements admits just two names. The alias _time_sort is the field
    // merge_spectra_rows later sorts by.
    st.sql = "SELECT s.spectrum_id, s.point_id, s.spectrum_index, s.wavelength_nm, s.spectra, s.time AS _time_sort, "
             "mp.measurement_no FROM " +
             std::string(table) +
             " s JOIN Measurement_Points mp ON mp.point_id = s.point_id WHERE mp.template_id = :template_id AND (" +
             where + ") ORDER BY mp.measurement_no, s.spectrum_index, s.time LIMIT :_lim";
    // With a limit of 100 and 2500 drop ids this asks for 2600 rows, so even if 2500 excluded rows
    // sort first, 100 wanted ones remain after dropping.
    st.params["_lim"] = std::int64_t(limit) + std::int64_t(b.drop_ids.size());
    st.drop_spectrum_ids = b.drop_ids;
    return st;
}

// Accepts customdata as a plain value or as an array whose first element is the id. Everything
// missing or null becomes an empty string, which both callers treat as "no point".
std::string customdata_point(const Json& point) {
    if (!point.is_object()) return {};
    const auto it = point.find("customdata");
    if (it == point.end() || it->is_null()) return {};
    if (it->is_array()) return it->empty() || (*it)[0].is_null() ? std::string() : text_of((*it)[0]);
    return text_of(*it);
}

}  // namespace

int spectra_limit(const Json& value) {
    std::optional<double> d;
    if (value.is_number_integer()) d = double(value.get<std::int64_t>());
    else if (value.is_number_float()) d = std::trunc(value.get<double>());
    else if (value.is_string()) {
        // whole integer text only ("50", " 200 ")
        const std::string& s = value.get_ref<const std::string&>();
        // Text with a dot or an exponent is refused even when its value is whole, so "50.0" and
        // "1e2" both end at the default.
        const auto p = parse_number_text(s);
        if (p && std::isfinite(*p) && *p == std::trunc(*p) && s.find_first_of(".eE") == std::string::npos) d = p;
    }
    // Catches NaN and infinity as well as values that truncate to zero: 0.9 became 0 above and so
    // yields 100.
    if (!d || !std::isfinite(*d) || *d <= 0) return DEFAULT_SPECTRA_LIMIT;
    // The minimum is taken as a double before the cast, so a huge input such as 1e300 becomes 1000
    // and cannot overflow int.
    return int(std::min(*d, double(MAX_SPECTRA_LIMIT)));
}

std::vector<double> to_float_list_text(std::string_view text) {
    std::vector<double> out;
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
    if (text.empty()) return out;
    if (text.front() == '[') {
        // The last argument turns off exceptions: malformed text gives a discarded value that is
        // not an array, and control goes on to the comma split.
        const Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
        if (parsed.is_array()) {
            bool all = true;
            out.reserve(parsed.size());
            for (const Json& e : parsed) {
                auto d = read_number(e);
                if (!d) {
                    // The JSON route is all or nothing. One unreadable element sends the whole
                    // text to the comma split, and out is cleared first so that numbers already
                    // read are not added twice.
                    all = false;
                    break;
                }
                out.push_back(*d);
            }
            if (all) return out;
            out.clear();
        }
    }
    const std::string_view body = strip_chars(text, "[](){} ");
    std::size_t start = 0;
    // The bound is <= so that the piece after the last comma is visited too, even when empty. For
    // "1,2" the pieces start at 0 and 2; then start becomes 4, past the size of 3, and the loop
    // ends.
    while (start <= body.size()) {
        std::size_t end = body.find(',', start);
        if (end == std::string_view::npos) end = body.size();
        if (auto d = parse_number_text(body.substr(start, end - start))) out.push_back(*d);
        start = end + 1;
    }
    return out;
}
std::vector<double> to_float_list(const Row& value) { return to_float_list_impl(value); }
std::vector<double> to_float_list(const Json& value) { return to_float_list_impl(value); }

std::vector<SqlStatement> spectra_row_statements(std::string_view table, std::string_view template_id,
                                                 const Json& store, const std::vector<std::string>& point_ids,
                                                 int limit, bool fallback) {
    // Checked before the early returns, so a wrong table name throws even when there would be
    // nothing to fetch.
    if (table != "Spectra" && table != "Spectra_Sweep")
        throw std::invalid_argument("Unsupported spectra table: " + std::string(table));
    std::vector<SqlStatement> out;
    std::vector<std::string> scoped;
    for (const auto& p : point_ids)
        if (!p.empty()) scoped.push_back(p);
    if (template_id.empty() || scoped.empty()) return out;
    // At least 1, so a zero or negative limit still fetches one row, in line with
    // build_spectra_figure.
    const std::size_t L = std::size_t(std::max(1, limit));

    std::vector<PointSel> sels;
    sels.reserve(scoped.size());
    bool found = false;
    for (const auto& pid : scoped) {
        PointSel ps{pid, false, {}};
        // get_point_sel returns a canonical entry or null, so an object here is sure to have
        // "mode" and the matching id list; the lookups below depend on that.
        const Json e = get_point_sel(store, pid);
        if (e.is_object()) {
            found = true;
            if (e["mode"] == "some") {
                ps.ids = e["ids"].get<std::vector<std::string>>();
                if (ps.ids.size() > L) ps.ids.resize(L);
            } else {
                ps.all = true;
                ps.ids = e["except"].get<std::vector<std::string>>();
            }
        }
        sels.push_back(std::move(ps));
    }
    bool any_entry = found;
    // The fallback needs every point to be without an entry. With points A and B and an entry only
    // for A, B adds nothing; with no entry at all, both are fetched whole.
    if (!found && fallback) {
        for (auto& ps : sels) ps.all = true, ps.ids.clear();
        any_entry = true;
    }
    if (!any_entry) return out;

    // Batches of at most 800 points whose bound parameters stay within the statement budget. The budget
    // can only be exceeded by exclusion lists; a point whose exclusions alone are too many is fetched on
    // its own without them (limit raised by their number) and filtered after fetching.
    constexpr std::size_t fixed_params = 2;  // template_id, _lim
    std::vector<Batch> batches;
    Batch cur;
    std::size_t cur_points = 0;
    std::unordered_set<std::string> cur_explicit;
    auto params_of = [&](const Batch& b) {
        return fixed_params + b.explicit_ids.size() + b.all_points.size() + b.exclusions.size();
    };
    // Closes the current batch, if it has points, and starts an empty one. The reset is needed
    // because cur has been moved from. Explicit ids are de-duplicated per batch only, so one id
    // can occur in two statements; build_spectra_figure skips the repeat.
    auto flush = [&]() {
        if (cur_points) batches.push_back(std::move(cur));
        cur = Batch{};
        cur_points = 0;
        cur_explicit.clear();
    };
    for (const auto& ps : sels) {
        if (!ps.all && ps.ids.empty()) {  // no entry: still counts towards the 800 points of a batch
            if (cur_points + 1 > SPECTRA_POINT_ID_BATCH_SIZE) flush();
            ++cur_points;
            continue;
        }
        // Counts the parameters this point would add: one for the point plus its exclusions, or
        // only those explicit ids that are new to the batch and still fit under L. The condition
        // must match the insertion below.
        std::size_t extra = 0;
        if (ps.all) extra = 1 + ps.ids.size();
        else {
            for (const auto& id : ps.ids)
                if (!cur_explicit.count(id) && cur.explicit_ids.size() + extra < L) ++extra;
        }
        // 1997 exclusions make 2 + 1 + 1997 = 2000 parameters and still fit; 1998 do not. Such a
        // point becomes a batch of its own with three parameters, and the flush before it keeps
        // the batches in point order.
        if (ps.all && fixed_params + 1 + ps.ids.size() > SPECTRA_MAX_PARAMS_PER_STATEMENT) {
            flush();
            Batch solo;
            solo.all_points.push_back(ps.pid);
            solo.drop_ids = ps.ids;
            batches.push_back(std::move(solo));
            continue;
        }
        // Must run before the point is added, as a batch cannot be split later. An explicit point
        // adds at most L ids to the fresh batch, which for limits up to MAX_SPECTRA_LIMIT means 2
        // + 1000 parameters, well within the budget.
        if (cur_points + 1 > SPECTRA_POINT_ID_BATCH_SIZE || params_of(cur) + extra > SPECTRA_MAX_PARAMS_PER_STATEMENT)
            flush();
        ++cur_points;
        if (ps.all) {
            cur.all_points.push_back(ps.pid);
            cur.exclusions.insert(cur.exclusions.end(), ps.ids.begin(), ps.ids.end());
        } else {
            for (const auto& id : ps.ids)
                if (cur.explicit_ids.size() < L && cur_explicit.insert(id).second) cur.explicit_ids.push_back(id);
        }
    }
    flush();
    std::size_t index = 0;
    for (const auto& b : batches) {
        // A batch made up only of points without an entry has no condition and gives no statement.
        // The index advances only for statements produced, so their parameter names number on from
        // 0 without gaps.
        if (b.explicit_ids.empty() && b.all_points.empty()) continue;
        out.push_back(batch_statement(table, template_id, b, index++, int(L)));
    }
    return out;
}

void drop_spectra_rows(Row& rows, const std::vector<std::string>& spectrum_ids) {
    if (!rows.is_array() || spectrum_ids.empty()) return;
    const std::unordered_set<std::string> drop(spectrum_ids.begin(), spectrum_ids.end());
    Row kept = Row::array();
    // Ids are compared as text, so a numeric spectrum_id matches its text form. Kept rows are
    // moved and stay in order; the emptied array is then replaced.
    for (auto& r : rows)
        if (!drop.count(text_of(row_field(r, "spectrum_id")))) kept.push_back(std::move(r));
    rows = std::move(kept);
}

// Each statement sorts and cuts only its own rows, so their concatenation has to be sorted and cut
// again here. The rows are taken by value so that the survivors can be moved out.
Row merge_spectra_rows(Row rows, int limit) {
    if (!rows.is_array()) return Row::array();
    // The keys are worked out once per row and sorted in place of the rows; pos leads back to the
    // row.
    struct Keyed {
        KeyPart mno, sidx;
        std::string time, sid;
        std::size_t pos;
    };
    std::vector<Keyed> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        keys.push_back({key_part(row_field(r, "measurement_no")), key_part(row_field(r, "spectrum_index")),
                        text_of(row_field(r, "_time_sort")), text_of(row_field(r, "spectrum_id")), i});
    }
    // Measurement 2 comes before 10 because numbers compare as numbers, and a text such as "A"
    // follows both. Time and spectrum id compare as text and only break ties; full ties keep their
    // input order.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (!key_equal(a.mno, b.mno)) return key_less(a.mno, b.mno);
        if (!key_equal(a.sidx, b.sidx)) return key_less(a.sidx, b.sidx);
        if (a.time != b.time) return a.time < b.time;
        return a.sid < b.sid;
    });
    const std::size_t L = std::size_t(std::max(0, limit));
    Row out = Row::array();
    for (std::size_t k = 0; k < keys.size() && k < L; ++k) out.push_back(std::move(rows[keys[k].pos]));
    return out;
}

std::vector<std::string> graph_points_from_selection(const std::vector<Json>& selected_data) {
    for (const Json& sel : selected_data) {
        if (!sel.is_object() || !sel.contains("points") || !sel["points"].is_array()) continue;
        // The set sorts and de-duplicates the ids, and plan_spectra_plots relies on that order.
        // The first map that yields an id wins; selections of several maps are not combined.
        std::set<std::string> ids;
        for (const Json& p : sel["points"]) {
            std::string id = customdata_point(p);
            if (!id.empty()) ids.insert(std::move(id));
        }
        if (!ids.empty()) return {ids.begin(), ids.end()};
    }
    return {};
}

std::optional<std::string> hovered_point_id(const std::vector<Json>& hover_data) {
    for (const Json& h : hover_data) {
        if (!h.is_object() || !h.contains("points") || !h["points"].is_array() || h["points"].empty()) continue;
        // Only the first hovered point of each map is looked at. If it has no id, the search moves
        // on to the next map, not to the next point.
        std::string id = customdata_point(h["points"][0]);
        if (!id.empty()) return id;
    }
    return std::nullopt;
}

SpectraPlotPlan plan_spectra_plots(const std::vector<std::string>& store_points,
                                   const std::vector<Json>& selected_data, const std::vector<Json>& hover_data,
                                   bool show_all_triggered) {
    SpectraPlotPlan plan;
    const auto graph_points = graph_points_from_selection(selected_data);
    std::set<std::string> all(store_points.begin(), store_points.end());
    all.insert(graph_points.begin(), graph_points.end());
    all.erase(std::string());
    if (all.empty()) return plan;
    // The hovered point counts only if it is among the stored or map-selected points; hovering
    // over another point leaves the highlight unset.
    if (!show_all_triggered)
        if (auto h = hovered_point_id(hover_data); h && all.count(*h)) plan.highlight = *h;
    // A map selection replaces the stored points: with A and B stored and C selected on a map,
    // only C is planned. The fallback flag then lets C show all its spectra although it has no
    // entry.
    if (!graph_points.empty()) {
        plan.point_ids = graph_points;  // already sorted
        plan.fallback = true;
    } else {
        plan.point_ids.assign(all.begin(), all.end());
    }
    return plan;
}

Json empty_spectra_fig(std::optional<std::string_view> note) {
    Json layout{{"margin", {{"l", 10}, {"r", 10}, {"t", 10}, {"b", 10}}},
                {"autosize", true},
                {"legend",
                 {{"orientation", "v"},
                  {"x", 0.99},
                  {"y", 0.99},
                  {"xanchor", "right"},
                  {"yanchor", "top"},
                  {"bgcolor", "rgba(255,255,255,0.65)"},
                  {"bordercolor", "rgba(0,0,0,0.12)"},
                  {"borderwidth", 1},
                  {"itemsizing", "constant"},
                  {"font", {{"size", 10}}}}},
                {"xaxis", {{"title", {{"text", "Wavelength (nm)"}}}, {"automargin", true}}},
                {"yaxis", {{"title", {{"text", "Intensity"}}}, {"automargin", true}}}};
    // build_spectra_figure passes nullopt to get the bare layout for its traces. "paper"
    // coordinates are fractions of the plot area, so the note keeps its place whatever the axis
    // ranges are.
    if (note)
        layout["annotations"] = Json::array({{{"text", std::string(*note)},
                                              {"x", 0.01},
                                              {"y", 0.98},
                                              {"xref", "paper"},
                                              {"yref", "paper"},
                                              {"showarrow", false},
                                              {"xanchor", "left"},
                                              {"align", "left"},
                                              {"font", {{"color", "gray"}}}}});
    return Json{{"data", Json::array()}, {"layout", std::move(layout)}};
}

Json build_spectra_figure(const Row& rows, int limit, const std::optional<std::string>& highlight) {
    if (!rows.is_array() || rows.empty()) return empty_spectra_fig(SPECTRA_EMPTY_NOTE);
    Json fig = empty_spectra_fig(std::nullopt);
    const std::size_t max_traces = std::size_t(std::max(1, limit));
    std::unordered_set<std::string> seen;
    auto& data = fig["data"];
    for (const Row& r : rows) {
        if (!r.is_object()) continue;
        const Row& sid = row_field(r, "spectrum_id");
        // The id is recorded before the values are checked, so a repeated id is skipped even if
        // its first row gave no trace. Rows without an id are never treated as repeats.
        if (!sid.is_null() && !seen.insert(text_of(sid)).second) continue;
        std::vector<double> x = to_float_list(row_field(r, "wavelength_nm"));
        std::vector<double> y = to_float_list(row_field(r, "spectra"));
        if (x.empty() || y.empty()) continue;
        // Values are paired by position and the longer list is cut: 5 wavelengths with 4
        // intensities give 4 points. A single pair cannot form a line and is skipped.
        const std::size_t n = std::min(x.size(), y.size());
        if (n <= 1) continue;
        x.resize(n), y.resize(n);
        const Row& mno = row_field(r, "measurement_no");
        const Row& sidx = row_field(r, "spectrum_index");
        const std::string name = (!mno.is_null() && !sidx.is_null()) ? text_of(mno) + "-" + text_of(sidx) : text_of(sid);
        double opacity = 1.0, width = 1.5;
        const Row& pid = row_field(r, "point_id");
        // Without a highlight, or for a row without a point id, the neutral opacity of 1.0 and
        // width of 1.5 stay.
        if (highlight && !pid.is_null()) {
            const bool mine = text_of(pid) == *highlight;
            opacity = mine ? 1.0 : 0.15;
            width = mine ? 2.5 : 1.0;
        }
        data.push_back(Json{{"type", "scatter"},
                            {"mode", "lines"},
                            {"name", name},
                            {"x", webui::typed_array(x)},
                            {"y", webui::typed_array(y)},
                            {"opacity", opacity},
                            {"line", {{"width", width}}}});
        // The limit counts traces, not rows, so skipped rows do not use it up.
        if (data.size() >= max_traces) break;
    }
    if (data.empty()) return empty_spectra_fig(SPECTRA_NOTHING_PLOTTABLE_NOTE);
    return fig;
}

// Writes "linear" explicitly so that an earlier "log" is undone; the indexing creates the axis
// object if it is absent.
void set_spectra_log_y(Json& figure, bool log_y) { figure["layout"]["yaxis"]["type"] = log_y ? "log" : "linear"; }

}  // namespace zorovuder::ui::dashboard

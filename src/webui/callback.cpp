/*
 * Backs a callback run: lenient reads of JSON values, arguments that own their JSON, lookups on
 * the running call, and a per-thread pointer to it. An Arg stores its value, and bind() points the
 * inherited Value and the items at that storage, so reads copy nothing until a typed accessor is
 * called. A Callback takes over the arguments and triggers but only refers to the session and
 * request, which must outlive it. The free functions at the end see a call only on the thread
 * where its pointer was set.
 */
#include "webui/callback.hpp"

#include <cmath>

namespace webui {

// value() stays null for this kind; the results are in items().
Out Out::each(std::vector<Out> items) {
    Out o(Kind::each);
    o.items_ = std::move(items);
    return o;
}

// A default Value has no pointer, so it needs an object that outlives every reference handed out.
const Json& Value::null_json() {
    static const Json n;
    return n;
}

std::string Value::str(std::string_view fallback) const {
    const Json& j = json();
    return j.is_string() ? j.get<std::string>() : std::string(fallback);
}

double Value::num(double fallback) const {
    const Json& j = json();
    return j.is_number() ? j.get<double>() : fallback;
}

long long Value::integer(long long fallback) const {
    const Json& j = json();
    if (j.is_number_integer()) return j.get<long long>();
    if (j.is_number_float()) {
        const double d = j.get<double>();
        // Casting a double outside the range of long long is undefined, so NaN, infinities and
        // values like 1e19 give the fallback. Fractions are cut toward zero: -2.9 gives -2.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<long long>(d);
    }
    return fallback;
}

bool Value::truthy() const {
    const Json& j = json();
    if (j.is_null()) return false;
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number()) {
        const double d = j.get<double>();
        return d != 0 && !std::isnan(d);
    }
    if (j.is_string()) return !j.get_ref<const std::string&>().empty();
    if (j.is_array()) return !j.empty();
    // An object counts as true even when empty, unlike an empty list.
    return true;
}

// A missing key or a non-object gives a null Value, so chained lookups end in the fallback instead
// of throwing. The result points into the parent JSON and is valid only while that stays
// unchanged.
Value Value::get(std::string_view key) const {
    const Json& j = json();
    if (!j.is_object()) return Value();
    auto it = j.find(std::string(key));
    return it == j.end() ? Value() : Value(&*it);
}

Value Value::at(std::size_t i) const {
    const Json& j = json();
    if (!j.is_array() || i >= j.size()) return Value();
    return Value(&j[i]);
}

std::size_t Value::size() const {
    const Json& j = json();
    return (j.is_array() || j.is_object()) ? j.size() : 0;
}

Arg::Arg(Id id, std::string property, Json value)
    : id_(std::move(id)), property_(std::move(property)), value_(std::move(value)) {
    ids_.push_back(id_);
    bind();
}

Arg::Arg(Id pattern, std::string property, std::vector<Id> ids, Json values)
    : id_(std::move(pattern)), property_(std::move(property)), value_(std::move(values)), ids_(std::move(ids)), all_(true) {
    // Pads with nulls so that bind() can index a value for every id: three ids with [1] become [1,
    // null, null]. This must come before bind(), because growing the array can move the elements
    // the items refer to.
    if (!value_.is_array()) value_ = Json::array();
    while (value_.size() < ids_.size()) value_.push_back(nullptr);
    bind();
}

void Arg::bind() {
    static_cast<Value&>(*this) = Value(&value_);
    // Item holds a reference and cannot be reassigned, so the list is rebuilt from scratch.
    items_.clear();
    items_.reserve(ids_.size());
    if (all_) {
        for (std::size_t i = 0; i < ids_.size(); ++i) items_.push_back(Item{ids_[i], value_[i]});
    } else {
        items_.push_back(Item{ids_.front(), value_});
    }
}

// The base and items_ are not copied, since they would still point into the source's storage;
// bind() rebuilds them here.
Arg::Arg(const Arg& o) : Value(), id_(o.id_), property_(o.property_), value_(o.value_), ids_(o.ids_), all_(o.all_) { bind(); }
Arg::Arg(Arg&& o) noexcept
    : Value(), id_(std::move(o.id_)), property_(std::move(o.property_)), value_(std::move(o.value_)), ids_(std::move(o.ids_)), all_(o.all_) {
    bind();
}
Arg& Arg::operator=(const Arg& o) {
    if (this != &o) {
        id_ = o.id_;
        property_ = o.property_;
        value_ = o.value_;
        ids_ = o.ids_;
        all_ = o.all_;
        bind();
    }
    return *this;
}
Arg& Arg::operator=(Arg&& o) noexcept {
    id_ = std::move(o.id_);
    property_ = std::move(o.property_);
    value_ = std::move(o.value_);
    ids_ = std::move(o.ids_);
    all_ = o.all_;
    bind();
    return *this;
}

std::vector<Id> Arg::ids() const { return ids_; }
std::vector<Json> Arg::values() const {
    std::vector<Json> out;
    // Copies each value; items() reads large row sets without that cost.
    for (const auto& it : items_) out.push_back(it.value);
    return out;
}
int Arg::index_of(const Id& concrete) const {
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == concrete) return static_cast<int>(i);
    return -1;
}

Callback::Callback(std::string name, std::vector<Arg> inputs, std::vector<Arg> states, std::vector<std::vector<Id>> outputs,
                   std::vector<Trigger> triggered, Session& session, const Request* request)
    : name_(std::move(name)),
      inputs_(std::move(inputs)),
      states_(std::move(states)),
      outputs_(std::move(outputs)),
      triggered_(std::move(triggered)),
      session_(session),
      request_(request) {}

const Arg& Callback::input(std::size_t i) const {
    if (i >= inputs_.size()) throw std::out_of_range(name_ + ": no input " + std::to_string(i));
    return inputs_[i];
}
const Arg& Callback::state(std::size_t i) const {
    if (i >= states_.size()) throw std::out_of_range(name_ + ": no state " + std::to_string(i));
    return states_[i];
}
// Inputs win over states with the same key. Ids that are patterns are skipped, so reach those by
// position. Comparing lengths first avoids building a string for each candidate.
const Arg& Callback::get(std::string_view key) const {
    for (const auto* list : {&inputs_, &states_})
        for (const auto& a : *list)
            if (!a.id().is_pattern() && a.id().str().size() + 1 + a.property().size() == key.size() &&
                key == a.id().str() + "." + a.property())
                return a;
    throw std::out_of_range(name_ + ": no input or state " + std::string(key));
}
const std::vector<Id>& Callback::output_ids(std::size_t i) const {
    if (i >= outputs_.size()) throw std::out_of_range(name_ + ": no output " + std::to_string(i));
    return outputs_[i];
}
std::optional<Id> Callback::triggered_id() const {
    if (triggered_.empty()) return std::nullopt;
    return triggered_.front().id;
}
bool Callback::is_triggered(const Id& id, std::string_view property) const {
    for (const auto& t : triggered_)
        if (t.id == id && t.property == property) return true;
    return false;
}
bool Callback::is_triggered(std::string_view key) const {
    for (const auto& t : triggered_) {
        if (t.id.is_pattern()) continue;
        const std::string& s = t.id.str();
        if (key == s) return true;
        // Matches by the id's length instead of splitting at a dot, so ids may contain dots:
        // "a.b.value" has 9 characters, 3 + 1 + 5 for id "a.b" and property "value".
        if (key.size() == s.size() + 1 + t.property.size() && key.substr(0, s.size()) == s && key[s.size()] == '.' &&
            key.substr(s.size() + 1) == t.property)
            return true;
    }
    return false;
}
bool Callback::is_triggered_type(std::string_view type) const {
    for (const auto& t : triggered_)
        if (t.id.is_pattern() && t.id.type() == type) return true;
    return false;
}
// Appends without merging, so repeated updates of one id stay separate, in call order.
void Callback::set_props(const Id& id, Json props) { side_updates_.emplace_back(id, std::move(props)); }

namespace {
thread_local Callback* g_current = nullptr;
}
namespace detail {
// Stores the pointer without owning it; set it back to nullptr before the Callback is destroyed.
void set_current_callback(Callback* cb) { g_current = cb; }
}  // namespace detail
Callback* current_callback() { return g_current; }
std::optional<Id> triggered_id() noexcept {
    // Copying the id can throw, which would end the program in a noexcept function, so a failure
    // reads as no trigger.
    try {
        return g_current ? g_current->triggered_id() : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace webui

#pragma once
// Callbacks: a table-like declaration of outputs, inputs and states, and a plain C++ body over
// typed accessors that returns one value per output.
//
//   app.callback({
//       .name = "update_user",
//       .outputs = {Output("current-user", "children"), Output("open-login", "style")},
//       .inputs = {Input("user-store", "data")},
//   }, [](Callback& cb) -> Outputs {
//       const auto user = cb.input(0).get("username").str();
//       if (user.empty()) return {"", no_update};
//       return {user, Json{{"display", "none"}}};
//   });
//
// Semantics (client and server together; details in docs/ARCHITECTURE.md):
// - Every written output counts as a change and fires its listeners, even when equal to the old
//   value; only no_update leaves an output alone. A callback's own writes never re-trigger it.
// - A callback runs once its inputs or outputs appear in the page (initial call, no trigger),
//   unless prevent_initial_call; pending upstream callbacks run first (no glitches).
// - ALL inputs/states give a list of {id, value} in layout order; ALL outputs take a list of one
//   value (or no_update) per matched component; MATCH resolves to the trigger's index.
// - An exception leaves every output unchanged and is reported; prevent_update changes nothing.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webui/id.hpp"
#include "webui/json.hpp"
#include "webui/session.hpp"

namespace webui {

struct Dependency {
    Id id;
    std::string property;
};
struct Output : Dependency {
    Output(Id i, std::string p) : Dependency{std::move(i), std::move(p)} {}
};
struct Input : Dependency {
    Input(Id i, std::string p) : Dependency{std::move(i), std::move(p)} {}
};
struct State : Dependency {
    State(Id i, std::string p) : Dependency{std::move(i), std::move(p)} {}
};
// An output the browser sets when the call starts (`on`) and sets back when it ends (`off`),
// also on error. Overlapping runs: `off` is applied when the last of them ends.
struct Running {
    Dependency target;
    Json on;
    Json off;
    Running(Output o, Json on_value, Json off_value)
        : target{std::move(o.id), std::move(o.property)}, on(std::move(on_value)), off(std::move(off_value)) {}
};

// ---- return values -------------------------------------------------------------------------

struct NoUpdate {};
inline constexpr NoUpdate no_update{};
struct PreventUpdateTag {};
inline constexpr PreventUpdateTag prevent_update{};
// Thrown anywhere in a callback body (or returned as prevent_update): nothing changes.
struct PreventUpdate : std::exception {
    const char* what() const noexcept override { return "prevent update"; }
};

// One output's result: a value, no_update, or (for an ALL output) one result per matched component.
class Out {
public:
    Out(NoUpdate) : kind_(Kind::none) {}
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, NoUpdate> && !std::is_same_v<std::decay_t<T>, Out> &&
                 std::is_constructible_v<Json, T>)
    Out(T&& v) : kind_(Kind::value), value_(std::forward<T>(v)) {}
    // Per-element results of an ALL output, in the order of the matched components.
    static Out each(std::vector<Out> items);

    bool is_no_update() const { return kind_ == Kind::none; }
    bool is_each() const { return kind_ == Kind::each; }
    const Json& value() const { return value_; }
    Json& value() { return value_; }
    const std::vector<Out>& items() const { return items_; }

private:
    enum class Kind { value, none, each };
    explicit Out(Kind k) : kind_(k) {}
    Kind kind_;
    Json value_;
    std::vector<Out> items_;
};

// The results of one call, in declared output order.
class Outputs {
public:
    Outputs(PreventUpdateTag) : prevent_(true) {}
    Outputs(std::initializer_list<Out> list) : items_(list) {}
    Outputs(std::vector<Out> list) : items_(std::move(list)) {}
    // A single output may be returned directly: `return figure;`, `return no_update;`.
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, Outputs> && !std::is_same_v<std::decay_t<T>, PreventUpdateTag> &&
                 std::is_constructible_v<Out, T>)
    Outputs(T&& single) {
        items_.emplace_back(std::forward<T>(single));
    }
    bool prevented() const { return prevent_; }
    const std::vector<Out>& items() const { return items_; }
    std::vector<Out>& items() { return items_; }

private:
    std::vector<Out> items_;
    bool prevent_ = false;
};

// ---- values of inputs and states -----------------------------------------------------------

// Raised by the typed accessors when a value does not have the asked type; reported like any
// callback error (outputs stay as they were).
struct BadValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A read-only view of one JSON value with lenient typed accessors.
class Value {
public:
    Value() = default;
    explicit Value(const Json* j) : j_(j) {}
    const Json& json() const { return j_ ? *j_ : null_json(); }
    bool is_null() const { return json().is_null(); }
    bool is_string() const { return json().is_string(); }
    bool is_number() const { return json().is_number(); }
    bool is_list() const { return json().is_array(); }
    bool is_object() const { return json().is_object(); }
    // Strict: the value converted to T, or BadValue.
    template <class T>
    T as() const {
        try {
            return json().get<T>();
        } catch (const std::exception& e) {
            throw BadValue(std::string("unexpected value type: ") + e.what());
        }
    }
    // Lenient: T when the value has that type, else `fallback` (null, missing, wrong type).
    template <class T>
    T or_else(T fallback) const {
        try {
            if (json().is_null()) return fallback;
            return json().get<T>();
        } catch (...) {
            return fallback;
        }
    }
    // Text of a string value; `fallback` for anything else.
    std::string str(std::string_view fallback = "") const;
    // Number of a numeric value (bools excluded); `fallback` else.
    double num(double fallback = 0.0) const;
    long long integer(long long fallback = 0) const;
    // Truthiness as a browser sees it: null, false, 0, "" and [] are false.
    bool truthy() const;
    // Member of an object / element of a list; a null Value when absent.
    Value get(std::string_view key) const;
    Value at(std::size_t i) const;
    std::size_t size() const;

private:
    static const Json& null_json();
    const Json* j_ = nullptr;
};

// One matched component of an input or state: its concrete id and value (a view into the Arg,
// valid while the Arg lives; big row sets are not copied).
struct Item {
    Id id;
    const Json& value;
};

// The value(s) of one declared input or state.
class Arg : public Value {
public:
    Arg() = default;
    // Single component (string id or MATCH).
    Arg(Id id, std::string property, Json value);
    // ALL: every matched component in layout order (ids and values in the same order).
    Arg(Id pattern, std::string property, std::vector<Id> ids, Json values);
    Arg(const Arg& o);
    Arg(Arg&& o) noexcept;
    Arg& operator=(const Arg& o);
    Arg& operator=(Arg&& o) noexcept;

    bool is_all() const { return all_; }
    const Id& id() const { return id_; }  // the concrete id, or the pattern for ALL
    const std::string& property() const { return property_; }
    // ALL: matched components; for a single one a list of one.
    const std::vector<Item>& items() const { return items_; }
    std::vector<Id> ids() const;
    std::vector<Json> values() const;
    // Position of a concrete id among the matched components, or -1.
    int index_of(const Id& concrete) const;

private:
    void bind();  // points the Value view and the items at our own storage
    Id id_;
    std::string property_;
    Json value_;  // the value, or for ALL the list of values
    std::vector<Id> ids_;
    std::vector<Item> items_;
    bool all_ = false;
};

struct Trigger {
    Id id;
    std::string property;
    Json value;
};

// ---- the call -------------------------------------------------------------------------------

class Request;

class Callback {
public:
    Callback(std::string name, std::vector<Arg> inputs, std::vector<Arg> states, std::vector<std::vector<Id>> outputs,
             std::vector<Trigger> triggered, Session& session, const Request* request);

    const std::string& name() const { return name_; }
    const Arg& input(std::size_t i) const;
    const Arg& state(std::size_t i) const;
    // By "id.property" of a string id among inputs then states; throws std::out_of_range.
    const Arg& get(std::string_view id_dot_property) const;
    std::size_t input_count() const { return inputs_.size(); }
    std::size_t state_count() const { return states_.size(); }

    // Concrete ids of output i (one for a string or MATCH output, every match for ALL).
    const std::vector<Id>& output_ids(std::size_t i) const;

    // Every input that changed since the last run of this callback instance; empty on an initial call.
    const std::vector<Trigger>& triggered() const { return triggered_; }
    // First trigger's id (none on an initial call).
    std::optional<Id> triggered_id() const;
    bool is_triggered(const Id& id, std::string_view property) const;
    // "id.property" of a string id, or just "id" for any property.
    bool is_triggered(std::string_view id_dot_property) const;
    // Any trigger whose pattern id has this type.
    bool is_triggered_type(std::string_view pattern_type) const;

    // The request's signed session; writes go back as Set-Cookie with the response.
    Session& session() { return session_; }
    const Request* request() const { return request_; }

    // Side update of a component the callback did not declare (applied like an output).
    void set_props(const Id& id, Json props);
    const std::vector<std::pair<Id, Json>>& side_updates() const { return side_updates_; }

private:
    std::string name_;
    std::vector<Arg> inputs_, states_;
    std::vector<std::vector<Id>> outputs_;
    std::vector<Trigger> triggered_;
    Session& session_;
    const Request* request_;
    std::vector<std::pair<Id, Json>> side_updates_;
};

using CallbackFn = std::function<Outputs(Callback&)>;

// The declaration table of one callback.
struct CallbackSpec {
    std::string name = {};  // for logs and error reports; need not be unique
    std::vector<Output> outputs = {};
    std::vector<Input> inputs = {};
    std::vector<State> state = {};
    bool prevent_initial_call = false;
    std::vector<Running> running = {};
    // Opt-in loop guard: skip an initial call caused by re-insertion when the matched ids and values
    // of the callback's inputs are the same as at its previous initial call.
    bool skip_repeated_initial_call = false;
};

// The callback running on this thread, or nullptr outside a callback.
Callback* current_callback();
// The id of the input that fired the running callback; none outside a callback or on an initial call.
std::optional<Id> triggered_id() noexcept;

}  // namespace webui

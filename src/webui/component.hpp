#pragma once
// Component trees. A component is a JSON node {type, namespace, props}; children live in
// props.children. Builders read like the UI they describe:
//
//   html::Div({
//       kit::Title("Samples", {{"order", 4}}),
//       kit::TextInput({{"placeholder", "Sample"}}).id("db-sample"),
//       kit::Button("Search").id("db-search"),
//   }).id("left-panel").className("panel");
//
// Container factories take (children, props); leaf factories (inputs, graph, grid, stores) take
// (props). Any Mantine / AG Grid / Plotly property is set with props or .prop(name, value).
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "webui/id.hpp"
#include "webui/json.hpp"

namespace webui {

class Component;

// One child: a component, a text or a number.
class Child {
public:
    Child(const Component& c);
    Child(Component&& c);
    Child(const char* text) : j_(text) {}
    Child(std::string text) : j_(std::move(text)) {}
    Child(std::string_view text) : j_(std::string(text)) {}
    Child(int n) : j_(n) {}
    Child(long long n) : j_(n) {}
    Child(double n) : j_(n) {}
    Json&& take() && { return std::move(j_); }
    const Json& json() const { return j_; }

private:
    Json j_;
};

// Children of a container: one child, a braced list, or a vector built in a loop.
class Children {
public:
    Children() = default;
    Children(std::initializer_list<Child> list);
    Children(std::vector<Component> list);
    Children(const Component& c);
    Children(Component&& c);
    Children(const char* text);
    Children(std::string text);
    Children(std::string_view text);
    // A single child stays a single node on the wire; a list stays a list.
    Json to_json() &&;
    bool empty() const { return !single_ && items_.empty(); }

private:
    std::vector<Json> items_;
    bool single_ = false;
};

class Component {
public:
    Component(std::string ns, std::string type, Json props = Json::object());

    // Setters chain on temporaries and on named components alike.
    Component& id(Id v) &;
    Component&& id(Id v) && { return std::move(id(std::move(v))); }
    Component& prop(std::string_view name, Json value) &;
    Component&& prop(std::string_view name, Json value) && { return std::move(prop(name, std::move(value))); }
    // Merge an object of properties.
    Component& props(Json object) &;
    Component&& props(Json object) && { return std::move(props(std::move(object))); }
    Component& children(Children kids) &;
    Component&& children(Children kids) && { return std::move(children(std::move(kids))); }
    Component& append(Child kid) &;
    Component&& append(Child kid) && { return std::move(append(std::move(kid))); }
    Component& className(std::string v) & { return prop("className", std::move(v)); }
    Component&& className(std::string v) && { return std::move(prop("className", std::move(v))); }
    // CSS in React form; kebab-case names and custom properties (--sb-w) are accepted too.
    Component& style(Json v) & { return prop("style", std::move(v)); }
    Component&& style(Json v) && { return std::move(prop("style", std::move(v))); }

    const Json& json() const& { return j_; }
    Json&& json() && { return std::move(j_); }
    const Json& props() const { return j_["props"]; }
    std::string type() const { return j_["type"].get<std::string>(); }

private:
    Json j_;
};

inline void to_json(Json& j, const Component& c) { j = c.json(); }
inline void to_json(Json& j, Component&& c) { j = std::move(c).json(); }

// Builds the JSON list of an array of components (for outputs that take children).
Json to_json_list(std::vector<Component> list);

}  // namespace webui

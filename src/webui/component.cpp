/*
 * Builds the JSON trees that describe a user interface. A factory makes a node with a type, a
 * namespace and a props object, and the setters then write ids, properties and children into that
 * props object. Children are first turned into plain JSON, so a parent holds a copied or moved-in
 * node and later edits to the source component don't reach it. For that reason a child has to be
 * finished before it is handed to its parent. The download helpers at the end build a payload
 * object instead of a node.
 */
#include "webui/component.hpp"

#include <cctype>

#include "webui/components.hpp"
#include "webui/internal.hpp"
#include "webui/session.hpp"

namespace webui {

// Defined here because Component is only forward-declared where the header defines Child. This
// overload copies the whole subtree; the rvalue one moves it out of the component.
Child::Child(const Component& c) : j_(c.json()) {}
Child::Child(Component&& c) : j_(std::move(c).json()) {}

// Elements of an initializer list are const, so each child is copied. single_ stays false even
// when the list has one element.
Children::Children(std::initializer_list<Child> list) {
    items_.reserve(list.size());
    for (const auto& c : list) items_.push_back(c.json());
}
// Takes the vector by value, so a caller that moves its vector in pays for no copy of the nodes.
Children::Children(std::vector<Component> list) {
    items_.reserve(list.size());
    for (auto& c : list) items_.push_back(std::move(c).json());
}
// single_ separates a lone child from a list of one: the text "Hi" goes out as "Hi", the list
// {"Hi"} as ["Hi"]. It also makes an empty text count as a child, since empty() is then false.
Children::Children(const Component& c) : items_{c.json()}, single_(true) {}
Children::Children(Component&& c) : items_{std::move(c).json()}, single_(true) {}
Children::Children(const char* text) : items_{Json(text)}, single_(true) {}
Children::Children(std::string text) : items_{Json(std::move(text))}, single_(true) {}
Children::Children(std::string_view text) : items_{Json(std::string(text))}, single_(true) {}

// Moves the nodes out, so use it once per object. front() is valid because the constructors that
// set single_ also store one item; an empty list gives [], not null.
Json Children::to_json() && {
    if (single_) return std::move(items_.front());
    Json arr = Json::array();
    for (auto& j : items_) arr.push_back(std::move(j));
    return arr;
}

// Props that aren't an object are replaced by an empty one, because the setters index props by key
// and nlohmann throws when an array or a text is indexed that way.
Component::Component(std::string ns, std::string type, Json props)
    : j_{{"type", std::move(type)}, {"namespace", std::move(ns)}, {"props", props.is_object() ? std::move(props) : Json::object()}} {}

// The id lives among the props, so between id() and props() with an "id" key the later call wins.
Component& Component::id(Id v) & {
    j_["props"]["id"] = v.json();
    return *this;
}
// Replaces an earlier value of the same name. A null value is stored as null and doesn't remove
// the key.
Component& Component::prop(std::string_view name, Json value) & {
    j_["props"][std::string(name)] = std::move(value);
    return *this;
}
// The merge is shallow: with style {"a": 1} present, merging style {"b": 2} leaves {"b": 2}. A
// non-object argument is ignored without an error.
Component& Component::props(Json object) & {
    if (object.is_object())
        for (auto& [k, v] : object.items()) j_["props"][k] = std::move(v);
    return *this;
}
Component& Component::children(Children kids) & {
    j_["props"]["children"] = std::move(kids).to_json();
    return *this;
}
Component& Component::append(Child kid) & {
    // Indexing creates a missing key as null, so a node without children arrives at the next test
    // as null.
    Json& ch = j_["props"]["children"];
    // A lone child has to become a list before it can grow: "a" turns into ["a"], and appending
    // "b" then gives ["a", "b"].
    if (ch.is_null()) ch = Json::array();
    else if (!ch.is_array()) ch = Json::array({std::move(ch)});
    ch.push_back(std::move(kid).take());
    return *this;
}

Json to_json_list(std::vector<Component> list) {
    Json arr = Json::array();
    for (auto& c : list) arr.push_back(std::move(c).json());
    return arr;
}

namespace {
// Without children, props.children isn't touched, so a "children" entry passed in props survives;
// given children replace it.
Component container(const char* ns, const char* type, Children children, Json props) {
    Component c(ns, type, std::move(props));
    if (!children.empty()) c.children(std::move(children));
    return c;
}
}  // namespace

// The C++ name is stringised into the node's type, so renaming a factory changes the JSON.
// html::Button and kit::Button share the type "Button" and differ in namespace.
#define WEBUI_DEF_CONTAINER(NS, name) \
    Component name(Children children, Json props) { return container(#NS, #name, std::move(children), std::move(props)); }
#define WEBUI_DEF_LEAF(NS, name) \
    Component name(Json props) { return Component(#NS, #name, std::move(props)); }

namespace html {
WEBUI_DEF_CONTAINER(html, Div)
WEBUI_DEF_CONTAINER(html, Span)
WEBUI_DEF_CONTAINER(html, P)
WEBUI_DEF_CONTAINER(html, A)
WEBUI_DEF_CONTAINER(html, Button)
WEBUI_DEF_CONTAINER(html, Label)
WEBUI_DEF_CONTAINER(html, H1)
WEBUI_DEF_CONTAINER(html, H2)
WEBUI_DEF_CONTAINER(html, H3)
WEBUI_DEF_CONTAINER(html, H4)
WEBUI_DEF_CONTAINER(html, H5)
WEBUI_DEF_CONTAINER(html, H6)
WEBUI_DEF_CONTAINER(html, Ul)
WEBUI_DEF_CONTAINER(html, Ol)
WEBUI_DEF_CONTAINER(html, Li)
WEBUI_DEF_CONTAINER(html, Table)
WEBUI_DEF_CONTAINER(html, Thead)
WEBUI_DEF_CONTAINER(html, Tbody)
WEBUI_DEF_CONTAINER(html, Tr)
WEBUI_DEF_CONTAINER(html, Th)
WEBUI_DEF_CONTAINER(html, Td)
WEBUI_DEF_CONTAINER(html, Pre)
WEBUI_DEF_CONTAINER(html, Code)
WEBUI_DEF_CONTAINER(html, Strong)
WEBUI_DEF_CONTAINER(html, Em)
WEBUI_DEF_CONTAINER(html, Small)
WEBUI_DEF_CONTAINER(html, Section)
WEBUI_DEF_CONTAINER(html, Header)
WEBUI_DEF_CONTAINER(html, Footer)
WEBUI_DEF_CONTAINER(html, Main)
WEBUI_DEF_CONTAINER(html, Nav)
WEBUI_DEF_LEAF(html, Img)
WEBUI_DEF_LEAF(html, Hr)
WEBUI_DEF_LEAF(html, Br)
}  // namespace html

namespace core {
Component Location(Id id) {
    // Called on a temporary, id() picks its && overload, so the finished node is moved into the
    // return value.
    return Component("core", "Location", {{"pathname", nullptr}, {"search", ""}, {"hash", ""}}).id(std::move(id));
}
Component Store(Id id, Json data, Storage storage) {
    const char* st = storage == Storage::local ? "local" : storage == Storage::session ? "session" : "memory";
    return Component("core", "Store", {{"data", std::move(data)}, {"storage_type", st}}).id(std::move(id));
}
Component Interval(Id id, int interval_ms, bool disabled, int max_intervals) {
    return Component("core", "Interval",
                     {{"interval", interval_ms}, {"n_intervals", 0}, {"disabled", disabled}, {"max_intervals", max_intervals}})
        .id(std::move(id));
}
Component Download(Id id) { return Component("core", "Download", {{"data", nullptr}}).id(std::move(id)); }
Component Upload(Id id, Children children, Json props) {
    Component c("core", "Upload", std::move(props));
    // Set after the props, so the id argument beats an "id" key in them.
    c.id(std::move(id));
    if (!children.empty()) c.children(std::move(children));
    return c;
}
Component Markdown(std::string text, Json props) {
    // Written last, so the text replaces a "children" entry in props.
    return Component("core", "Markdown", std::move(props)).prop("children", std::move(text));
}
Component Graph(Json props) { return Component("core", "Graph", std::move(props)); }
Component Grid(Json props) { return Component("core", "Grid", std::move(props)); }
Component Link(Children children, std::string href, Json props) {
    Component c("core", "Link", std::move(props));
    c.prop("href", std::move(href));
    if (!children.empty()) c.children(std::move(children));
    return c;
}
}  // namespace core

namespace kit {
WEBUI_DEF_CONTAINER(kit, MantineProvider)
WEBUI_DEF_CONTAINER(kit, Button)
WEBUI_DEF_CONTAINER(kit, ActionIcon)
WEBUI_DEF_CONTAINER(kit, Anchor)
WEBUI_DEF_CONTAINER(kit, Menu)
WEBUI_DEF_CONTAINER(kit, MenuTarget)
WEBUI_DEF_CONTAINER(kit, MenuDropdown)
WEBUI_DEF_CONTAINER(kit, MenuItem)
WEBUI_DEF_CONTAINER(kit, MenuLabel)
WEBUI_DEF_LEAF(kit, MenuDivider)
WEBUI_DEF_CONTAINER(kit, Modal)
WEBUI_DEF_CONTAINER(kit, Tabs)
WEBUI_DEF_CONTAINER(kit, TabsList)
WEBUI_DEF_CONTAINER(kit, TabsTab)
WEBUI_DEF_CONTAINER(kit, TabsPanel)
WEBUI_DEF_CONTAINER(kit, Accordion)
WEBUI_DEF_CONTAINER(kit, AccordionItem)
WEBUI_DEF_CONTAINER(kit, AccordionControl)
WEBUI_DEF_CONTAINER(kit, AccordionPanel)
WEBUI_DEF_CONTAINER(kit, Popover)
WEBUI_DEF_CONTAINER(kit, PopoverTarget)
WEBUI_DEF_CONTAINER(kit, PopoverDropdown)
WEBUI_DEF_CONTAINER(kit, Tooltip)
WEBUI_DEF_CONTAINER(kit, Badge)
WEBUI_DEF_CONTAINER(kit, Alert)
WEBUI_DEF_CONTAINER(kit, Text)
WEBUI_DEF_CONTAINER(kit, Title)
WEBUI_DEF_CONTAINER(kit, Group)
WEBUI_DEF_CONTAINER(kit, Stack)
WEBUI_DEF_CONTAINER(kit, SimpleGrid)
WEBUI_DEF_CONTAINER(kit, Grid)
WEBUI_DEF_CONTAINER(kit, GridCol)
WEBUI_DEF_CONTAINER(kit, Card)
WEBUI_DEF_CONTAINER(kit, Paper)
WEBUI_DEF_CONTAINER(kit, Container)
WEBUI_DEF_CONTAINER(kit, Center)
WEBUI_DEF_CONTAINER(kit, ScrollArea)
WEBUI_DEF_CONTAINER(kit, Code)
WEBUI_DEF_CONTAINER(kit, Box)
WEBUI_DEF_CONTAINER(kit, Flex)
WEBUI_DEF_CONTAINER(kit, CheckboxGroup)
WEBUI_DEF_CONTAINER(kit, RadioGroup)
WEBUI_DEF_LEAF(kit, TextInput)
WEBUI_DEF_LEAF(kit, PasswordInput)
WEBUI_DEF_LEAF(kit, NumberInput)
WEBUI_DEF_LEAF(kit, Textarea)
WEBUI_DEF_LEAF(kit, Select)
WEBUI_DEF_LEAF(kit, MultiSelect)
WEBUI_DEF_LEAF(kit, DateTimePicker)
WEBUI_DEF_LEAF(kit, DatePickerInput)
WEBUI_DEF_LEAF(kit, Switch)
WEBUI_DEF_LEAF(kit, Checkbox)
WEBUI_DEF_LEAF(kit, Radio)
WEBUI_DEF_LEAF(kit, Slider)
WEBUI_DEF_LEAF(kit, RangeSlider)
WEBUI_DEF_LEAF(kit, Loader)
WEBUI_DEF_LEAF(kit, Divider)
WEBUI_DEF_LEAF(kit, Space)
WEBUI_DEF_LEAF(kit, Image)
}  // namespace kit

// JSON strings hold Unicode text, so arbitrary bytes such as 0xFF need Base64 to get through
// unchanged; the base64 flag marks the content as encoded.
Json download_bytes(std::string_view bytes, std::string filename, std::string mime_type) {
    return Json{{"content", base64_encode(bytes)}, {"filename", std::move(filename)}, {"type", std::move(mime_type)}, {"base64", true}};
}
// The text's bytes are passed on without charset conversion, so mime_type has to name the encoding
// they already have.
Json download_text(std::string_view text, std::string filename, std::string mime_type) {
    return download_bytes(text, std::move(filename), std::move(mime_type));
}

}  // namespace webui

#pragma once
// Component factories. html:: plain elements, core:: framework components (location, stores,
// interval, download, upload, markdown, graph, grid, link), kit:: the Mantine component kit.
// Property names follow React / Mantine / AG Grid / Plotly; the framework's own event properties are
// n_clicks (any clickable), n_submit (Enter in an input), n_blur (leaving a field), searchValue (the
// search text of a select), and the component-specific ones listed in docs/ARCHITECTURE.md.
#include <string>

#include "webui/component.hpp"

namespace webui {

#define WEBUI_CONTAINER(name) Component name(Children children = {}, Json props = Json::object())
#define WEBUI_LEAF(name) Component name(Json props = Json::object())

namespace html {
WEBUI_CONTAINER(Div);
WEBUI_CONTAINER(Span);
WEBUI_CONTAINER(P);
WEBUI_CONTAINER(A);  // an href starting with "/" navigates inside the app without a reload
WEBUI_CONTAINER(Button);
WEBUI_CONTAINER(Label);
WEBUI_CONTAINER(H1);
WEBUI_CONTAINER(H2);
WEBUI_CONTAINER(H3);
WEBUI_CONTAINER(H4);
WEBUI_CONTAINER(H5);
WEBUI_CONTAINER(H6);
WEBUI_CONTAINER(Ul);
WEBUI_CONTAINER(Ol);
WEBUI_CONTAINER(Li);
WEBUI_CONTAINER(Table);
WEBUI_CONTAINER(Thead);
WEBUI_CONTAINER(Tbody);
WEBUI_CONTAINER(Tr);
WEBUI_CONTAINER(Th);
WEBUI_CONTAINER(Td);
WEBUI_CONTAINER(Pre);
WEBUI_CONTAINER(Code);
WEBUI_CONTAINER(Strong);
WEBUI_CONTAINER(Em);
WEBUI_CONTAINER(Small);
WEBUI_CONTAINER(Section);
WEBUI_CONTAINER(Header);
WEBUI_CONTAINER(Footer);
WEBUI_CONTAINER(Main);
WEBUI_CONTAINER(Nav);
WEBUI_LEAF(Img);
WEBUI_LEAF(Hr);
WEBUI_LEAF(Br);
}  // namespace html

namespace core {
enum class Storage { memory, session, local };

// The browser location: pathname (no query part), search, hash. Writing pathname navigates
// without a reload (history push); the document title follows the page registry.
Component Location(Id id);
// Browser-side store. local and session stores load their kept value on insertion, before any
// initial call, and keep every write; memory stores start from `data` whenever they are inserted.
Component Store(Id id, Json data = nullptr, Storage storage = Storage::memory);
// Ticks n_intervals every interval_ms while not disabled, at most max_intervals times (-1: no limit).
// Writing disabled (either value) or interval restarts the period.
Component Interval(Id id, int interval_ms, bool disabled = false, int max_intervals = -1);
// Writing data = download_bytes(...) / download_text(...) saves the file.
Component Download(Id id);
// A file picker shown as its children (for example a button). contents = "data:<type>;base64,…",
// filename, last_modified. Props: accept ("image/*"), multiple (false), disabled.
Component Upload(Id id, Children children = {}, Json props = Json::object());
// Markdown rendered in the browser: TeX math ($…$, $$…$$) with KaTeX, raw HTML off unless
// props.allow_html, sanitised with DOMPurify, link_target ("_blank") for links.
Component Markdown(std::string text, Json props = Json::object());
// Plotly graph: figure, config; reports relayoutData, selectedData, hoverData, clickData.
Component Graph(Json props = Json::object());
// AG Grid: rowData, columnDefs, defaultColDef, columnState, getRowId (field name), gridOptions;
// reports cellClicked, selectedRows, virtualRowData, paginationInfo, filterModel; takes rowTransaction.
Component Grid(Json props = Json::object());
// A link that navigates inside the app (history push) and updates every Location.
Component Link(Children children, std::string href, Json props = Json::object());
}  // namespace core

namespace kit {
// Theme root. The app's theme (App::Config::theme) is applied without it; nest one to override.
WEBUI_CONTAINER(MantineProvider);
WEBUI_CONTAINER(Button);
WEBUI_CONTAINER(ActionIcon);
WEBUI_CONTAINER(Anchor);  // internal href: client-side navigation
WEBUI_CONTAINER(Menu);
WEBUI_CONTAINER(MenuTarget);
WEBUI_CONTAINER(MenuDropdown);
WEBUI_CONTAINER(MenuItem);
WEBUI_CONTAINER(MenuLabel);
WEBUI_LEAF(MenuDivider);
WEBUI_CONTAINER(Modal);  // opened; closing by the user writes opened = false
WEBUI_CONTAINER(Tabs);   // value; panels stay mounted
WEBUI_CONTAINER(TabsList);
WEBUI_CONTAINER(TabsTab);    // props.value
WEBUI_CONTAINER(TabsPanel);  // props.value
WEBUI_CONTAINER(Accordion);
WEBUI_CONTAINER(AccordionItem);
WEBUI_CONTAINER(AccordionControl);
WEBUI_CONTAINER(AccordionPanel);
WEBUI_CONTAINER(Popover);  // kept mounted
WEBUI_CONTAINER(PopoverTarget);
WEBUI_CONTAINER(PopoverDropdown);
WEBUI_CONTAINER(Tooltip);  // props.label
WEBUI_CONTAINER(Badge);
WEBUI_CONTAINER(Alert);
WEBUI_CONTAINER(Text);
WEBUI_CONTAINER(Title);
WEBUI_CONTAINER(Group);
WEBUI_CONTAINER(Stack);
WEBUI_CONTAINER(SimpleGrid);
WEBUI_CONTAINER(Grid);
WEBUI_CONTAINER(GridCol);
WEBUI_CONTAINER(Card);
WEBUI_CONTAINER(Paper);
WEBUI_CONTAINER(Container);
WEBUI_CONTAINER(Center);
WEBUI_CONTAINER(ScrollArea);
WEBUI_CONTAINER(Code);
WEBUI_CONTAINER(Box);
WEBUI_CONTAINER(Flex);
WEBUI_CONTAINER(CheckboxGroup);  // value: list of ticked values
WEBUI_CONTAINER(RadioGroup);     // value: the chosen value
WEBUI_LEAF(TextInput);           // value, n_submit, n_blur; props.debounce: true = commit on Enter/blur
WEBUI_LEAF(PasswordInput);       // value, n_submit, n_blur
WEBUI_LEAF(NumberInput);         // value (number or ""), n_submit, n_blur; debounce as TextInput
WEBUI_LEAF(Textarea);            // value, n_blur
WEBUI_LEAF(Select);              // value, data, searchValue
WEBUI_LEAF(MultiSelect);         // value (list), data, searchValue; chosen values stay chosen
WEBUI_LEAF(DateTimePicker);      // value: "YYYY-MM-DD HH:mm:ss" or null
WEBUI_LEAF(DatePickerInput);     // value: "YYYY-MM-DD" or null
WEBUI_LEAF(Switch);              // checked
WEBUI_LEAF(Checkbox);            // checked; inside a CheckboxGroup: props.value
WEBUI_LEAF(Radio);               // props.value, inside a RadioGroup
WEBUI_LEAF(Slider);              // value; props.updatemode "drag" (default) or "mouseup"
WEBUI_LEAF(RangeSlider);         // value [lo, hi]; updatemode as Slider
WEBUI_LEAF(Loader);
WEBUI_LEAF(Divider);
WEBUI_LEAF(Space);
WEBUI_LEAF(Image);
}  // namespace kit

#undef WEBUI_CONTAINER
#undef WEBUI_LEAF

// Download payloads: exact bytes travel as Base64.
Json download_bytes(std::string_view bytes, std::string filename, std::string mime_type);
Json download_text(std::string_view text, std::string filename, std::string mime_type = "text/plain;charset=utf-8");

}  // namespace webui

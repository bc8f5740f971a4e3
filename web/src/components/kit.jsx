// The Mantine kit with the framework's properties: n_clicks on clickables, value / n_submit /
// n_blur on inputs (debounce: true reports the value on Enter or blur only), searchValue on
// selects, checked on switches, opened on modals.
import React, { useEffect, useRef, useState } from 'react';
import * as M from '@mantine/core';
import { DateTimePicker as MDateTimePicker, DatePickerInput as MDatePickerInput } from '@mantine/dates';
import { chain, isInternalHref, passProps, reactStyle } from '../render.jsx';

function base(props, extra, id, omit = []) {
  const p = passProps(props, omit);
  if (p.style) p.style = reactStyle(p.style);
  return { ...p, ...extra, id };
}

// Layout and display components: properties pass through.
function plain(C) {
  return function Plain({ props, id, extra }) {
    const { children, ...rest } = base(props, extra, id);
    return <C {...rest}>{children}</C>;
  };
}

function clickable(C, { link = false } = {}) {
  return function Clickable({ props, raw, id, setProps, extra, rt }) {
    const { children, ...rest } = base(props, extra, id);
    const onClick = (e) => {
      if (raw.disabled) return;
      if (link && isInternalHref(raw.href) && !raw.target && !e.metaKey && !e.ctrlKey && e.button === 0) {
        e.preventDefault();
        rt.navigate(raw.href);
      }
      if (id !== undefined) setProps({ n_clicks: (raw.n_clicks || 0) + 1 });
    };
    if (link || raw.href) rest.component = rest.component || 'a';
    return <C {...rest} onClick={chain(extra.onClick, onClick)}>{children}</C>;
  };
}

// A locally echoed value that follows the component's value prop when that changes.
function useLocal(value) {
  const [local, setLocal] = useState(value);
  const last = useRef(value);
  if (last.current !== value) {
    last.current = value;
    if (local !== value) setLocal(value);
  }
  return [local, setLocal];
}

function textInput(C, { number = false } = {}) {
  return function TextLike({ props, raw, id, setProps, extra }) {
    const rest = base(props, extra, id, ['value']);
    const [local, setLocal] = useLocal(raw.value ?? (number ? '' : ''));
    const commitOnly = raw.debounce === true;
    const debounceMs = typeof raw.debounce === 'number' ? raw.debounce : 0;
    const timer = useRef(0);
    const latest = useRef(local);
    latest.current = local;
    const report = (v) => {
      if (commitOnly) return;
      if (debounceMs > 0) {
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setProps({ value: v }), debounceMs);
      } else {
        setProps({ value: v });
      }
    };
    const onChange = number
      ? (v) => { setLocal(v); report(v); }
      : (e) => { const v = e.currentTarget.value; setLocal(v); report(v); };
    const onKeyDown = (e) => {
      if (e.key === 'Enter' && !(C === M.Textarea)) {
        const patch = { n_submit: (raw.n_submit || 0) + 1 };
        if (commitOnly || debounceMs) patch.value = latest.current;
        setProps(patch);
      }
    };
    const onBlur = () => {
      const patch = { n_blur: (raw.n_blur || 0) + 1 };
      if (commitOnly || debounceMs) patch.value = latest.current;
      setProps(patch);
    };
    return <C {...rest} value={local ?? ''} onChange={onChange} onKeyDown={chain(rest.onKeyDown, onKeyDown)} onBlur={chain(rest.onBlur, onBlur)} />;
  };
}

function asOptions(data) {
  if (!Array.isArray(data)) return [];
  return data.map((d) => (typeof d === 'object' && d !== null ? { ...d, value: String(d.value), label: String(d.label ?? d.value) } : { value: String(d), label: String(d) }));
}

function Select({ props, raw, id, setProps, extra }) {
  const rest = base(props, extra, id, ['value', 'data']);
  const data = asOptions(raw.data);
  const search = {};
  if (raw.searchable) {
    search.searchValue = raw.searchValue ?? undefined;
    search.onSearchChange = (s) => { if (s !== raw.searchValue) setProps({ searchValue: s }); };
    if (raw.searchValue === undefined) delete search.searchValue;
  }
  return <M.Select {...rest} {...search} data={data} value={raw.value ?? null} onChange={(v) => setProps({ value: v })} />;
}

// Chosen values stay chosen (and labelled) when server-side search replaces the options.
function MultiSelect({ props, raw, id, setProps, extra }) {
  const rest = base(props, extra, id, ['value', 'data']);
  const known = useRef(new Map());
  const data = asOptions(raw.data);
  for (const o of data) known.current.set(o.value, o);
  const value = Array.isArray(raw.value) ? raw.value.map(String) : [];
  const merged = data.slice();
  const have = new Set(data.map((o) => o.value));
  for (const v of value) if (!have.has(v)) merged.push(known.current.get(v) || { value: v, label: v });
  const [search, setSearch] = useLocal(raw.searchValue ?? '');
  return <M.MultiSelect {...rest} data={merged} value={value}
    searchValue={search}
    onSearchChange={(s) => { setSearch(s); if (s !== raw.searchValue) setProps({ searchValue: s }); }}
    filter={raw.filterLocally === false ? ({ options }) => options : undefined}
    onChange={(v) => setProps({ value: v })} />;
}

function DateTimePicker({ props, raw, id, setProps, extra }) {
  const rest = base(props, extra, id, ['value']);
  return <MDateTimePicker {...rest} value={raw.value || null} onChange={(v) => setProps({ value: v || null })} />;
}
function DatePickerInput({ props, raw, id, setProps, extra }) {
  const rest = base(props, extra, id, ['value']);
  return <MDatePickerInput {...rest} value={raw.value || null} onChange={(v) => setProps({ value: v || null })} />;
}

function checkable(C) {
  return function Checkable({ props, raw, id, setProps, extra }) {
    const rest = base(props, extra, id, ['checked']);
    // inside a CheckboxGroup the group owns the state
    if (raw.checked === undefined && raw.value !== undefined) return <C {...rest} />;
    return <C {...rest} checked={!!raw.checked} onChange={(e) => setProps({ checked: e.currentTarget.checked })} />;
  };
}

function group(C) {
  return function Group({ props, raw, id, setProps, extra }) {
    const { children, ...rest } = base(props, extra, id, ['value']);
    const value = C === M.Checkbox.Group ? (Array.isArray(raw.value) ? raw.value : []) : (raw.value ?? null);
    return <C {...rest} value={value} onChange={(v) => setProps({ value: v })}>{children}</C>;
  };
}

function slider(C) {
  return function SliderLike({ props, raw, id, setProps, extra }) {
    const rest = base(props, extra, id, ['value']);
    const [local, setLocal] = useLocal(raw.value ?? (C === M.RangeSlider ? [raw.min ?? 0, raw.max ?? 100] : raw.min ?? 0));
    const drag = raw.updatemode !== 'mouseup';
    return <C {...rest} value={local}
      onChange={(v) => { setLocal(v); if (drag) setProps({ value: v }); }}
      onChangeEnd={(v) => { if (!drag) setProps({ value: v }); }} />;
  };
}

function Tabs({ props, raw, id, setProps, extra }) {
  const { children, ...rest } = base(props, extra, id, ['value']);
  return <M.Tabs keepMounted {...rest} value={raw.value ?? null} onChange={(v) => setProps({ value: v })}>{children}</M.Tabs>;
}

function Modal({ props, raw, id, setProps, extra }) {
  const { children, ...rest } = base(props, extra, id, ['opened']);
  return <M.Modal keepMounted {...rest} opened={!!raw.opened} onClose={() => setProps({ opened: false })}>{children}</M.Modal>;
}

function Accordion({ props, raw, id, setProps, extra }) {
  const { children, ...rest } = base(props, extra, id, ['value']);
  if (raw.value === undefined) return <M.Accordion {...rest}>{children}</M.Accordion>;
  return <M.Accordion {...rest} value={raw.value} onChange={(v) => setProps({ value: v })}>{children}</M.Accordion>;
}

function Popover({ props, raw, id, setProps, extra }) {
  const { children, ...rest } = base(props, extra, id, ['opened']);
  if (raw.opened === undefined) return <M.Popover keepMounted {...rest}>{children}</M.Popover>;
  return <M.Popover keepMounted {...rest} opened={!!raw.opened} onChange={(o) => setProps({ opened: o })}>{children}</M.Popover>;
}

function Menu({ props, raw, id, setProps, extra }) {
  const { children, ...rest } = base(props, extra, id, ['opened']);
  return <M.Menu {...rest}>{children}</M.Menu>;
}

function MantineProvider({ props }) {
  const { children, theme } = props;
  return <M.MantineProvider theme={M.createTheme(theme || {})} forceColorScheme="light">{children}</M.MantineProvider>;
}

// Targets hand their ref and handlers to the child component.
function target(C) {
  return function Target({ props, extra }) {
    return <C {...passProps(props, ['children'])} {...extra}>{props.children}</C>;
  };
}

function Image({ props, id, extra }) {
  return <M.Image {...base(props, extra, id)} />;
}

export const kit = {
  MantineProvider,
  Button: clickable(M.Button),
  ActionIcon: clickable(M.ActionIcon),
  Anchor: clickable(M.Anchor, { link: true }),
  Menu,
  MenuTarget: target(M.Menu.Target),
  MenuDropdown: plain(M.Menu.Dropdown),
  MenuItem: clickable(M.Menu.Item),
  MenuLabel: plain(M.Menu.Label),
  MenuDivider: plain(M.Menu.Divider),
  Modal,
  Tabs,
  TabsList: plain(M.Tabs.List),
  TabsTab: plain(M.Tabs.Tab),
  TabsPanel: plain(M.Tabs.Panel),
  Accordion,
  AccordionItem: plain(M.Accordion.Item),
  AccordionControl: plain(M.Accordion.Control),
  AccordionPanel: plain(M.Accordion.Panel),
  Popover,
  PopoverTarget: target(M.Popover.Target),
  PopoverDropdown: plain(M.Popover.Dropdown),
  Tooltip: target(M.Tooltip),
  Badge: plain(M.Badge),
  Alert: plain(M.Alert),
  Text: plain(M.Text),
  Title: plain(M.Title),
  Group: plain(M.Group),
  Stack: plain(M.Stack),
  SimpleGrid: plain(M.SimpleGrid),
  Grid: plain(M.Grid),
  GridCol: plain(M.Grid.Col),
  Card: plain(M.Card),
  Paper: plain(M.Paper),
  Container: plain(M.Container),
  Center: plain(M.Center),
  ScrollArea: plain(M.ScrollArea),
  Code: plain(M.Code),
  Box: plain(M.Box),
  Flex: plain(M.Flex),
  CheckboxGroup: group(M.Checkbox.Group),
  RadioGroup: group(M.Radio.Group),
  TextInput: textInput(M.TextInput),
  PasswordInput: textInput(M.PasswordInput),
  NumberInput: textInput(M.NumberInput, { number: true }),
  Textarea: textInput(M.Textarea),
  Select,
  MultiSelect,
  DateTimePicker,
  DatePickerInput,
  Switch: checkable(M.Switch),
  Checkbox: checkable(M.Checkbox),
  Radio: plain(M.Radio),
  Slider: slider(M.Slider),
  RangeSlider: slider(M.RangeSlider),
  Loader: plain(M.Loader),
  Divider: plain(M.Divider),
  Space: plain(M.Space),
  Image,
};

// Plain HTML elements. Every element with an id counts clicks in n_clicks; links inside the app
// navigate without a reload. Event-handler and raw-HTML props from the server are dropped.
import React from 'react';
import { chain, isInternalHref, passProps, reactStyle } from '../render.jsx';

const TAGS = ['Div', 'Span', 'P', 'A', 'Button', 'Label', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'Ul', 'Ol', 'Li', 'Table',
  'Thead', 'Tbody', 'Tr', 'Th', 'Td', 'Pre', 'Code', 'Strong', 'Em', 'Small', 'Section', 'Header', 'Footer', 'Main',
  'Nav', 'Img', 'Hr', 'Br'];
const VOID = new Set(['img', 'hr', 'br']);

function cleanDomProps(props) {
  const out = {};
  for (const k of Object.keys(props)) {
    if (/^on[A-Z]/.test(k) || k === 'dangerouslySetInnerHTML') continue;
    out[k] = props[k];
  }
  return out;
}

function element(tag) {
  return function HtmlElement({ props, raw, id, setProps, extra, rt }) {
    const p = cleanDomProps(passProps(props));
    const { children, style, ...rest } = p;
    const onClick = (e) => {
      if (tag === 'a' && isInternalHref(raw.href) && !raw.target && !e.metaKey && !e.ctrlKey && !e.shiftKey && e.button === 0) {
        e.preventDefault();
        rt.navigate(raw.href);
      }
      if (id !== undefined) setProps({ n_clicks: (raw.n_clicks || 0) + 1, n_clicks_timestamp: Date.now() });
    };
    const all = { ...rest, ...extra, id, style: reactStyle(style), onClick: chain(extra.onClick, onClick) };
    return VOID.has(tag) ? React.createElement(tag, all) : React.createElement(tag, all, children);
  };
}

export const html = Object.fromEntries(TAGS.map((t) => [t, element(t.toLowerCase())]));

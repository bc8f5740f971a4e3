// Renders the component tree: one memoised Node per component, keyed by its id, so instances
// (focus, caret, drag, scroll) survive re-renders wherever ids repeat.
import React, { createContext, forwardRef, memo, useCallback, useContext, useSyncExternalStore } from 'react';
import { canonical } from './ids.js';
import { isNode, nodeBearing } from './store.js';

export const RuntimeContext = createContext(null);
const registry = { html: {}, core: {}, kit: {} };
export function registerComponents(ns, map) { Object.assign(registry[ns] || (registry[ns] = {}), map); }

function keyOf(node, i) {
  const id = node.props && node.props.id;
  return id !== undefined && id !== null ? 'id:' + canonical(id) : 'i:' + i;
}

export function renderValue(v, path) {
  if (isNode(v)) return <Node node={v} path={path} />;
  if (Array.isArray(v)) {
    return v.map((c, i) => {
      if (isNode(c)) return <Node key={keyOf(c, i)} node={c} path={path.concat([i])} />;
      if (typeof c === 'string' || typeof c === 'number') return <React.Fragment key={'t' + i}>{c}</React.Fragment>;
      if (Array.isArray(c)) return <React.Fragment key={'a' + i}>{renderValue(c, path.concat([i]))}</React.Fragment>;
      return null;
    });
  }
  if (typeof v === 'string' || typeof v === 'number') return v;
  return null;
}

// One failing component (bad props from a callback) must not take the page down with it.
class Boundary extends React.Component {
  constructor(props) { super(props); this.state = { error: null }; }
  static getDerivedStateFromError(error) { return { error }; }
  componentDidCatch(error) { console.error('webui: component ' + this.props.what + ' failed to render:', error); }
  componentDidUpdate(prev) { if (prev.node !== this.props.node && this.state.error) this.setState({ error: null }); }
  render() {
    if (this.state.error) return <span className="webui-unknown" id={this.props.domId}>Component error ({this.props.what})</span>;
    return this.props.children;
  }
}

const NodeInner = forwardRef(function NodeInner({ node, path, ...injected }, ref) {
  const rt = useContext(RuntimeContext);
  const pk = path.join('/');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const setProps = useCallback((partial) => rt.userChange(path, partial), [rt, pk]);
  const Comp = (registry[node.namespace] || {})[node.type];
  if (!Comp) return <span className="webui-unknown">Unknown component {node.namespace}.{node.type}</span>;
  const props = {};
  for (const k of Object.keys(node.props)) {
    const v = node.props[k];
    props[k] = nodeBearing(k, v) ? renderValue(v, path.concat(['props', k])) : v;
  }
  const extra = ref ? { ...injected, ref } : injected;
  const id = node.props.id !== undefined && node.props.id !== null ? canonical(node.props.id) : undefined;
  return (
    <Boundary node={node} what={node.namespace + '.' + node.type} domId={id}>
      <Comp props={props} raw={node.props} id={id} setProps={setProps} extra={extra} rt={rt} path={path} />
    </Boundary>
  );
});

function sameProps(a, b) {
  const ak = Object.keys(a);
  if (ak.length !== Object.keys(b).length) return false;
  for (const k of ak) {
    if (k === 'path') {
      if (a.path.join('/') !== b.path.join('/')) return false;
    } else if (a[k] !== b[k]) return false;
  }
  return true;
}

export const Node = memo(NodeInner, sameProps);

export function Root({ rt }) {
  useSyncExternalStore((l) => rt.store.subscribe(l), () => rt.store.version);
  return (
    <RuntimeContext.Provider value={rt}>
      <Node node={rt.store.root} path={[]} />
    </RuntimeContext.Provider>
  );
}

// Framework-only props that never reach DOM elements or Mantine components.
const FRAMEWORK = new Set(['n_clicks', 'n_submit', 'n_blur', 'persistence', 'persisted_props', '__w', 'debounce',
  'updatemode', 'setProps', 'searchValue', 'id']);
export function passProps(props, omit = []) {
  const out = {};
  for (const k of Object.keys(props)) {
    if (FRAMEWORK.has(k) || omit.includes(k)) continue;
    out[k] = props[k];
  }
  return out;
}

// Style objects accept kebab-case names; custom properties (--x) stay as they are.
export function reactStyle(style) {
  if (!style || typeof style !== 'object') return undefined;
  const out = {};
  for (const k of Object.keys(style)) {
    const name = k.startsWith('--') ? k : k.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    out[name] = style[k];
  }
  return out;
}

// Merge a parent-injected handler (Mantine targets) with ours.
export function chain(a, b) {
  if (!a) return b;
  if (!b) return a;
  return (...args) => { a(...args); b(...args); };
}

export function isInternalHref(href) {
  return typeof href === 'string' && href.startsWith('/') && !href.startsWith('//');
}

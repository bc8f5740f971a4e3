// The component tree as plain JSON, updated immutably along the changed path (React re-renders
// only that path), with an index from canonical id to path kept in layout order.
import { canonical } from './ids.js';

export function isNode(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v) && typeof v.type === 'string' &&
    typeof v.namespace === 'string' && v.props !== null && typeof v.props === 'object';
}

// Props whose values hold component nodes: children always; any other prop whose value is a node
// or a list starting with a node (label, title, leftSection, ...). Data props (rowData, figure)
// are never walked.
export function nodeBearing(name, value) {
  if (name === 'children') return true;
  if (isNode(value)) return true;
  return Array.isArray(value) && value.length > 0 && isNode(value[0]);
}

function walk(value, path, visit) {
  if (isNode(value)) {
    visit(value, path);
    const props = value.props;
    for (const name of Object.keys(props)) {
      const v = props[name];
      if (nodeBearing(name, v)) walk(v, path.concat(['props', name]), visit);
    }
  } else if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      if (isNode(value[i]) || Array.isArray(value[i])) walk(value[i], path.concat([i]), visit);
    }
  }
}

export function collectIds(value) {
  const ids = [];
  walk(value, [], (node) => {
    if (node.props.id !== undefined && node.props.id !== null) ids.push(node.props.id);
  });
  return ids;
}

// Visit every node of a subtree (used to apply kept values before insertion).
export function forEachNode(value, fn) {
  walk(value, [], (node, path) => fn(node, path));
}

function getAt(root, path) {
  let v = root;
  for (const k of path) v = v[k];
  return v;
}

function setAt(root, path, fn) {
  if (path.length === 0) return fn(root);
  const [k, ...rest] = path;
  const copy = Array.isArray(root) ? root.slice() : { ...root };
  copy[k] = setAt(root[k], rest, fn);
  return copy;
}

export class Store {
  constructor(layout) {
    this.root = layout;
    this.version = 0;
    this.listeners = new Set();
    this.reindex();
  }

  reindex() {
    this.index = new Map(); // canonical -> {id, path}
    this.order = []; // canonical ids in layout order
    walk(this.root, [], (node, path) => {
      const id = node.props.id;
      if (id === undefined || id === null || id === '') return;
      const c = canonical(id);
      if (!this.index.has(c)) this.order.push(c);
      this.index.set(c, { id, path });
    });
  }

  has(c) { return this.index.has(c); }
  nodeOf(c) {
    const e = this.index.get(c);
    return e ? getAt(this.root, e.path) : undefined;
  }
  nodeAt(path) { return getAt(this.root, path); }

  getProp(c, prop) {
    const node = this.nodeOf(c);
    if (!node) return undefined;
    if (prop === 'id') return node.props.id;
    const v = node.props[prop];
    return v === undefined ? null : v;
  }

  // Merge props into the node at path; returns whether structure (children, ids) may have changed.
  mergeAt(path, partial) {
    let structural = false;
    for (const k of Object.keys(partial)) if (k === 'id' || nodeBearing(k, partial[k])) structural = true;
    const old = getAt(this.root, path);
    const w = (old.props.__w || 0);
    this.root = setAt(this.root, path, (node) => ({ ...node, props: { ...node.props, ...partial } }));
    return { structural, w };
  }

  bump() {
    this.version++;
    for (const l of this.listeners) l(this.version);
  }
  subscribe(l) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
}

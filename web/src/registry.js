// Named browser functions (grid renderers, formatters, key handlers) and client-side callbacks.
// Functions are looked up by name; text from the server is never evaluated.
export const NO_UPDATE = Object.freeze({ __webui_no_update: true });
export class PreventUpdate extends Error {
  constructor() { super('prevent update'); this.name = 'PreventUpdate'; }
}

const fns = new Map();
export const functions = {
  register(name, fn) {
    if (typeof fn !== 'function') throw new TypeError('webui.functions.register needs a function');
    fns.set(name, fn);
  },
  get(name) {
    if (fns.has(name)) return fns.get(name);
    const w = typeof window !== 'undefined' ? window[name] : undefined;
    return typeof w === 'function' ? w : undefined;
  },
  all() { return Object.fromEntries(fns); },
};

const cs = new Map();
export const clientside = {
  register(namespace, name, fn) {
    if (typeof fn !== 'function') throw new TypeError('webui.clientside.register needs a function');
    cs.set(namespace + '.' + name, fn);
  },
  get(namespace, name) { return cs.get(namespace + '.' + name); },
};

// Replace {"function": "name"} references (at any depth of plain objects and lists) by the functions.
export function resolveFunctions(value) {
  if (Array.isArray(value)) return value.map(resolveFunctions);
  if (value && typeof value === 'object') {
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === 'function' && typeof value.function === 'string') {
      const f = functions.get(value.function);
      if (!f) console.error('webui: browser function not registered:', value.function);
      return f;
    }
    const out = {};
    for (const k of keys) out[k] = resolveFunctions(value[k]);
    return out;
  }
  return value;
}

// The callback runtime: applies property changes, decides which callbacks fire, keeps cascades
// glitch-free (a callback waits while anything upstream of it is pending or running), dispatches
// server and client-side callbacks, applies their answers, and drops stale answers.
import {
  canonical, matches, overlap, hasAll, hasMatch, matchValues, resolveMatch,
} from './ids.js';
import { Store, collectIds, forEachNode, nodeBearing } from './store.js';
import { clientside, NO_UPDATE, PreventUpdate } from './registry.js';

const PERSIST = 'webui:';

function storageFor(kind) {
  try {
    if (kind === 'local') return window.localStorage;
    if (kind === 'session') return window.sessionStorage;
  } catch (e) { /* storage blocked */ }
  return null;
}

function pathKey(p) { return p.join('/'); }

export class Runtime {
  constructor(config, layout, deps) {
    this.config = config;
    this.callbacks = deps.callbacks || [];
    this.pending = new Map(); // instance key -> {cb, match, triggers: Map, initial}
    this.inflight = new Map(); // instance key -> {seq, count, cb}
    this.lastInitialSig = new Map();
    this.errors = [];
    this.errorListeners = new Set();
    this.idleWaiters = [];
    this.scheduled = false;
    this.computeReach();
    this.applyKept(layout);
    this.applyLocation(layout);
    this.store = new Store(layout);
    window.addEventListener('popstate', () => this.locationChanged());
    this.syncTitle();
    this.componentsAdded(this.store.order.map((c) => this.store.index.get(c).id));
    this.schedule();
  }

  // ---- static graph ----
  computeReach() {
    const n = this.callbacks.length;
    const direct = this.callbacks.map(() => new Set());
    for (let a = 0; a < n; a++) {
      const outs = this.callbacks[a].outputs.concat(this.callbacks[a].running || []);
      for (let b = 0; b < n; b++) {
        if (a === b) continue;
        const ins = this.callbacks[b].inputs;
        if (outs.some((o) => ins.some((i) => i.property === o.property && overlap(o.id, i.id)))) direct[a].add(b);
      }
    }
    this.reach = direct.map((s, a) => {
      const seen = new Set();
      const stack = [...s];
      while (stack.length) {
        const x = stack.pop();
        if (seen.has(x)) continue;
        seen.add(x);
        for (const y of direct[x]) stack.push(y);
      }
      seen.delete(a);
      return seen;
    });
    this.cbIndex = new Map(this.callbacks.map((c, i) => [c.id, i]));
  }

  // ---- kept values (stores, persistence) and location, applied before insertion ----
  applyKept(subtree) {
    forEachNode(subtree, (node) => {
      const p = node.props;
      if (p.id === undefined || p.id === null) return;
      const c = canonical(p.id);
      if (node.namespace === 'core' && node.type === 'Store') {
        const st = storageFor(p.storage_type);
        if (!st) return;
        const raw = st.getItem(PERSIST + 'store:' + c);
        if (raw !== null) {
          try { node.props = { ...p, data: JSON.parse(raw) }; } catch (e) { /* ignore broken entry */ }
        }
        return;
      }
      const kind = p.persistence === true ? 'local' : p.persistence;
      const st = storageFor(kind);
      if (!st) return;
      const names = Array.isArray(p.persisted_props) ? p.persisted_props : ['value'];
      const patch = {};
      for (const name of names) {
        const raw = st.getItem(PERSIST + 'prop:' + c + ':' + name);
        if (raw !== null) {
          try { patch[name] = JSON.parse(raw); } catch (e) { /* ignore */ }
        }
      }
      if (Object.keys(patch).length) node.props = { ...node.props, ...patch };
    });
  }

  keep(node, changed) {
    const p = node.props;
    if (p.id === undefined || p.id === null) return;
    const c = canonical(p.id);
    try {
      if (node.namespace === 'core' && node.type === 'Store') {
        const st = storageFor(p.storage_type);
        if (st && 'data' in changed) st.setItem(PERSIST + 'store:' + c, JSON.stringify(changed.data ?? null));
        return;
      }
      const kind = p.persistence === true ? 'local' : p.persistence;
      const st = storageFor(kind);
      if (!st) return;
      const names = Array.isArray(p.persisted_props) ? p.persisted_props : ['value'];
      for (const name of names) {
        if (name in changed) st.setItem(PERSIST + 'prop:' + c + ':' + name, JSON.stringify(changed[name] ?? null));
      }
    } catch (e) {
      console.warn('webui: could not keep a value', e);
    }
  }

  applyLocation(subtree) {
    forEachNode(subtree, (node) => {
      if (node.namespace === 'core' && node.type === 'Location') {
        node.props = { ...node.props, ...this.locationProps() };
      }
    });
  }

  locationProps() {
    return { pathname: window.location.pathname, search: window.location.search, hash: window.location.hash };
  }

  syncTitle() {
    let p = window.location.pathname.replace(/\/+$/, '') || '/';
    const page = (this.config.pages || []).find((x) => x.path === p);
    document.title = page && page.title ? page.title : (this.config.title || document.title);
  }

  // Browser navigation (links, back/forward): every Location reports the new address.
  navigate(href, replace = false) {
    const url = new URL(href, window.location.href);
    if (url.origin !== window.location.origin) {
      window.location.assign(url.href);
      return;
    }
    if (url.pathname + url.search + url.hash !== window.location.pathname + window.location.search + window.location.hash) {
      if (replace) window.history.replaceState(null, '', url.href);
      else window.history.pushState(null, '', url.href);
    }
    this.locationChanged();
  }

  locationChanged() {
    this.syncTitle();
    const lp = this.locationProps();
    for (const c of this.store.order) {
      const node = this.store.nodeOf(c);
      if (node && node.namespace === 'core' && node.type === 'Location') {
        const changed = {};
        for (const k of Object.keys(lp)) if (node.props[k] !== lp[k]) changed[k] = lp[k];
        if (Object.keys(changed).length) this.setProps(c, changed, null);
      }
    }
  }

  // ---- property changes ----

  // A user (or component) change at a path.
  userChange(path, partial) {
    const node = this.store.nodeAt(path);
    if (!node) return;
    const id = node.props.id;
    if (id === undefined || id === null) {
      const { structural } = this.store.mergeAt(path, partial);
      if (structural) this.store.reindex();
      this.store.bump();
      return;
    }
    this.setProps(canonical(id), partial, null);
  }

  // Change without firing anything (a grid folding a transaction into rowData).
  silentChange(path, partial) {
    const node = this.store.nodeAt(path);
    if (!node) return;
    this.store.mergeAt(path, partial);
    this.keep(this.store.nodeAt(path), partial);
    this.store.bump();
  }

  // Apply props to one component and fire listeners (except `source`, the writing instance).
  // fromCallback marks writes that components may treat as commands (interval restart, download).
  setProps(c, partial, source, fromCallback = false) {
    const changes = this.applyOne(c, partial, fromCallback);
    if (!changes) return;
    this.store.bump();
    this.afterChanges(changes.changes, changes.added, source);
  }

  applyOne(c, partial, fromCallback) {
    const entry = this.store.index.get(c);
    if (!entry) {
      console.warn('webui: no component with id', c);
      return null;
    }
    let added = [];
    const patch = { ...partial };
    for (const k of Object.keys(patch)) {
      if (k !== 'id' && nodeBearing(k, patch[k])) {
        this.applyKept(patch[k]);
        this.applyLocation(patch[k]);
        added = added.concat(collectIds(patch[k]));
      }
    }
    if (fromCallback) patch.__w = (this.store.nodeAt(entry.path).props.__w || 0) + 1;
    const { structural } = this.store.mergeAt(entry.path, patch);
    if (structural) this.store.reindex();
    const node = this.store.nodeAt(entry.path);
    this.keep(node, partial);
    const id = node.props.id;
    // A new id is a change of the id property (its listeners fire), not a new component: treating it
    // as an insertion would re-run the writer's own initial call, forever.
    const changes = Object.keys(partial).map((property) => ({ id, property, value: partial[property] }));
    return { changes, added };
  }

  afterChanges(changes, added, source) {
    for (const ch of changes) this.trigger(ch, source);
    if (added.length) this.componentsAdded(added, source);
    this.schedule();
  }

  instanceKey(cb, match) {
    return match ? cb.id + '|' + canonical(match) : cb.id;
  }

  addPending(cb, match, trigger, initial) {
    const key = this.instanceKey(cb, match);
    let p = this.pending.get(key);
    if (!p) {
      p = { key, cb, match, triggers: new Map(), initial: false };
      this.pending.set(key, p);
    }
    if (trigger) p.triggers.set(canonical(trigger.id) + '.' + trigger.property, trigger);
    if (initial) p.initial = true;
  }

  trigger(change, source) {
    for (const cb of this.callbacks) {
      for (const dep of cb.inputs) {
        if (dep.property !== change.property || !matches(dep.id, change.id)) continue;
        const match = hasMatch(dep.id) ? matchValues(dep.id, change.id) : null;
        if (this.instanceKey(cb, match) === source) continue; // own writes never re-trigger
        this.addPending(cb, match, change, false);
      }
    }
  }

  // Components appeared: initial calls for callbacks whose inputs or outputs are among them. The
  // callback whose answer inserted them is not called again for its own insertion.
  componentsAdded(ids, source = null) {
    if (!ids.length) return;
    for (const cb of this.callbacks) {
      if (cb.prevent_initial_call) continue;
      const deps = cb.inputs.concat(cb.outputs);
      if (deps.some((d) => hasMatch(d.id))) {
        const seen = new Set();
        for (const id of ids) {
          for (const d of deps) {
            if (!hasMatch(d.id) || !matches(d.id, id)) continue;
            const m = matchValues(d.id, id);
            const k = canonical(m);
            if (!seen.has(k)) {
              seen.add(k);
              if (this.instanceKey(cb, m) !== source) this.addPending(cb, m, null, true);
            }
          }
        }
      } else if (cb.id !== source && ids.some((id) => deps.some((d) => matches(d.id, id)))) {
        this.addPending(cb, null, null, true);
      }
    }
  }

  // ---- scheduling ----
  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      this.run();
    });
  }

  resolve(dep, match, withValues) {
    const store = this.store;
    if (hasAll(dep.id) && !hasMatch(dep.id)) {
      const list = [];
      for (const c of store.order) {
        const e = store.index.get(c);
        if (matches(dep.id, e.id)) {
          const item = { id: e.id, property: dep.property };
          if (withValues) item.value = store.getProp(c, dep.property);
          list.push(item);
        }
      }
      return list;
    }
    let target = dep.id;
    if (hasMatch(dep.id)) {
      if (!match) return undefined;
      target = resolveMatch(dep.id, match);
      // MATCH together with ALL on other keys: every match in layout order
      if (hasAll(target)) {
        return this.resolve({ id: target, property: dep.property }, null, withValues);
      }
    }
    const c = canonical(target);
    if (!store.has(c)) return undefined;
    const item = { id: store.index.get(c).id, property: dep.property };
    if (withValues) item.value = store.getProp(c, dep.property);
    return item;
  }

  eligible(p) {
    const { cb, match } = p;
    for (const d of cb.inputs.concat(cb.outputs)) {
      if (hasAll(d.id) && !hasMatch(d.id)) continue;
      if (this.resolve(d, match, false) === undefined) return false;
    }
    return true;
  }

  blocked(p) {
    const me = this.cbIndex.get(p.cb.id);
    const check = (other) => {
      const o = this.cbIndex.get(other.cb.id);
      if (o === me) return false;
      return this.reach[o].has(me) && !this.reach[me].has(o);
    };
    for (const q of this.pending.values()) if (q !== p && check(q)) return true;
    for (const q of this.inflight.values()) if (q.count > 0 && check(q)) return true;
    return false;
  }

  run() {
    for (const [key, p] of this.pending) {
      if (!this.eligible(p)) this.pending.delete(key);
    }
    const ready = [];
    for (const p of this.pending.values()) if (!this.blocked(p)) ready.push(p);
    for (const p of ready) {
      this.pending.delete(p.key);
      this.dispatch(p);
    }
    this.checkIdle();
  }

  checkIdle() {
    let busy = this.pending.size > 0;
    for (const f of this.inflight.values()) if (f.count > 0) busy = true;
    document.documentElement.dataset.webuiBusy = busy ? '1' : '0';
    if (!busy && this.idleWaiters.length) {
      const w = this.idleWaiters;
      this.idleWaiters = [];
      for (const r of w) r();
    }
  }

  whenIdle() {
    return new Promise((resolve) => {
      this.idleWaiters.push(resolve);
      this.schedule();
    });
  }

  applyRunning(cb, key, which) {
    for (const r of cb.running || []) {
      const item = this.resolve(r, null, false);
      if (!item || Array.isArray(item)) continue;
      this.setProps(canonical(item.id), { [r.property]: r[which] }, key, true);
    }
  }

  async dispatch(p) {
    const { cb, match, key } = p;
    const triggered = [...p.triggers.values()];
    const inputs = cb.inputs.map((d) => this.resolve(d, match, true));
    const state = (cb.state || []).map((d) => this.resolve(d, match, true));
    const outputs = cb.outputs.map((d) => this.resolve(d, match, false));
    if (inputs.some((x) => x === undefined) || outputs.some((x) => x === undefined)) return;

    if (cb.skip_repeated_initial_call && triggered.length === 0) {
      const sig = JSON.stringify(inputs);
      if (this.lastInitialSig.get(key) === sig) return;
      this.lastInitialSig.set(key, sig);
    }

    let f = this.inflight.get(key);
    if (!f) {
      f = { cb, seq: 0, count: 0 };
      this.inflight.set(key, f);
    }
    const seq = ++f.seq;
    f.count++;
    if (f.count === 1) this.applyRunning(cb, key, 'on');

    let updates = null;
    try {
      if (cb.clientside) updates = await this.runClientside(cb, inputs, state, outputs, triggered, key);
      else updates = await this.post({ callback: cb.id, inputs, state, outputs, triggered });
      if (seq === f.seq && updates) this.applyUpdates(updates, key);
    } catch (e) {
      this.reportError(cb, e);
    } finally {
      f.count--;
      if (f.count === 0) this.applyRunning(cb, key, 'off');
      this.schedule();
    }
  }

  async post(payload) {
    // Plotly caches the decoded copy of a typed array spec under _inputArray on the figure itself; sent
    // back as a state it would turn into a JSON object of every element (a 16 MB map became 98 MB).
    let body = JSON.stringify(payload, (k, v) => (k === '_inputArray' ? undefined : v));
    const headers = { 'Content-Type': 'application/json' };
    // Big state payloads (whole row sets) travel compressed.
    if (body.length > (1 << 20) && typeof CompressionStream !== 'undefined') {
      const stream = new Blob([body]).stream().pipeThrough(new CompressionStream('gzip'));
      body = await new Response(stream).arrayBuffer();
      headers['Content-Encoding'] = 'gzip';
    }
    const res = await fetch('/_webui/update', { method: 'POST', headers, body, credentials: 'same-origin' });
    if (res.status === 204) return null;
    if (!res.ok) {
      let msg = 'HTTP ' + res.status;
      try { msg = (await res.json()).error || msg; } catch (e) { /* not JSON */ }
      throw new Error(msg);
    }
    const data = await res.json();
    return data.updates || [];
  }

  async runClientside(cb, inputs, state, outputs, triggered, key) {
    const fn = clientside.get(cb.clientside.namespace, cb.clientside.function);
    if (!fn) throw new Error('client-side function ' + cb.clientside.namespace + '.' + cb.clientside.function + ' is not registered');
    const valueOf = (x) => (Array.isArray(x) ? x.map((i) => i.value) : x.value);
    const ctx = {
      triggered,
      triggered_id: triggered.length ? triggered[0].id : null,
      outputs,
      NO_UPDATE,
      PreventUpdate,
      setProps: (id, props) => this.setProps(canonical(id), props, key, true),
    };
    let result;
    try {
      result = await fn(...inputs.map(valueOf), ...state.map(valueOf), ctx);
    } catch (e) {
      if (e instanceof PreventUpdate) return null;
      throw e;
    }
    if (result === NO_UPDATE || result === undefined) return null;
    const values = cb.outputs.length === 1 ? [result] : result;
    if (!Array.isArray(values) || values.length !== cb.outputs.length) throw new Error('wrong number of outputs');
    const updates = [];
    cb.outputs.forEach((d, i) => {
      const v = values[i];
      if (v === NO_UPDATE) return;
      const out = outputs[i];
      if (Array.isArray(out)) {
        out.forEach((o, k) => { if (v[k] !== NO_UPDATE) updates.push({ id: o.id, props: { [d.property]: v[k] } }); });
      } else {
        updates.push({ id: out.id, props: { [d.property]: v } });
      }
    });
    return updates;
  }

  // Containers first, then the rest resolved against the new subtrees.
  applyUpdates(updates, source) {
    const structural = (u) => Object.keys(u.props).some((k) => k === 'id' || nodeBearing(k, u.props[k]));
    const ordered = updates.filter(structural).concat(updates.filter((u) => !structural(u)));
    let changes = [];
    let added = [];
    for (const u of ordered) {
      const r = this.applyOne(canonical(u.id), u.props, true);
      if (!r) continue;
      changes = changes.concat(r.changes);
      added = added.concat(r.added);
    }
    this.store.bump();
    this.afterChanges(changes, added, source);
  }

  reportError(cb, e) {
    console.error('webui: callback ' + (cb.name || cb.id) + ' failed:', e);
    const entry = { name: cb.name || cb.id, message: String((e && e.message) || e), time: Date.now() };
    this.errors = this.errors.concat([entry]).slice(-5);
    for (const l of this.errorListeners) l(this.errors);
  }
}

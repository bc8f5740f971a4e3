// Component ids: strings, or pattern maps whose canonical text is JSON with sorted keys (the same
// text the server writes). Wildcards travel as ["ALL"] / ["MATCH"].
export function isWildcard(v) {
  return Array.isArray(v) && v.length === 1 && (v[0] === 'ALL' || v[0] === 'MATCH');
}
export const isAll = (v) => Array.isArray(v) && v[0] === 'ALL';
export const isMatch = (v) => Array.isArray(v) && v[0] === 'MATCH';

export function canonical(id) {
  if (typeof id === 'string') return id;
  if (id === null || id === undefined) return '';
  const keys = Object.keys(id).sort();
  return '{' + keys.map((k) => JSON.stringify(k) + ':' + JSON.stringify(id[k])).join(',') + '}';
}

export function hasWildcard(id) {
  return id !== null && typeof id === 'object' && Object.values(id).some(isWildcard);
}
export function hasMatch(id) {
  return id !== null && typeof id === 'object' && Object.values(id).some(isMatch);
}
export function hasAll(id) {
  return id !== null && typeof id === 'object' && Object.values(id).some(isAll);
}

// Does the declared (possibly wildcard) id match a concrete one?
export function matches(pattern, concrete) {
  if (typeof pattern === 'string') return pattern === concrete;
  if (typeof concrete !== 'object' || concrete === null) return false;
  const pk = Object.keys(pattern);
  if (pk.length !== Object.keys(concrete).length) return false;
  for (const k of pk) {
    if (!(k in concrete)) return false;
    if (isWildcard(pattern[k])) continue;
    if (pattern[k] !== concrete[k]) return false;
  }
  return true;
}

// Could two declared ids ever address the same component?
export function overlap(a, b) {
  if (typeof a === 'string' || typeof b === 'string') return a === b;
  const ak = Object.keys(a);
  if (ak.length !== Object.keys(b).length) return false;
  for (const k of ak) {
    if (!(k in b)) return false;
    if (isWildcard(a[k]) || isWildcard(b[k])) continue;
    if (a[k] !== b[k]) return false;
  }
  return true;
}

// The MATCH keys' values of a concrete id under a pattern ({key: value}), or null.
export function matchValues(pattern, concrete) {
  if (typeof pattern !== 'object' || !matches(pattern, concrete)) return null;
  const out = {};
  for (const k of Object.keys(pattern)) if (isMatch(pattern[k])) out[k] = concrete[k];
  return out;
}

// A pattern's MATCH keys filled from the instance's values.
export function resolveMatch(pattern, values) {
  if (typeof pattern !== 'object') return pattern;
  const out = {};
  for (const k of Object.keys(pattern)) out[k] = isMatch(pattern[k]) ? values[k] : pattern[k];
  return out;
}

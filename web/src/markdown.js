// Markdown in the browser: markdown-it (raw HTML off by default), TeX math with KaTeX (trust off),
// then DOMPurify with a link and image policy: links only http, https, mailto, relative and "#";
// images only from this origin or data:image/*.
import MarkdownIt from 'markdown-it';
import katex from 'katex';
import DOMPurify from 'dompurify';

function tex(src, display) {
  return katex.renderToString(src, { displayMode: display, throwOnError: false, trust: false, strict: 'ignore', output: 'htmlAndMathml' });
}

// $…$ inline and $$…$$ inline-display.
function mathInline(state, silent) {
  const s = state.src;
  let pos = state.pos;
  if (s[pos] !== '$') return false;
  const display = s[pos + 1] === '$';
  const open = display ? 2 : 1;
  const start = pos + open;
  let end = start;
  while (true) {
    end = s.indexOf(display ? '$$' : '$', end);
    if (end < 0) return false;
    if (s[end - 1] === '\\') { end += 1; continue; }
    break;
  }
  const content = s.slice(start, end);
  if (!content.trim()) return false;
  if (!display && (/^\s/.test(content) || /\s$/.test(content))) return false;
  if (!display && /\d/.test(s[end + 1] || '')) return false; // "$5 and $6" is money
  if (!silent) {
    const t = state.push(display ? 'math_display_inline' : 'math_inline', 'math', 0);
    t.content = content;
  }
  state.pos = end + open;
  return true;
}

// $$ on its own lines.
function mathBlock(state, startLine, endLine, silent) {
  let pos = state.bMarks[startLine] + state.tShift[startLine];
  let max = state.eMarks[startLine];
  if (state.src.slice(pos, pos + 2) !== '$$') return false;
  let first = state.src.slice(pos + 2, max);
  let content = '';
  let line = startLine;
  if (first.trim().endsWith('$$') && first.trim().length >= 2) {
    content = first.trim().slice(0, -2);
  } else {
    const lines = [first];
    let found = false;
    for (line = startLine + 1; line < endLine; line++) {
      pos = state.bMarks[line] + state.tShift[line];
      max = state.eMarks[line];
      const text = state.src.slice(pos, max);
      if (text.trim().endsWith('$$')) {
        lines.push(text.trim().slice(0, -2));
        found = true;
        break;
      }
      lines.push(text);
    }
    if (!found) return false;
    content = lines.join('\n');
  }
  if (silent) return true;
  state.line = line + 1;
  const t = state.push('math_block', 'math', 0);
  t.block = true;
  t.content = content;
  t.map = [startLine, state.line];
  return true;
}

const engines = new Map();
function engine(allowHtml, withTex) {
  const key = `${allowHtml}|${withTex}`;
  if (engines.has(key)) return engines.get(key);
  const md = new MarkdownIt({ html: allowHtml, linkify: true, breaks: false });
  if (withTex) {
    md.inline.ruler.after('escape', 'math_inline', mathInline);
    md.block.ruler.after('blockquote', 'math_block', mathBlock, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });
    md.renderer.rules.math_inline = (tokens, i) => tex(tokens[i].content, false);
    md.renderer.rules.math_display_inline = (tokens, i) => tex(tokens[i].content, true);
    md.renderer.rules.math_block = (tokens, i) => '<div class="webui-math">' + tex(tokens[i].content, true) + '</div>\n';
  }
  engines.set(key, md);
  return md;
}

export function safeHref(href) {
  const h = String(href || '').trim();
  if (!h) return false;
  if (h.startsWith('#')) return true;
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(h);
  if (!scheme) return !h.startsWith('//'); // relative; protocol-relative would leave the origin
  return ['http', 'https', 'mailto'].includes(scheme[1].toLowerCase());
}

export function safeImage(src) {
  const s = String(src || '').trim();
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(s)) return true;
  if (/^[a-z][a-z0-9+.-]*:/i.test(s) || s.startsWith('//')) {
    try { return new URL(s, window.location.href).origin === window.location.origin; } catch (e) { return false; }
  }
  return s.length > 0; // relative: same origin
}

let hooked = false;
let currentTarget = null;
function installHooks() {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') {
      if (node.hasAttribute('href') && !safeHref(node.getAttribute('href'))) node.removeAttribute('href');
      if (currentTarget && node.hasAttribute('href') && !node.getAttribute('href').startsWith('#')) {
        node.setAttribute('target', currentTarget);
        node.setAttribute('rel', 'noopener noreferrer');
      } else {
        node.removeAttribute('target');
      }
    }
    if (node.tagName === 'IMG') {
      if (!safeImage(node.getAttribute('src'))) node.remove();
      node.removeAttribute && node.removeAttribute('srcset');
    }
    for (const attr of ['xlink:href', 'action', 'formaction']) if (node.hasAttribute && node.hasAttribute(attr)) node.removeAttribute(attr);
  });
}

export function renderMarkdown(text, { allowHtml = false, linkTarget = null, tex: withTex = true } = {}) {
  installHooks();
  const html = engine(allowHtml, withTex).render(text);
  currentTarget = linkTarget || null;
  try {
    return DOMPurify.sanitize(html, {
      USE_PROFILES: { html: true, mathMl: true, svg: true },
      ADD_ATTR: ['target'],
      FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
    });
  } finally {
    currentTarget = null;
  }
}

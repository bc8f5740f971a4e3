// Framework components: location, store, interval, download, upload, markdown, graph, grid, link.
import React, { useEffect, useMemo, useRef, useState } from 'react';
import { chain, isInternalHref, passProps, reactStyle } from '../render.jsx';
import { renderMarkdown } from '../markdown.js';
import { Grid } from './grid.jsx';

function Location({ raw, rt }) {
  useEffect(() => {
    const want = raw.pathname;
    if (typeof want !== 'string' || !want) return;
    const search = typeof raw.search === 'string' ? raw.search : '';
    if (raw.refresh) {
      if (want !== window.location.pathname) window.location.assign(want + search);
      return;
    }
    if (want !== window.location.pathname) rt.navigate(want + (search && search !== window.location.search ? search : ''));
  }, [raw.pathname, raw.__w]);
  return null;
}

function Store() { return null; }

function Interval({ raw, setProps }) {
  const count = useRef(raw.n_intervals || 0);
  count.current = raw.n_intervals || 0;
  useEffect(() => {
    if (raw.disabled) return undefined;
    const max = typeof raw.max_intervals === 'number' ? raw.max_intervals : -1;
    const ms = Math.max(10, Number(raw.interval) || 1000);
    const t = setInterval(() => {
      if (max >= 0 && count.current >= max) return;
      count.current += 1;
      setProps({ n_intervals: count.current });
    }, ms);
    return () => clearInterval(t);
    // a callback's write of disabled or interval (even an equal value) restarts the period
  }, [raw.disabled, raw.interval, raw.max_intervals, raw.__w]);
  return null;
}

function base64ToBytes(b64) {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function Download({ raw }) {
  const done = useRef(raw.__w);
  useEffect(() => {
    if (done.current === raw.__w) return;
    done.current = raw.__w;
    const d = raw.data;
    if (!d || typeof d !== 'object' || d.content === undefined) return;
    const bytes = d.base64 ? base64ToBytes(d.content) : new TextEncoder().encode(String(d.content));
    const blob = new Blob([bytes], { type: d.type || 'application/octet-stream' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = d.filename || 'download';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 30000);
  }, [raw.__w]);
  return null;
}

function Upload({ props, raw, id, setProps }) {
  const input = useRef(null);
  const onFiles = (files) => {
    const list = Array.from(files || []);
    if (!list.length) return;
    const read = (f) => new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(r.result);
      r.onerror = () => reject(r.error);
      r.readAsDataURL(f);
    });
    Promise.all(list.map(read)).then((urls) => {
      if (raw.multiple) {
        setProps({ contents: urls, filename: list.map((f) => f.name), last_modified: list.map((f) => f.lastModified) });
      } else {
        setProps({ contents: urls[0], filename: list[0].name, last_modified: list[0].lastModified });
      }
    });
  };
  return (
    <div id={id} className={props.className} style={reactStyle(props.style)}
      onClick={() => !raw.disabled && input.current && input.current.click()}>
      <input ref={input} type="file" hidden accept={raw.accept} multiple={!!raw.multiple}
        onChange={(e) => { onFiles(e.target.files); e.target.value = ''; }} />
      {props.children}
    </div>
  );
}

function Markdown({ raw, id, props }) {
  const html = useMemo(() => renderMarkdown(String(raw.children ?? ''), {
    allowHtml: !!raw.allow_html, linkTarget: raw.link_target, tex: raw.tex !== false,
  }), [raw.children, raw.allow_html, raw.link_target, raw.tex]);
  return <div id={id} className={['webui-markdown', props.className].filter(Boolean).join(' ')}
    style={reactStyle(props.style)} dangerouslySetInnerHTML={{ __html: html }} />;
}

// Plotly event data without the circular references (full traces, axes).
function cleanPoints(ev) {
  if (!ev) return null;
  const out = {};
  if (ev.points) {
    out.points = ev.points.map((p) => {
      const q = {};
      for (const k of ['curveNumber', 'pointNumber', 'pointIndex', 'pointNumbers', 'x', 'y', 'z', 'customdata', 'text',
        'hovertext', 'lat', 'lon', 'location', 'label', 'value', 'binNumber']) {
        if (p[k] !== undefined) q[k] = p[k];
      }
      if (p.bbox) q.bbox = p.bbox;
      return q;
    });
  }
  if (ev.range) out.range = ev.range;
  if (ev.lassoPoints) out.lassoPoints = ev.lassoPoints;
  return out;
}

function Graph({ raw, id, props, setProps, extra }) {
  const div = useRef(null);
  const ready = useRef(false);
  useEffect(() => {
    const el = div.current;
    const Plotly = window.Plotly;
    if (!el || !Plotly) return;
    const fig = raw.figure || {};
    const config = { responsive: true, ...(raw.config || {}) };
    Plotly.react(el, fig.data || [], { ...(fig.layout || {}) }, config).then(() => {
      if (ready.current) return;
      ready.current = true;
      el.on('plotly_relayout', (d) => {
        const keys = Object.keys(d || {});
        if (!keys.length || keys.every((k) => k === 'autosize' || k === 'width' || k === 'height')) return;
        setProps({ relayoutData: d });
      });
      el.on('plotly_selected', (d) => setProps({ selectedData: d ? cleanPoints(d) : null }));
      el.on('plotly_deselect', () => setProps({ selectedData: null }));
      el.on('plotly_hover', (d) => setProps({ hoverData: cleanPoints(d) }));
      el.on('plotly_click', (d) => setProps({ clickData: cleanPoints(d) }));
    }).catch((e) => console.error('webui: graph ' + (id || '') + ' could not be drawn:', e));
  }, [raw.figure, raw.config]);
  useEffect(() => {
    const el = div.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    let frame = 0;
    const ro = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (el.offsetWidth > 0 && el.offsetHeight > 0 && window.Plotly && el._fullLayout) window.Plotly.Plots.resize(el);
      });
    });
    ro.observe(el);
    return () => { ro.disconnect(); cancelAnimationFrame(frame); };
  }, []);
  useEffect(() => () => { if (div.current && window.Plotly) window.Plotly.purge(div.current); }, []);
  return <div id={id} ref={div} className={props.className} style={{ width: '100%', minHeight: 40, ...reactStyle(props.style) }} {...extra} />;
}

function Link({ props, raw, id, rt, setProps, extra }) {
  const onClick = (e) => {
    if (isInternalHref(raw.href) && !raw.target && !e.metaKey && !e.ctrlKey && e.button === 0) {
      e.preventDefault();
      rt.navigate(raw.href);
    }
    if (id !== undefined) setProps({ n_clicks: (raw.n_clicks || 0) + 1 });
  };
  const rest = passProps(props, ['children', 'style', 'href']);
  return <a {...rest} {...extra} id={id} href={raw.href} style={reactStyle(props.style)} onClick={chain(extra.onClick, onClick)}>{props.children}</a>;
}

export const core = { Location, Store, Interval, Download, Upload, Markdown, Graph, Grid, Link };

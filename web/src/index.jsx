// Entry point: reads the page's config island, fetches layout and callback graph, renders.
import '@mantine/core/styles.css';
import '@mantine/dates/styles.css';
import 'ag-grid-community/styles/ag-grid.css';
import 'ag-grid-community/styles/ag-theme-alpine.css';
import 'katex/dist/katex.min.css';
import './webui.css';
import React, { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { MantineProvider, createTheme } from '@mantine/core';
import { Runtime } from './runtime.js';
import { Root, registerComponents } from './render.jsx';
import { html } from './components/html.jsx';
import { core } from './components/core.jsx';
import { kit } from './components/kit.jsx';
import { functions, clientside, NO_UPDATE, PreventUpdate } from './registry.js';
import { canonical } from './ids.js';
import { renderMarkdown } from './markdown.js';

registerComponents('html', html);
registerComponents('core', core);
registerComponents('kit', kit);

// React is exposed so that asset scripts can write grid cell renderers as function components.
const api = { functions, clientside, NO_UPDATE, PreventUpdate, canonical, renderMarkdown, React, runtime: null };
window.webui = api;
api.whenIdle = () => (api.runtime ? api.runtime.whenIdle() : new Promise((r) => setTimeout(r, 50)).then(() => api.whenIdle()));

function ErrorNotice({ rt }) {
  const [errors, setErrors] = useState([]);
  useEffect(() => {
    const l = (e) => setErrors(e);
    rt.errorListeners.add(l);
    return () => rt.errorListeners.delete(l);
  }, [rt]);
  useEffect(() => {
    if (!errors.length) return undefined;
    const t = setTimeout(() => setErrors([]), 8000);
    return () => clearTimeout(t);
  }, [errors]);
  if (!errors.length) return null;
  const last = errors[errors.length - 1];
  return (
    <div id="webui-errors" className="webui-errors" role="status" onClick={() => setErrors([])}>
      {rt.config.debug ? `${last.name}: ${last.message}` : 'Something went wrong while updating the page.'}
    </div>
  );
}

async function boot() {
  const el = document.getElementById('webui-config');
  const config = el ? JSON.parse(el.textContent) : {};
  const get = (u) => fetch(u, { credentials: 'same-origin' }).then((r) => {
    if (!r.ok) throw new Error(u + ': HTTP ' + r.status);
    return r.json();
  });
  const [layout, deps] = await Promise.all([get('/_webui/layout'), get('/_webui/dependencies')]);
  const rt = new Runtime(config, layout, deps);
  api.runtime = rt;
  const theme = createTheme(config.theme || {});
  createRoot(document.getElementById('webui-root')).render(
    <MantineProvider theme={theme} forceColorScheme="light">
      <Root rt={rt} />
      <ErrorNotice rt={rt} />
    </MantineProvider>,
  );
}

function start() {
  boot().catch((e) => {
    console.error('webui: start failed', e);
    const root = document.getElementById('webui-root');
    if (root) root.textContent = 'The application could not start: ' + e.message;
  });
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();

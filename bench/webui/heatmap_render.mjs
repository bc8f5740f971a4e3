// 2000 x 2000 heatmap figure sent as a Plotly typed array vs JSON number lists: answer bytes
// (raw and gzip on the wire), server time, browser JSON parse and Plotly render time.
// Usage: node bench/webui/heatmap_render.mjs BUILD_DIR [n=2000] [rounds=3]
import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const require = createRequire(join(root, 'tests', 'e2e', 'package.json'));
const { chromium } = require('playwright-core');
const buildDir = process.argv[2] || join(root, 'build', 'main');
const n = Number(process.argv[3] || 2000);
const rounds = Number(process.argv[4] || 3);

const child = spawn(join(buildDir, 'tests', 'webui', 'webui_test_app'), ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const port = await new Promise((resolve) => child.stdout.on('data', (d) => { const m = /listening on (\d+)/.exec(String(d)); if (m) resolve(Number(m[1])); }));
const url = `http://127.0.0.1:${port}`;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--enable-unsafe-swiftshader'] });
try {
  const page = await browser.newPage();
  await page.goto(url + '/plots');
  await page.waitForFunction(() => window.webui && window.webui.runtime);
  const deps = await page.evaluate(() => fetch('/_webui/dependencies').then((r) => r.json()));
  const cb = deps.callbacks.find((c) => c.name === 'bench_heatmap').id;
  const results = {};
  for (const kind of ['typed', 'json']) {
    const runs = [];
    for (let r = 0; r < rounds; r++) {
      runs.push(await page.evaluate(async ({ cb, kind, n }) => {
        const body = JSON.stringify({ callback: cb, inputs: [{ id: 'hm-kind', property: 'data', value: { kind, n } }], state: [],
          outputs: [{ id: 'hm-graph', property: 'figure' }], triggered: [] });
        const t0 = performance.now();
        const res = await fetch('/_webui/update', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
        const timing = res.headers.get('Server-Timing') || '';
        const text = await res.text();
        const t1 = performance.now();
        const entry = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/_webui/update')).pop();
        const fig = JSON.parse(text).updates[0].props.figure;
        const t2 = performance.now();
        const div = document.createElement('div');
        document.body.appendChild(div);
        await window.Plotly.newPlot(div, fig.data, fig.layout);
        const t3 = performance.now();
        window.Plotly.purge(div);
        div.remove();
        const dur = (name) => Number((new RegExp(name + ';dur=([0-9.]+)').exec(timing) || [0, 0])[1]);
        return { server_ms: dur('callback') + dur('encode') + dur('gzip'), callback_ms: dur('callback'), encode_ms: dur('encode'), gzip_ms: dur('gzip'), bytes: text.length, wire: entry ? entry.encodedBodySize : 0, fetch_ms: t1 - t0, parse_ms: t2 - t1, render_ms: t3 - t2 };
      }, { cb, kind, n }));
    }
    const med = (k) => runs.map((x) => x[k]).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
    results[kind] = { server_ms: med('server_ms'), callback_ms: med('callback_ms'), encode_ms: med('encode_ms'), gzip_ms: med('gzip_ms'), bytes: med('bytes'), wire_bytes: med('wire'), fetch_ms: med('fetch_ms'), parse_ms: med('parse_ms'), render_ms: med('render_ms') };
  }
  console.log(`heatmap ${n} x ${n}, median of ${rounds}`);
  for (const [k, v] of Object.entries(results)) {
    console.log(`${k.padEnd(6)} answer ${(v.bytes / 1e6).toFixed(1)} MB (wire ${(v.wire_bytes / 1e6).toFixed(1)} MB)  server ${v.server_ms.toFixed(0)} ms (callback ${v.callback_ms.toFixed(0)}, JSON ${v.encode_ms.toFixed(0)}, gzip ${v.gzip_ms.toFixed(0)})  request total ${v.fetch_ms.toFixed(0)} ms  JSON.parse ${v.parse_ms.toFixed(0)} ms  Plotly.newPlot ${v.render_ms.toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  child.kill('SIGTERM');
}

// The scanner dashboard as a lab user meets it: sign in, filter and page the sample tree, pick a
// template, see the PL image and the PLQY map (the selection stores are seeded here until the points
// grid fills them), switch tabs, change the colour scale and the opacity, zoom, save a map to the
// report inbox, collapse the sidebar and drag the splitter.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { artifacts, buildDir, byId, idle, launchBrowser, newPage, shot } from '../lib/harness.mjs';
import { signIn, startDemoLabShell } from '../shell/shell_server.mjs';

let server;
let browser;
before(async () => {
  server = await startDemoLabShell('halvex-e2e-dash-', { username: 'lena', password: 'lena-pw' });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const sql = (statement) => server.sql(statement);
const text = (page, id) => page.locator(byId(id)).innerText();


// The figure the graph component holds, as Plotly has it.
const figure = (page, id) =>
  page.evaluate((domId) => {
    const el = document.getElementById(domId);
    const gd = el && (el.classList.contains('js-plotly-plot') ? el : el.querySelector('.js-plotly-plot'));
    if (!gd || !gd.data) return null;
    return {
      types: gd.data.map((t) => t.type),
      colorscale: gd.data.filter((t) => t.type === 'heatmap').map((t) => t.colorscale)[0] ?? null,
      opacity: gd.data.filter((t) => t.type === 'heatmap').map((t) => t.opacity)[0] ?? null,
      images: (gd.layout.images || []).map((i) => i.source),
      annotation: (gd.layout.annotations || []).map((a) => a.text)[0] ?? null,
      xrange: gd.layout.xaxis && gd.layout.xaxis.range ? gd.layout.xaxis.range.slice() : null,
      uirevision: gd.layout.uirevision ?? null,
    };
  }, id);

const setStore = (page, id, data) =>
  page.evaluate(([sid, d]) => window.webui.runtime.setProps(window.webui.canonical(sid), { data: d }, null), [id, data]);

test('dashboard: tree, template, maps, options, zoom, save, sidebar and splitter', async () => {
  const page = await newPage(browser);
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(server.url + '/scanner/dashboard');
  await idle(page);
  assert.match(await text(page, 'app-pages'), /Sign in required/);

  await signIn(page, 'lena', 'lena-pw');
  await page.locator(byId('samples-tree')).waitFor();
  const total = Number(
    sql('SELECT COUNT(DISTINCT s.sample_id) FROM Samples s JOIN Measurements m ON m.sample_id = s.sample_id ' +
        'JOIN Templates t ON t.measurement_id = m.measurement_id'),
  );
  const pages = Math.ceil(total / 20);
  assert.equal(await text(page, 'db-page-status'), `Samples 1-20 of ${total} (page 1/${pages})`);
  assert.ok(await page.locator(byId('db-page-prev')).isDisabled());
  await shot(page, 'dashboard-01-signed-in');

  // Page forward and back.
  await page.locator(byId('db-page-next')).click();
  await idle(page);
  assert.equal(await text(page, 'db-page-status'), `Samples 21-${Math.min(40, total)} of ${total} (page 2/${pages})`);
  await shot(page, 'dashboard-02-page-2');

  // A filter returns to the first page and narrows the tree.
  const sampleName = sql(
    'SELECT s.name FROM Samples s JOIN Measurements m ON m.sample_id = s.sample_id JOIN Templates t ' +
      'ON t.measurement_id = m.measurement_id JOIN Pl_Images i ON i.measurement_id = m.measurement_id ' +
      'JOIN Measurement_Points mp ON mp.template_id = t.template_id JOIN Spectra sp ON sp.point_id = mp.point_id ' +
      'GROUP BY s.sample_id ORDER BY COUNT(*) DESC LIMIT 1',
  );
  await page.locator(byId('db-sample')).fill(sampleName);
  await idle(page);
  assert.match(await text(page, 'db-page-status'), /^Samples 1-\d+ of \d+ \(page 1\/1\)$/);
  await page.locator('.sidebar-samples-accordion .mantine-Accordion-control', { hasText: sampleName }).first().click();
  await idle(page);
  await shot(page, 'dashboard-03-filtered');

  // Pick the template with the most points of that sample.
  const tpl = sql(
    `SELECT t.template_id || '|' || t.template_name FROM Templates t JOIN Measurements m ON m.measurement_id = t.measurement_id ` +
      `JOIN Samples s ON s.sample_id = m.sample_id JOIN Measurement_Points mp ON mp.template_id = t.template_id ` +
      `JOIN Pl_Images i ON i.measurement_id = m.measurement_id WHERE s.name = '${sampleName.replace(/'/g, "''")}' ` +
      `GROUP BY t.template_id ORDER BY COUNT(*) DESC LIMIT 1`,
  );
  const [templateId, templateName] = tpl.split('|');
  await page.locator('.sidebar-template-radio', { hasText: templateName }).first().locator('input').check();
  await idle(page);
  let plqy = await figure(page, 'pl-plqy-graph');
  assert.equal(plqy.annotation, 'No selected points (check spectra in tables).');
  assert.equal(await page.locator('.sidebar-template-radio input:checked').count(), 1, 'exactly one radio checked');

  // Seed the selection stores (the points grid fills them once it lands): every single spectrum of
  // every point of the template.
  const points = sql(`SELECT point_id FROM Measurement_Points WHERE template_id = ${templateId}`).split('\n');
  const store = Object.fromEntries(points.map((p) => [p, { mode: 'all', except: [] }]));
  await setStore(page, 'single-store', store);
  await idle(page);
  plqy = await figure(page, 'pl-plqy-graph');
  assert.deepEqual(plqy.types.sort(), ['heatmap', 'scatter']);
  const mid = sql(`SELECT measurement_id FROM Templates WHERE template_id = ${templateId}`);
  assert.deepEqual(plqy.images, [`/image/${mid}`]);
  assert.equal(plqy.uirevision, 'plqy');
  const single = await figure(page, 'single-spectra-graph');
  assert.ok(single.types.length > 0 && single.types.every((t) => t === 'scatter'), 'spectra drawn');
  await shot(page, 'dashboard-04-plqy-map');

  // The PL image itself loads from the image route.
  const img = await page.request.get(server.url + `/image/${mid}`);
  assert.equal(img.status(), 200);

  // Peak tab: its map is drawn on opening; the label follows.
  await page.locator('.dash-plot-tablist button', { hasText: 'Peak' }).click();
  await idle(page);
  assert.equal(await text(page, 'opacity-label'), 'Peak opacity');
  const peak = await figure(page, 'pl-peak-graph');
  assert.ok(peak.types.includes('heatmap'));
  await shot(page, 'dashboard-05-peak-tab');
  await page.locator('.dash-plot-tablist button', { hasText: 'PLQY' }).click();
  await idle(page);

  // Colour scale and reverse through the settings pop-over; opacity through the slider.
  await page.locator(byId('heatmap-settings-btn')).click();
  await page.locator(byId('heatmap-colorscale')).click();
  await page.getByRole('option', { name: 'Viridis' }).click();
  await idle(page);
  plqy = await figure(page, 'pl-plqy-graph');
  const viridis = JSON.stringify(plqy.colorscale);
  assert.ok(/viridis/i.test(viridis) || Array.isArray(plqy.colorscale), `colour scale ${viridis}`);
  await shot(page, 'dashboard-06-viridis');
  await page.keyboard.press('Escape');
  const slider = page.locator(`${byId('plqy2-opacity')} [role="slider"]`);
  await slider.focus();
  for (let i = 0; i < 6; i++) await slider.press('ArrowRight');
  await page.mouse.click(5, 5);
  await idle(page);
  plqy = await figure(page, 'pl-plqy-graph');
  assert.ok(Math.abs(plqy.opacity - 0.75) < 1e-9, `opacity ${plqy.opacity}`);
  await shot(page, 'dashboard-07-opacity');

  // Zoom by dragging a box on the map: the view is kept by uirevision when the map is redrawn.
  const box = await page.locator(`${byId('pl-plqy-graph')} .nsewdrag`).first().boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.3);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.6, { steps: 8 });
  await page.mouse.up();
  await idle(page);
  const zoomed = (await figure(page, 'pl-plqy-graph')).xrange;
  await page.locator(byId('heatmap-settings-btn')).click();
  await page.locator(byId('heatmap-reverse')).check();
  await idle(page);
  assert.ok(await page.locator(byId('heatmap-reverse')).isChecked());
  await page.keyboard.press('Escape');
  const after = await figure(page, 'pl-plqy-graph');
  assert.deepEqual(after.xrange, zoomed, 'zoom survives a redraw');
  await shot(page, 'dashboard-08-zoomed');

  // Save the zoomed PLQY map to the report inbox. The click uploads that map's figure only, not the
  // figures (rasters of megabytes) of all seven graphs.
  const figureSizes = await page.evaluate((ids) => {
    const rt = window.webui.runtime;
    const size = (id) => JSON.stringify(rt.store.getProp(id, 'figure') ?? null, (k, v) => (k === '_inputArray' ? undefined : v)).length;
    return Object.fromEntries(ids.map((id) => [id, size(id)]));
  }, ['pl-image-graph', 'pl-plqy-graph', 'pl-peak-graph', 'pl-qfls-graph', 'pl-nid-graph',
      'single-spectra-graph', 'sweep-spectra-graph']);
  const allFigures = Object.values(figureSizes).reduce((a, b) => a + b, 0);
  const saveBodies = [];
  const onRequest = (req) => {
    if (!req.url().endsWith('/_webui/update') || req.method() !== 'POST') return;
    const wire = req.postDataBuffer() ?? Buffer.alloc(0);
    const raw = req.headers()['content-encoding'] === 'gzip' ? gunzipSync(wire) : wire;
    if (raw.includes('dash-save-inbox')) saveBodies.push({ wire: wire.length, raw: raw.length });
  };
  page.on('request', onRequest);
  await page.locator(byId({ type: 'dash-save-inbox', graph: 'pl-plqy-graph' })).click();
  await page.locator(byId('dash-toast')).getByText(/Saved: Dashboard PLQY map|Save failed/).waitFor({ timeout: 60000 });
  page.off('request', onRequest);
  console.log(`save request: ${JSON.stringify(saveBodies)} bytes; figures: ${JSON.stringify(figureSizes)}, all ${allFigures}`);
  assert.equal(saveBodies.length, 1, 'one save request per click');
  assert.ok(figureSizes['pl-plqy-graph'] > 100000, 'the PLQY map carries its raster');
  assert.ok(saveBodies[0].raw < figureSizes['pl-plqy-graph'] + 64 * 1024,
    `the save request (${saveBodies[0].raw} bytes) carries the PLQY map only`);
  assert.ok(saveBodies[0].raw < allFigures / 2, `the save request (${saveBodies[0].raw} bytes) is far below all figures (${allFigures})`);
  const toast = await text(page, 'dash-toast');
  await shot(page, 'dashboard-09-saved');
  if (toast !== 'Saved: Dashboard PLQY map') console.log(execFileSync('tail', ['-c', '3000', join(server.root, 'logs', 'zorovuder.log')], { encoding: 'utf8' }));
  assert.equal(toast, 'Saved: Dashboard PLQY map');
  const stored = execFileSync('sqlite3', [join(server.root, 'internal.db'),
    "SELECT value FROM user_storage WHERE username = 'lena'"], { encoding: 'utf8' });
  assert.match(stored, /dashboard:pl-plqy-graph/);
  // Keep the stored PNG beside the screenshots to look at it.
  const record = execFileSync('sqlite3', [join(server.root, 'internal.db'),
    "SELECT value FROM user_storage WHERE username = 'lena' AND key LIKE 'report_image_v1:%' LIMIT 1"], { encoding: 'utf8' });
  const b64 = (record.match(/"(?:b64|data|data_b64|image_b64)"\s*:\s*"([A-Za-z0-9+/=]+)"/) || [])[1];
  assert.ok(b64 && b64.length > 10000, 'the inbox record holds the PNG');
  writeFileSync(join(artifacts, 'dashboard-09b-saved-plqy.png'), Buffer.from(b64, 'base64'));
  await page.waitForTimeout(2600);
  assert.equal((await text(page, 'dash-toast')).trim(), '', 'the toast hides itself');

  // Sidebar toggle and the splitter between the two halves.
  await page.locator(byId('sb-toggle')).click();
  await idle(page);
  assert.equal(await text(page, 'sb-toggle'), '>');
  assert.match(await page.locator(byId('left-sidebar')).getAttribute('class'), /closed/);
  const top0 = (await page.locator(byId('dash-top')).boundingBox()).height;
  const bar = await page.locator(byId('dash-splitter')).boundingBox();
  await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2 + 120, { steps: 6 });
  await page.mouse.up();
  await page.waitForTimeout(300);
  const top1 = (await page.locator(byId('dash-top')).boundingBox()).height;
  assert.ok(Math.abs(top1 - top0 - 120) < 12, `splitter moved ${top1 - top0}`);
  await shot(page, 'dashboard-10-sidebar-closed');
  await page.locator(byId('sb-toggle')).click();
  await idle(page);
  assert.equal(await text(page, 'sb-toggle'), '<');

  // The smaller laptop screen stays readable.
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForTimeout(400);
  await shot(page, 'dashboard-11-1366x768');
  assert.deepEqual(page.problems, []);
});

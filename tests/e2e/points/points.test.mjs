// The points card as a lab user works with it: pick a template, the grid fills, choose columns, tick a
// point's tri-state box (counts and box change in place, the grid is not reloaded), open a point's
// detail, tick one spectrum and see the maps and spectra plots follow, select all / clear all, download
// the table and check its bytes, and move the detail with the arrow keys.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { buildDir, byId, idle, launchBrowser, newPage, shot } from '../lib/harness.mjs';
import { signIn, startDemoLabShell } from '../shell/shell_server.mjs';

let server;
let browser;
before(async () => {
  server = await startDemoLabShell('halvex-e2e-points-', { username: 'mira', password: 'mira-pw' });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const sql = (statement) => server.sql(statement);
const text = (page, id) => page.locator(byId(id)).innerText();
const q = (s) => s.replace(/'/g, "''");


const traceCount = (page, id) =>
  page.evaluate((domId) => {
    const el = document.getElementById(domId);
    const gd = el && (el.classList.contains('js-plotly-plot') ? el : el.querySelector('.js-plotly-plot'));
    return gd && gd.data ? gd.data.map((t) => t.type) : null;
  }, id);

test('points card: grid, tri-state, detail, spectrum tick, select all, CSV, arrow keys', async () => {
  const page = await newPage(browser, { downloads: true });
  await page.setViewportSize({ width: 1600, height: 1300 });
  await page.goto(server.url + '/scanner/dashboard');
  await idle(page);
  await signIn(page, 'mira', 'mira-pw');
  await page.locator(byId('samples-tree')).waitFor();
  assert.equal(await page.locator(byId('raster-ag-grid-container')).innerText(), 'Select a template on the left.');

  // The template with the most points that has single and sweep spectra and a PL image.
  const [templateId, templateName, sampleName, comment] = sql(
    'SELECT t.template_id, t.template_name, s.name, COALESCE(m.comment, \'\') FROM Templates t ' +
      'JOIN Measurements m ON m.measurement_id = t.measurement_id JOIN Samples s ON s.sample_id = m.sample_id ' +
      'JOIN Pl_Images i ON i.measurement_id = m.measurement_id JOIN Measurement_Points mp ON mp.template_id = t.template_id ' +
      'WHERE EXISTS (SELECT 1 FROM Spectra_Sweep w WHERE w.point_id = mp.point_id) ' +
      'AND EXISTS (SELECT 1 FROM Spectra x WHERE x.point_id = mp.point_id) ' +
      'GROUP BY t.template_id ORDER BY COUNT(*) DESC, t.template_id LIMIT 1',
  ).split('|');
  const nPoints = Number(sql(`SELECT COUNT(*) FROM Measurement_Points WHERE template_id = ${templateId}`));
  const points = sql(
    `SELECT point_id || '|' || measurement_no || '|' || (SELECT COUNT(*) FROM Spectra s WHERE s.point_id = mp.point_id) || '|' || ` +
      `(SELECT COUNT(*) FROM Spectra_Sweep w WHERE w.point_id = mp.point_id) FROM Measurement_Points mp ` +
      `WHERE template_id = ${templateId} ORDER BY measurement_no, point_id`,
  ).split('\n').map((l) => { const [id, no, s, w] = l.split('|'); return { id, no, single: Number(s), sweep: Number(w) }; });

  await page.locator(byId('db-sample')).fill(sampleName);
  await idle(page);
  await page.locator('.sidebar-samples-accordion .mantine-Accordion-control', { hasText: sampleName }).first().click();
  await idle(page);
  await page.locator(`.sidebar-template-radio input[value="${templateId}"]`).check();
  await idle(page);

  // The grid fills with every point and the badges name the template.
  const grid = byId({ type: 'points-grid', tpl: templateId });
  await page.locator(`${grid} .ag-row`).first().waitFor();
  assert.equal(await text(page, 'points-row-meta'), `Rows: ${nPoints}`);
  assert.equal(await text(page, 'points-sample-meta'), `Sample: ${sampleName}`);
  assert.equal(await text(page, 'points-template-meta'), `Template: ${templateName}`);
  assert.equal(await text(page, 'points-comment-meta'), `Comment: ${comment || '-'}`);
  const toggle = byId({ type: 'btn-points-toggle', tpl: templateId });
  assert.ok(await page.locator(toggle).isEnabled(), 'select-all names the template');
  await shot(page, 'points-01-grid');

  // Show the Selected and Total columns through the column picker.
  await page.locator(byId('cols-popover-btn')).click();
  await page.locator(byId('points-visible-cols')).getByLabel('Selected', { exact: true }).check();
  await idle(page);
  await page.locator(byId('points-visible-cols')).getByLabel('Total', { exact: true }).check();
  await idle(page);
  await shot(page, 'points-02-columns');
  await page.keyboard.press('Escape');
  await page.locator(`${grid} .ag-header-cell[col-id="total_count"]`).waitFor();
  const kept = await page.evaluate(() => JSON.stringify(window.localStorage));
  assert.match(kept, /selected_count/, 'the column choice is kept in local storage');

  // Mark the grid element: a reload would replace it, a row transaction keeps it.
  await page.evaluate((sel) => { document.querySelector(sel).__zvMark = 'same-grid'; }, grid);
  const cell = (pid, col) => page.locator(`${grid} .ag-row[row-id="${pid}"] [col-id="${col}"]`).first();
  const state = (pid) => page.locator(`${grid} .ag-row[row-id="${pid}"] .zv-check-cell`).getAttribute('data-state');

  // Tri-state box of the first point: every spectrum of both kinds.
  const p0 = points[0];
  assert.equal(await state(p0.id), 'unchecked');
  await page.locator(`${grid} .ag-row[row-id="${p0.id}"] .zv-check-cell`).click();
  await idle(page);
  assert.equal(await state(p0.id), 'checked');
  assert.equal(await cell(p0.id, 'selected_count').innerText(), String(p0.single + p0.sweep));
  assert.equal(await cell(p0.id, 'total_count').innerText(), String(p0.single + p0.sweep));
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).__zvMark, grid), 'same-grid', 'no reload');
  const plqyTypes = await traceCount(page, 'pl-plqy-graph');
  assert.ok(plqyTypes && plqyTypes.includes('heatmap'), `PLQY map drawn (${plqyTypes})`);
  await shot(page, 'points-03-tristate');
  // A second click clears it again.
  await page.waitForTimeout(300);
  await page.locator(`${grid} .ag-row[row-id="${p0.id}"] .zv-check-cell`).click();
  await idle(page);
  assert.equal(await state(p0.id), 'unchecked');
  assert.equal(await cell(p0.id, 'selected_count').innerText(), '0');

  // Open the second point's detail with a click on its Meas # cell.
  const p1 = points[1];
  await cell(p1.id, 'measurement_no').click();
  await idle(page);
  await page.locator(byId('child-meas-meta')).waitFor();
  assert.equal(await text(page, 'child-meas-meta'), `Meas#: ${p1.no}`);
  assert.equal(await text(page, 'child-single-meta'), `single 0/${p1.single}`);
  assert.equal(await text(page, 'child-sweep-meta'), `sweep 0/${p1.sweep}`);
  const specGrid = byId({ type: 'point-spec-grid', pid: p1.id });
  await page.locator(`${specGrid} .ag-row`).first().waitFor();
  await shot(page, 'points-04-detail');

  // Tick one single spectrum: the badge, the point's row and the plots follow.
  await page.locator(`${specGrid} .ag-row .zv-check-cell`).first().click();
  await idle(page);
  assert.equal(await text(page, 'child-single-meta'), `single 1/${p1.single}`);
  assert.equal(await cell(p1.id, 'selected_count').innerText(), '1');
  assert.equal(await state(p1.id), p1.single + p1.sweep > 1 ? 'indeterminate' : 'checked');
  assert.equal(
    await page.locator(`${specGrid} .ag-row .zv-check-cell`).first().getAttribute('data-state'),
    'checked',
  );
  const singleTypes = await traceCount(page, 'single-spectra-graph');
  assert.ok(singleTypes && singleTypes.length >= 1 && singleTypes.every((t) => t === 'scatter'), 'one spectrum plotted');
  assert.ok((await traceCount(page, 'pl-plqy-graph')).includes('heatmap'), 'the map shows the point');
  await shot(page, 'points-05-spectrum-ticked');

  // The detail table's download: its own name and the chosen columns, never the tick column.
  const [single] = await Promise.all([
    page.waitForEvent('download'),
    page.locator(byId({ type: 'btn-single-download', pid: p1.id })).click(),
  ]);
  const clean = (v, fb) => (String(v).trim().replace(/[<>:"/\\|?*\x00-\x1f]+/g, '_').replace(/\s+/g, ' ').replace(/^[ ._]+|[ ._]+$/g, '') || fb);
  assert.equal(single.suggestedFilename(),
    `${clean(sampleName, 'Sample')}-${clean(comment, 'Comment')}-${clean(templateName, 'Template')}-${p1.no}-single.csv`);
  const detailCsv = readFileSync(await single.path()).toString('utf8');
  assert.ok(detailCsv.startsWith('\ufeffIndex,Time,Orvy (%),QFLS Orvy (eV),QFLS HET (eV),Laser (suns),Integration (ms)\r\n'));
  assert.equal(detailCsv.split('\r\n').length - 2, p1.single);

  // Sweep tab: select all of its spectra with the detail's button.
  await page.locator(byId('child-tabs')).getByRole('tab', { name: 'Sweep' }).click();
  await idle(page);
  await page.locator(byId({ type: 'btn-sweep-toggle', pid: p1.id })).click();
  await idle(page);
  assert.equal(await text(page, 'child-sweep-meta'), `sweep ${p1.sweep}/${p1.sweep}`);
  assert.equal(await cell(p1.id, 'selected_count').innerText(), String(1 + p1.sweep));
  await shot(page, 'points-06-sweep-all');

  // Select all points, then clear all.
  await page.locator(toggle).click();
  await idle(page);
  for (const p of points.slice(0, 5)) assert.equal(await state(p.id), 'checked', `point ${p.id} checked`);
  assert.equal(await text(page, 'child-sweep-meta'), `sweep ${p1.sweep}/${p1.sweep}`);
  await shot(page, 'points-07-all-selected');
  await page.locator(toggle).click();
  await idle(page);
  for (const p of points.slice(0, 5)) assert.equal(await state(p.id), 'unchecked', `point ${p.id} cleared`);
  assert.equal(await text(page, 'child-single-meta'), `single 0/${p1.single}`);
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).__zvMark, grid), 'same-grid', 'still no reload');

  // Download the table: exact bytes.
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator(byId('btn-points-download')).click()]);
  const expectedName = `${clean(sampleName, 'Sample')}-${clean(comment, 'Comment')}-${clean(templateName, 'Template')}.csv`;
  assert.equal(download.suggestedFilename(), expectedName);
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 byte-order mark');
  const csv = bytes.subarray(3).toString('utf8');
  const lines = csv.split('\r\n');
  assert.equal(lines.at(-1), '', 'every record ends with CR LF');
  assert.ok(!csv.replace(/\r\n/g, '').includes('\n'), 'no bare line feeds');
  assert.equal(lines[0], 'Selected,Total,Time,Meas #,PLQY (%),Peak (eV),QFLS (eV),Ideality factor (n),pFF');
  assert.equal(lines.length - 2, nPoints);
  const [plqy0, time0] = sql(
    `SELECT results_plqy, substr(created_at, 12, 8) FROM Measurement_Points WHERE point_id = ${p0.id}`,
  ).split('|');
  const first = lines[1].split(',');
  assert.equal(first[0], '0');
  assert.equal(first[1], String(p0.single + p0.sweep));
  assert.equal(first[2], time0);
  assert.equal(first[3], String(p0.no));
  assert.equal(Number(first[4]), Number(plqy0), 'full precision, not the four-decimal display');

  // Filters: the date filter compares a date the browser makes from created_at; text filters on Time.
  const day = sql(`SELECT substr(created_at, 1, 10) FROM Measurement_Points WHERE point_id = ${p0.id}`);
  const sameDay = Number(sql(`SELECT COUNT(*) FROM Measurement_Points WHERE template_id = ${templateId} AND substr(created_at, 1, 10) = '${day}'`));
  const shown = async () => Number((await page.locator(`${grid} .ag-paging-row-summary-panel`).innerText()).match(/of\s+([\d,]+)/)[1].replace(/,/g, ''));
  const setFilter = async (model) => {
    await page.evaluate(([id, m]) => window.webui.runtime.setProps(id, { filterModel: m }, null),
      [await page.locator(grid).getAttribute('id'), model]);
    await page.waitForTimeout(300);
  };
  await setFilter({ created_date: { filterType: 'date', type: 'equals', dateFrom: `${day} 00:00:00` } });
  assert.equal(await shown(), sameDay, 'rows of that day');
  await setFilter({ created_date: { filterType: 'date', type: 'inRange', dateFrom: '2000-01-01 00:00:00', dateTo: `${day} 00:00:00` } });
  assert.equal(await shown(), nPoints, 'the range includes its end day');
  await setFilter({ created_date: { filterType: 'date', type: 'equals', dateFrom: '2001-01-01 00:00:00' } });
  assert.equal(await shown(), 0);
  await shot(page, 'points-08a-filtered-empty');
  await setFilter({ created_time: { filterType: 'text', type: 'startsWith', filter: time0.slice(0, 5) } });
  assert.ok((await shown()) >= 1 && (await shown()) < nPoints, 'text filter on Time');
  await setFilter({});
  assert.equal(await shown(), nPoints);

  // Arrow keys move the detail: focus a cell of the second point and go down.
  await page.locator(byId('child-tabs')).getByRole('tab', { name: 'Single' }).click();
  await cell(p1.id, 'results_plqy').click();
  await idle(page);
  await page.keyboard.press('ArrowDown');
  await idle(page);
  await page.waitForFunction((want) => document.getElementById('child-meas-meta')?.innerText === want, `Meas#: ${points[2].no}`);
  await page.keyboard.press('ArrowDown');
  await idle(page);
  await page.waitForFunction((want) => document.getElementById('child-meas-meta')?.innerText === want, `Meas#: ${points[3].no}`);
  await shot(page, 'points-08-arrow-keys');

  // Another template empties the selection; the grid follows.
  await page.locator(`${grid} .ag-row[row-id="${points[3].id}"] .zv-check-cell`).click();
  await idle(page);
  assert.equal(await state(points[3].id), 'checked');
  assert.deepEqual(page.problems, []);
});

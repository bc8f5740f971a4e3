// Graph relayout and selection; grid cell clicks, row transactions folded into rowData,
// filtered virtual rows, pagination info and a registry value formatter.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { byId, closeApp, idle, openApp, shot } from '../lib/harness.mjs';
import { startTestApp } from './test_app.mjs';

let server;
let browser;
let page;
before(async () => {
  ({ server, browser, page } = await openApp(startTestApp, '/plots'));
  await page.locator(`${byId('graph')} .main-svg`).first().waitFor();
  await page.locator(`${byId('grid')} .ag-row`).first().waitFor();
  await page.waitForFunction((s) => document.querySelector(s)?._fullLayout, byId('graph'));
  await page.waitForTimeout(300);
});
after(() => closeApp({ server, browser }));
const text = (id) => page.locator(byId(id)).innerText();

test('box selection reports selectedData; zoom reports relayoutData', async () => {
  const drag = await page.locator(`${byId('graph')} .nsewdrag`).first().boundingBox();
  await page.mouse.move(drag.x + 5, drag.y + 5);
  await page.mouse.down();
  await page.mouse.move(drag.x + drag.width * 0.5, drag.y + drag.height - 5, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.startsWith('selected:'), byId('sel-out'), { timeout: 5000 });
  await idle(page);
  const sel = await text('sel-out');
  assert.match(sel, /^selected:\d+$/);
  assert.ok(Number(sel.split(':')[1]) > 0);
  await page.evaluate((s) => window.Plotly.relayout(document.querySelector(s), { 'xaxis.range': [2, 8] }), byId('graph'));
  await idle(page);
  assert.match(await text('rl-out'), /^relayout:\d+$/);
  await shot(page, 'webui-plots-graph');
});

test('a cell click carries column, row id, row data and time', async () => {
  await page.locator(`${byId('grid')} .ag-row[row-id="r2"] [col-id="name"]`).click();
  await idle(page);
  assert.equal(await text('cc-out'), 'cell:name:r2:Row 2:t');
  assert.equal(await page.locator(`${byId('grid')} .ag-row[row-id="r2"] [col-id="n"]`).innerText(), '2.00');
});

test('a registry cell renderer raises the cell-click event', async () => {
  await page.locator(`${byId('grid')} .ag-row[row-id="r5"] .test-toggle`).click();
  await idle(page);
  assert.equal(await text('cc-out'), 'cell:sel:r5:Row 5:t');
});

test('a row transaction updates the grid and is folded into rowData', async () => {
  await page.locator(byId('tx-btn')).click();
  await idle(page);
  assert.equal(await page.locator(`${byId('grid')} .ag-row[row-id="r3"] [col-id="name"]`).innerText(), 'Changed');
  await page.locator(byId('rd-btn')).click();
  await idle(page);
  assert.equal(await text('rd-out'), 'r3=Changed');
  assert.equal(await text('vr-out'), 'virtual=30');
});

test('selected rows are reported and column state applies its order', async () => {
  await page.locator(`${byId('grid')} .ag-row[row-id="r1"] [col-id="id"]`).click();
  await page.locator(`${byId('grid')} .ag-row[row-id="r4"] [col-id="id"]`).click({ modifiers: ['Control'] });
  await idle(page);
  assert.equal(await text('selrows-out'), 'rows:r1,r4');
  await page.locator(byId('order-btn')).click();
  await idle(page);
  const headers = await page.locator(`${byId('grid')} .ag-header-cell`).evaluateAll((hs) => hs.map((h) => h.getAttribute('col-id')));
  assert.deepEqual(headers, ['n', 'name', 'id', 'sel']);
});

test('virtual rows follow the filter across all pages; pagination reports the page size', async () => {
  await page.locator(byId('flt-btn')).click();
  await idle(page);
  await page.locator(byId('rd-btn')).click();
  await idle(page);
  assert.equal(await text('vr-out'), 'virtual=4');
  assert.match(await text('pg-out'), /^pagesize=10$/);
  await shot(page, 'webui-plots');
  assert.deepEqual(page.problems, []);
});

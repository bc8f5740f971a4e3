// Saving a plot to the report inbox from a page: button → progress toast → result toast → record in
// the inbox store, the toast hiding itself 2.2 s later and a second save restarting that timer.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, byId, idle, launchBrowser, newPage, shot, startServer } from '../lib/harness.mjs';

let server;
let browser;
let page;
let runtime;
before(async () => {
  const bin = join(buildDir, 'tests', 'zorovuder', 'ui', 'shared_components', 'shared_components_save_test_app');
  if (!existsSync(bin)) throw new Error('test application not built: ' + bin);
  runtime = mkdtempSync(join(tmpdir(), 'halvex-save-e2e-'));
  server = await startServer(bin, ['--port', '0'], { HALVEX_APPDATA_DIR: runtime });
  browser = await launchBrowser();
  page = await newPage(browser);
  await page.goto(server.url + '/');
  await idle(page);
  await page.locator(`${byId('test-scatter')} .main-svg`).first().waitFor();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (runtime) rmSync(runtime, { recursive: true, force: true });
});

const scatterButton = byId({ type: 'dash-save-inbox', graph: 'test-scatter' });
const mapButton = byId({ type: 'dash-save-inbox', graph: 'test-map' });
const toast = `${byId('dash-toast')} [role=status]`;
const inbox = async () => (await fetch(server.url + '/test/inbox')).json();

test('the save button carries its tooltip and label', async () => {
  const b = page.locator(scatterButton);
  assert.equal(await b.getAttribute('title'), 'Save scatter to Report Inbox');
  assert.equal(await b.getAttribute('aria-label'), 'Save scatter to Report Inbox');
  assert.equal((await b.innerText()).trim(), '📥');
  assert.equal(await page.locator(toast).count(), 0);
});

test('a save shows progress, then the result, files the PNG and hides the toast', async () => {
  // The zoom the user made goes with the save.
  await page.evaluate((s) => window.Plotly.relayout(document.querySelector(s), { 'xaxis.range': [2, 4] }), byId('test-scatter'));
  await idle(page);
  await page.locator(scatterButton).click();
  // The first save starts the renderer's browser, so the progress toast is up for a while.
  await page.locator(toast).filter({ hasText: 'Saving image...' }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator(toast).getAttribute('data-kind'), 'info');
  await shot(page, 'save-progress-toast');
  await page.locator(toast).filter({ hasText: 'Saved: Test scatter' }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator(toast).getAttribute('data-kind'), 'success');
  await shot(page, 'save-result-toast');
  const shownAt = Date.now();

  const items = await inbox();
  assert.equal(items.length, 1);
  assert.equal(items[0].title, 'Test scatter');
  assert.equal(items[0].source, 'dashboard:test-scatter');
  assert.equal(items[0].mime, 'image/png');
  assert.equal(items[0].width, 3200);
  assert.equal(items[0].height, 1960);

  await page.locator(toast).waitFor({ state: 'detached', timeout: 5000 });
  const hiddenAfter = Date.now() - shownAt;
  assert.ok(hiddenAfter > 1500 && hiddenAfter < 4000, `hidden after ${hiddenAfter} ms`);
});

test('a second save restarts the hide timer', async () => {
  await page.locator(scatterButton).click();
  await page.locator(toast).filter({ hasText: 'Saved: Test scatter' }).waitFor({ timeout: 30000 });
  const first = Date.now();
  await page.waitForTimeout(1400);
  await page.locator(mapButton).click();
  await page.locator(toast).filter({ hasText: 'Saved: Test map' }).waitFor({ timeout: 30000 });
  const second = Date.now();
  // Past the first toast's 2.2 s, the second result is still shown.
  await page.waitForTimeout(Math.max(0, first + 2600 - Date.now()));
  assert.equal(await page.locator(toast).innerText(), 'Saved: Test map');
  await page.locator(toast).waitFor({ state: 'detached', timeout: 5000 });
  assert.ok(Date.now() - second > 1500);
  const items = await inbox();
  assert.equal(items.length, 3);
  assert.equal(items[0].source, 'dashboard:test-map');
});

test('a builder card is saved with its caption block under its title', async () => {
  const btoast = `${byId('b-toast')} [role=status]`;
  await page.locator(byId({ type: 'b-save-inbox', id: 'c1' })).click();
  await page.locator(btoast).filter({ hasText: 'Saved to Inbox images.' }).waitFor({ timeout: 30000 });
  const items = await inbox();
  assert.equal(items[0].title, 'PLQY by sample');
  assert.equal(items[0].source, 'builder-card');
  assert.equal(items[0].width, 3200);
});

test('an analytics save also writes the status text, at 3840 × 2160', async () => {
  await page.locator(byId({ type: 'stats-save-inbox', graph: 'stats-plqy-graph' })).click();
  await page.locator(`${byId('stats-toast')} [role=status]`).filter({ hasText: 'Saved: Analytics PLQY histogram' }).waitFor({ timeout: 30000 });
  await idle(page);
  assert.equal(await page.locator(byId('stats-save-status')).innerText(), 'Saved to Inbox images: Analytics PLQY histogram');
  const items = await inbox();
  assert.equal(items[0].source, 'analytics:stats-plqy-graph');
  assert.equal(items[0].width, 3840);
  assert.equal(items[0].height, 2160);
  assert.equal(items.length, 5);
  assert.deepEqual(page.problems, []);
});

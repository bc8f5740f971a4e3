// Pattern ids (ALL / MATCH), initial calls on insertion and re-insertion, per-element no-update,
// writing a component's id, outputs nested in rebuilt children, navigation and titles.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { byId, closeApp, idle, openApp, shot } from '../lib/harness.mjs';
import { startTestApp } from './test_app.mjs';

let server;
let browser;
let page;
before(async () => {
  ({ server, browser, page } = await openApp(startTestApp, '/patterns'));
});
after(() => closeApp({ server, browser }));
const text = (id) => page.locator(byId(id)).innerText();
const item = (type, index) => ({ type, index });

test('MATCH callbacks answer for their own row; initial calls fill inserted rows', async () => {
  assert.equal(await text(item('item-echo', 0)), 'echo:v0');
  assert.equal(await text(item('item-echo', 1)), 'echo:v1');
  await page.locator(byId(item('item-btn', 1))).click();
  await idle(page);
  assert.equal(await text(item('item-label', 1)), 'clicked 1 on 1');
  assert.equal(await text(item('item-label', 0)), 'label 0');

  await page.locator(byId('add-item')).click();
  await idle(page);
  assert.equal(await text(item('item-echo', 2)), 'echo:v2', 'initial call of the inserted row');
  assert.equal(await text('all-sum'), '[v0,v1,v2]');
});

test('ALL inputs come in layout order with the trigger position', async () => {
  await page.locator(byId(item('item-input', 2))).fill('zz');
  await idle(page);
  assert.equal(await text('all-sum'), '[v0,v1,zz]');
  assert.equal(await text('all-trig'), 'pos=2');
  assert.equal(await text(item('item-echo', 2)), 'echo:zz');
});

test('re-inserting the same ids fires the initial calls again', async () => {
  const before = await text('init-count');
  await page.locator(byId('rebuild-items')).click();
  await idle(page);
  const after = await text('init-count');
  assert.notEqual(after, before);
  assert.equal(await text(item('item-echo', 2)), 'echo:v2');
});

test('ALL outputs take per-element no-update', async () => {
  await page.locator(byId('all-mark')).click();
  await idle(page);
  assert.equal(await text(item('item-label', 0)), 'marked');
  assert.equal(await text(item('item-label', 1)), 'label 1');
  assert.equal(await text(item('item-label', 2)), 'marked');
});

test('writing a component id re-indexes pattern matching', async () => {
  await page.locator(byId('rename-btn')).click();
  await idle(page);
  const renamed = page.locator(byId({ type: 'ren', key: 'real' }));
  assert.equal(await renamed.isEnabled(), true);
  await renamed.click();
  await idle(page);
  assert.equal(await text('ren-out'), 'clicked real');
});

test('a callback writing ids at load runs once, not again for its own write', async () => {
  await page.waitForTimeout(300);
  await idle(page);
  assert.equal(await text('ren2-out'), 'renamed on load, runs=1');
  assert.equal(await page.locator(byId({ type: 'ren2', key: 'fixed' })).count(), 1);
});

test('an output inside a container rebuilt in the same answer gets its value', async () => {
  await page.locator(byId('nest-btn')).click();
  await idle(page);
  assert.equal(await text('nest-msg'), 'new message 1');
  await shot(page, 'webui-patterns');
});

test('client-side navigation keeps the document, sets titles, shows not-found', async () => {
  await page.evaluate(() => { window.__marker = 'same-document'; });
  await page.locator(byId('nav-widgets')).click();
  await idle(page);
  assert.equal(await page.title(), 'Widgets - webui test');
  assert.equal(new URL(page.url()).pathname, '/widgets');
  await page.locator(byId('nav-nowhere')).click();
  await idle(page);
  assert.equal(await page.locator(byId('webui-not-found')).isVisible(), true);
  assert.equal(await page.title(), 'webui test');
  await page.goBack();
  await idle(page);
  assert.equal(new URL(page.url()).pathname, '/widgets');
  assert.equal(await page.title(), 'Widgets - webui test');
  assert.equal(await page.evaluate(() => window.__marker), 'same-document');
  assert.deepEqual(page.problems, []);
});

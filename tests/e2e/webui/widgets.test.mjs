// Stores and persisted values across reloads, intervals, downloads, uploads, modal, server-side
// search, date-time picker, range slider, tabs and sanitised markdown.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { artifacts, byId, closeApp, idle, openApp, shot } from '../lib/harness.mjs';
import { startTestApp } from './test_app.mjs';

let server;
let browser;
let page;
before(async () => {
  ({ server, browser, page } = await openApp(startTestApp, '/widgets', { downloads: true }));
});
after(() => closeApp({ server, browser }));
const text = (id) => page.locator(byId(id)).innerText();

test('local and session stores and persisted values survive a reload; memory does not', async () => {
  assert.equal(await text('persist-out'), 'local=0 session=0 memory=0');
  await page.locator(byId('persist-inc')).click();
  await idle(page);
  await page.locator(byId('persist-inc')).click();
  await idle(page);
  assert.equal(await text('persist-out'), 'local=2 session=2 memory=2');
  await page.locator(byId('persist-text')).fill('remember me');
  await idle(page);
  await page.reload();
  await idle(page);
  assert.equal(await text('persist-out'), 'local=2 session=2 memory=0');
  assert.equal(await page.locator(byId('persist-text')).inputValue(), 'remember me');
  assert.equal(await text('persist-text-out'), 'kept:remember me', 'kept values come before initial calls');
});

test('an interval ticks up to its maximum after being enabled', async () => {
  assert.equal(await text('tick-out'), '0');
  await page.locator(byId('tick-start')).click();
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === '3', byId('tick-out'), { timeout: 5000 });
  await page.waitForTimeout(500);
  assert.equal(await text('tick-out'), '3');
  // enabling again (an equal write) restarts it: it is past its maximum, so nothing more ticks
  await page.locator(byId('tick-start')).click();
  await page.waitForTimeout(500);
  assert.equal(await text('tick-out'), '3');
});

test('writing disabled=false restarts a running interval (toast hider)', async () => {
  await page.locator(byId('toast-btn')).click();
  await idle(page);
  await page.waitForTimeout(450);
  await page.locator(byId('toast-btn')).click(); // 450 ms into the 800 ms period
  await idle(page);
  await page.waitForTimeout(550); // 1000 ms after the first save, 550 after the second
  assert.equal(await text('toast-out'), 'shown 2');
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'hidden', byId('toast-out'), { timeout: 3000 });
});

test('downloads deliver the exact bytes', async () => {
  const [csv] = await Promise.all([page.waitForEvent('download'), page.locator(byId('dl-btn')).click()]);
  assert.equal(csv.suggestedFilename(), 'a_b c-x.csv');
  const csvBytes = await readFile(await csv.path());
  assert.deepEqual([...csvBytes], [...Buffer.from('\xEF\xBB\xBFa,b\r\n1,"x,y"\r\n', 'latin1')]);
  const [bin] = await Promise.all([page.waitForEvent('download'), page.locator(byId('dl-bin')).click()]);
  const binBytes = await readFile(await bin.path());
  assert.equal(binBytes.length, 256);
  assert.ok(binBytes.every((b, i) => b === i));
});

test('uploads arrive as data addresses with their file name', async () => {
  const png = join(artifacts, 'upload-sample.png');
  await writeFile(png, Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex'));
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator(byId('up')).click()]);
  await chooser.setFiles(png);
  await idle(page);
  assert.match(await text('up-out'), /^upload-sample\.png data:image\/png;base64, \d+$/);
});

test('a modal opens and closes through callbacks and by the user', async () => {
  await page.locator(byId('modal-open')).click();
  await idle(page);
  assert.equal(await text('modal-state'), 'open');
  await page.getByText('Inside the modal').waitFor();
  await shot(page, 'webui-widgets-modal');
  await page.locator(byId('modal-close')).click();
  await idle(page);
  assert.equal(await text('modal-state'), 'closed');
  await page.locator(byId('modal-open')).click();
  await idle(page);
  await page.keyboard.press('Escape');
  await idle(page);
  assert.equal(await text('modal-state'), 'closed');
});

test('a select searches on the server and keeps the choice', async () => {
  const input = page.locator(byId('srch'));
  await input.click();
  await input.fill('et');
  await idle(page);
  const options = await page.locator('[role="option"]').allInnerTexts();
  assert.deepEqual(options.sort(), ['Beta', 'Eta', 'Theta', 'Zeta']);
  await page.locator('[role="option"]', { hasText: 'Theta' }).click();
  await idle(page);
  assert.equal(await text('srch-out'), 'chosen:theta');
});

test('the date-time picker gives ISO text with seconds', async () => {
  await page.locator(byId('dtp')).click();
  await page.locator('table button:not([data-outside])').filter({ hasText: /^15$/ }).first().click();
  const submit = page.locator('button[class*="submitButton"], button[class*="SubmitButton"]');
  if (await submit.count()) await submit.first().click();
  await idle(page);
  assert.match(await text('dtp-out'), /^dt:\d{4}-\d{2}-15 \d{2}:\d{2}:\d{2}$/);
});

test('a range slider reports while dragging; tabs report their value', async () => {
  assert.equal(await text('rs-out'), 'range:[0.2,0.8]');
  await page.keyboard.press('Escape');
  const thumb = page.locator(`${byId('rs')} [role="slider"]`).first();
  await thumb.scrollIntoViewIfNeeded();
  const box = await thumb.boundingBox();
  await shot(page, 'webui-widgets-slider-before');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(50);
  await page.mouse.move(box.x - 30, box.y + box.height / 2, { steps: 10 });
  // reported while the button is still held
  await page.waitForFunction((s) => document.querySelector(s)?.textContent !== 'range:[0.2,0.8]', byId('rs-out'), { timeout: 5000 });
  const during = await text('rs-out');
  await page.mouse.up();
  await idle(page);
  assert.notEqual(during, 'range:[0.2,0.8]');
  const [lo, hi] = JSON.parse((await text('rs-out')).slice(6));
  assert.ok(lo < 0.2 && hi === 0.8);
  await page.getByRole('tab', { name: 'Second' }).click();
  await idle(page);
  assert.equal(await text('tabs-out'), 'tab:b');
  // a graph drawn inside a hidden panel takes the panel's width once revealed
  await page.waitForFunction((s) => {
    const el = document.querySelector(s);
    const svg = el && el.querySelector('.main-svg');
    return svg && Math.abs(svg.getBoundingClientRect().width - el.getBoundingClientRect().width) < 2 && el.getBoundingClientRect().width > 100;
  }, byId('tab-graph'), { timeout: 5000 });
});

test('markdown renders TeX and drops unsafe links, raw HTML and foreign images', async () => {
  const md = page.locator(byId('md'));
  assert.ok(await md.locator('.katex').count() >= 2);
  const hrefs = await md.locator('a').evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')]));
  assert.deepEqual(hrefs.find((h) => h[0] === 'https://example.org'), ['https://example.org', '_blank', 'noopener noreferrer']);
  assert.ok(!hrefs.some((h) => h[0] && h[0].startsWith('javascript:')));
  assert.equal(await md.locator('b').count(), 0, 'raw HTML is off');
  const srcs = await md.locator('img').evaluateAll((is) => is.map((i) => i.getAttribute('src')));
  assert.deepEqual(srcs, ['data:image/png;base64,iVBORw0KGgo=']);
  await shot(page, 'webui-widgets');
  assert.deepEqual(page.problems, []);
});

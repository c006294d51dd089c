// What pages do to the browser, end to end in the real orvane-desktop: keys
// pressed while a page has the keyboard, in-page navigation, pop-ups,
// downloads and failed loads. Pages come from a loopback server; clicks and
// keys into a page are real X input (xdotool), as a user's would be.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { launch, shotsDir } from './harness.mjs';

const run = promisify(execFile);
const binary = process.env.ORVANE_DESKTOP;
const shots = shotsDir();
const port = 7444 + (process.pid % 1000);
const home = mkdtempSync(join(tmpdir(), 'orvane-pages-e2e-'));
// "xdotool version" needs a display; "--version" does not.
const hasXdotool = spawnSync('xdotool', ['--version']).status === 0;

let app;
let driver;
let display;
let shot;
let server;
let origin;

const full = (title, colour, body = '', script = '') =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title><style>html,body{margin:0;height:100%;
background:${colour}}a{display:block;position:fixed;inset:0}</style></head><body>${body}<script>${script}</script></body></html>`;

const routes = {
  // Turns green once it gets the key "x": the page keeps the keys the browser does not use.
  '/keys': () => full('Keys', '#e4572e', '', `addEventListener('keydown', (e) => { if (e.key === 'x') document.body.style.background = '#29a36a'; });`),
  '/push': () => full('Push', '#2e6fe4', '', `setTimeout(() => history.pushState({}, '', '/push/view?id=7'), 200);`),
  '/opener': () => full('Opener', '#7a3ee4', `<a href="/popup" target="_blank">open</a>`),
  '/popup': () => full('Popup', '#e4c72e'),
  '/downloads': () => full('Downloads', '#3ec7e4', `<a href="/attachment">get</a>`),
};

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  server = createServer((req, res) => {
    if (req.url === '/attachment') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-disposition': 'attachment; filename="notes.txt"' });
      return res.end('downloaded bytes');
    }
    const route = routes[req.url.split('?')[0]] ?? (req.url.startsWith('/push/') ? routes['/push'] : null);
    res.writeHead(route ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    res.end(route ? route() : full('Not here', '#555'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  writeFileSync(join(home, 'Downloads', 'notes.txt'), 'kept');
  app = await launch({
    binary,
    port,
    shots,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
    },
  });
  ({ driver, display, shot } = app);
});

after(async () => {
  await app?.stop();
  server?.close();
  console.log(`screenshots: ${shots}`);
});

// --- helpers ---------------------------------------------------------------

const $ = (css) => driver.findElement(By.css(css));
const $$ = (css) => driver.findElements(By.css(css));
const js = (script, ...args) => driver.executeScript(script, ...args);
const until_ = (what, cond, ms = 10000) => driver.wait(cond, ms, what);
const tabCount = async () => (await $$('[data-testid=tab]')).length;
const address = () => js(`return document.querySelector('[data-testid=address]').value`);
const xdo = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

async function go(value) {
  const el = await $('[data-testid=address]');
  await el.click();
  await js(`document.querySelector('[data-testid=address]').select()`);
  await el.sendKeys(value, Key.ENTER);
  await until_(`${value} loaded`, async () =>
    js(`const t = document.querySelector('[data-testid=tab][aria-selected=true]'); return !!t && !t.querySelector('.spinner');`),
  );
}

const pageRect = () =>
  js(`const r = document.querySelector('[data-testid=page-area]').getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };`);

// A real click into the middle of the page area: the tab's page gets the keyboard.
async function clickPage() {
  const r = await pageRect();
  xdo('mousemove', '--sync', String(r.x + r.w / 2), String(r.y + r.h / 2));
  xdo('click', '1');
  await new Promise((res) => setTimeout(res, 300));
}

async function pageColour() {
  const r = await pageRect();
  const file = join(home, 'screen.png');
  await run('import', ['-display', display, '-window', 'root', file]);
  const { stdout } = await run('convert', [file, '-crop', `1x1+${r.x + 5}+${r.y + 5}`, '+repage', 'txt:-']);
  return stdout.match(/#[0-9A-Fa-f]{6}/)[0].toLowerCase();
}

// --- steps -----------------------------------------------------------------

test('Ctrl+T with a page focused opens a tab; the page keeps its own keys', async (t) => {
  if (!hasXdotool) return t.skip('xdotool is not installed: no real input into the page');
  await go(`${origin}/keys`);
  await until_('the page shows', async () => (await pageColour()) === '#e4572e');
  await clickPage();
  xdo('key', 'x');
  await until_('the page got "x"', async () => (await pageColour()) === '#29a36a');
  const before = await tabCount();
  xdo('key', 'ctrl+t');
  await until_('Ctrl+T opened a tab', async () => (await tabCount()) === before + 1);
  await until_('the address bar has the focus', async () =>
    (await js(`return document.activeElement?.dataset.testid`)) === 'address');
  await shot('shortcut-from-page');
  await js(`document.activeElement?.blur()`);
  await (await $('body')).sendKeys(Key.chord(Key.CONTROL, 'w'));
  await until_('closed again', async () => (await tabCount()) === before);
});

test('a pushState URL reaches the address bar and the history', async () => {
  await go(`${origin}/push`);
  await until_('the pushed address shows', async () => (await address()) === `${origin}/push/view?id=7`);
  await shot('push-state');
});

test('a link with target=_blank opens a tab of the strip', async (t) => {
  if (!hasXdotool) return t.skip('xdotool is not installed: no real click into the page');
  await go(`${origin}/opener`);
  await until_('the opener shows', async () => (await pageColour()) === '#7a3ee4');
  const before = await tabCount();
  await clickPage();
  await until_('the pop-up is a tab', async () => (await tabCount()) === before + 1);
  await until_('and shows', async () => (await address()) === `${origin}/popup`);
  await until_('over the page area', async () => (await pageColour()) === '#e4c72e');
  await shot('popup-tab');
  const close = await (await $('[data-testid=tab][aria-selected=true]')).findElement(By.css('[data-testid=tab-close]'));
  await close.click();
  await until_('closed like any tab', async () => (await tabCount()) === before);
});

test('a download lands in the download folder under a free name, shown with its folder link', async (t) => {
  if (!hasXdotool) return t.skip('xdotool is not installed: no real click into the page');
  await go(`${origin}/downloads`);
  await until_('the page shows', async () => (await pageColour()) === '#3ec7e4');
  await clickPage();
  await until_('the download is done', async () =>
    js(`return [...document.querySelectorAll('[data-testid=download]')].some((d) => /notes \\(1\\)\\.txt/.test(d.innerText) && /Done/.test(d.innerText))`),
  );
  assert.equal(readFileSync(join(home, 'Downloads', 'notes (1).txt'), 'utf8'), 'downloaded bytes');
  assert.equal(readFileSync(join(home, 'Downloads', 'notes.txt'), 'utf8'), 'kept');
  assert.equal(existsSync(join(home, 'notes.txt')), false, 'nothing in the home folder');
  assert.equal((await $$('[data-testid=download] .download-show')).length, 1, '"Show in folder" is offered');
  await shot('download');
});

test('an unreachable address shows an error page and keeps the address', async () => {
  const gone = createServer();
  await new Promise((resolve) => gone.listen(0, '127.0.0.1', resolve));
  const where = `http://127.0.0.1:${gone.address().port}/nothing`;
  await new Promise((resolve) => gone.close(resolve));
  await go(where);
  await until_('the address stays', async () => (await address()) === where);
  // The error page's own background, not a blank page's white.
  await until_('the error page shows', async () => (await pageColour()) === '#f7f4f0');
  await shot('error-page');
});

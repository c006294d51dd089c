// The browser interface end to end: the real orvane-desktop on a display of
// its own, driven through WebKitWebDriver, browsing pages of a loopback server
// the test runs. Every step leaves a screenshot of the whole window (tab
// webviews included) in $ORVANE_E2E_SHOTS, a temporary folder by default.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { HEIGHT, WIDTH, consoleErrors, launch, shotsDir } from './harness.mjs';

const run = promisify(execFile);
const binary = process.env.ORVANE_DESKTOP;
const shots = shotsDir();
const port = 5444 + (process.pid % 1000);

let app;
let driver;
let display;
let shot;
let server;
let origin;
let ollama;
const home = mkdtempSync(join(tmpdir(), 'orvane-browser-e2e-'));

// Pages with a colour of their own, so a screenshot tells which one shows.
const pages = {
  '/a': ['Page A', '#e4572e'],
  '/b': ['Page B', '#29a36a'],
  '/c': ['Page C', '#2e6fe4'],
};

function page(title, colour) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:${colour};color:#fff;font:600 40px sans-serif}
body{display:flex;align-items:center;justify-content:center}</style></head><body>${title}</body></html>`;
}

const netscape = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
  <DT><H3>Reading</H3>
  <DL><p>
    <DT><A HREF="https://imported-one.example/" ADD_DATE="1500000000">Imported one</A>
    <DT><A HREF="https://imported-two.example/docs">Imported two</A>
  </DL><p>
  <DT><A HREF="https://imported-three.example/">Imported three</A>
</DL><p>
`;

const chromeBookmarks = {
  version: 1,
  roots: {
    bookmark_bar: {
      type: 'folder',
      name: 'Bookmarks bar',
      children: [
        { type: 'url', name: 'From Chrome', url: 'https://from-chrome.example/' },
        { type: 'url', name: 'Chrome docs', url: 'https://from-chrome.example/docs' },
      ],
    },
    other: { type: 'folder', name: 'Other bookmarks', children: [] },
    synced: { type: 'folder', name: 'Mobile bookmarks', children: [] },
  },
};

function listenOn(srv, p) {
  return new Promise((resolve) => {
    srv.once('error', () => resolve(false));
    srv.listen(p, '127.0.0.1', () => resolve(true));
  });
}

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  server = createServer((req, res) => {
    const [title, colour] = pages[req.url] ?? ['Not here', '#555'];
    res.writeHead(pages[req.url] ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page(title, colour));
  });
  await listenOn(server, 0);
  origin = `http://127.0.0.1:${server.address().port}`;

  // The local model server stand-in, at the address the "ollama" provider uses.
  ollama = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const model = JSON.parse(body || '{}').model ?? '';
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ model, choices: [{ message: { role: 'assistant', content: 'pong from loopback' } }] }));
    });
  });
  if (!(await listenOn(ollama, 11434))) ollama = null;

  const data = join(home, 'data');
  const config = join(home, 'config');
  mkdirSync(join(data, 'orvane'), { recursive: true });
  // A log of an earlier version: the what's-new notice has something to show.
  writeFileSync(join(data, 'orvane', 'orvane.log'), '');
  mkdirSync(join(config, 'google-chrome', 'Default'), { recursive: true });
  writeFileSync(join(config, 'google-chrome', 'Default', 'Bookmarks'), JSON.stringify(chromeBookmarks));
  writeFileSync(
    join(config, 'google-chrome', 'Local State'),
    JSON.stringify({ profile: { info_cache: { Default: { name: 'Person 1' } } } }),
  );
  writeFileSync(join(home, 'import.html'), netscape);

  app = await launch({
    binary,
    port,
    shots,
    env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_CACHE_HOME: join(home, 'cache') },
  });
  ({ driver, display, shot } = app);
  // Content-security-policy violations of the interface, from here on.
  await driver.executeScript(`
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(e.violatedDirective + ' ' + e.blockedURI));
  `);
});

after(async () => {
  await app?.stop();
  server?.close();
  ollama?.close();
  console.log(`screenshots: ${shots}`);
});

// --- helpers ---------------------------------------------------------------

const $ = (css) => driver.findElement(By.css(css));
const $$ = (css) => driver.findElements(By.css(css));
const js = (script, ...args) => driver.executeScript(script, ...args);
const attr = (css, name) => js(`const e = document.querySelector(arguments[0]); return e && e.getAttribute(arguments[1]);`, css, name);
const text = (css) => js(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, css);
const until_ = (what, cond, ms = 10000) => driver.wait(cond, ms, what);

const callCore = (cmd, args) =>
  driver.executeAsyncScript(
    (cmd, payload, done) => window.__orvaneIpc(cmd, payload, (ok, t) => done({ ok, value: JSON.parse(t) })),
    cmd,
    JSON.stringify(args),
  );

// Whether the core binds a command: a bound one fails its argument decoding.
async function bound(cmd) {
  const r = await callCore(cmd, {});
  return !(r.ok === false && typeof r.value === 'string' && r.value.includes('not allowed by ACL'));
}

// The colours of points of the screen, as "#rrggbb".
async function pixels(points) {
  const file = join(home, 'screen.png');
  await run('import', ['-display', display, '-window', 'root', file]);
  const out = [];
  for (const [x, y] of points) {
    const { stdout } = await run('convert', [file, '-crop', `1x1+${Math.round(x)}+${Math.round(y)}`, '+repage', 'txt:-']);
    out.push(stdout.match(/#[0-9A-Fa-f]{6}/)[0].toLowerCase());
  }
  return out;
}

const pageRect = () =>
  js(`const r = document.querySelector('[data-testid=page-area]').getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };`);

// The page colour fills the page area exactly: inside its corners, not above it.
async function assertPageShown(path) {
  const colour = pages[path][1];
  const r = await pageRect();
  const points = [
    [r.x + 2, r.y + 2], // top left corner of the page area
    [r.x + r.w - 3, r.y + r.h - 3], // bottom right corner
    [r.x + r.w / 4, r.y + r.h / 4],
    [r.x + 2, r.y - 3], // the chrome above it
  ];
  let got = [];
  const want = [colour, colour, colour];
  const ok = await driver
    .wait(async () => {
      got = await pixels(points);
      return got.slice(0, 3).every((c, i) => c === want[i]) && got[3] !== colour;
    }, 10000)
    .catch(() => false);
  if (!ok) await shot('failed');
  assert.ok(ok, `${path} fills the page area exactly: ${JSON.stringify(got)} in ${JSON.stringify(r)}, want ${colour}`);
}

// An HTML drag and drop from one element onto a point of another, event by
// event as the engine sends them, with time for the interface between.
function drag(from, to, x, y) {
  return driver.executeAsyncScript(
    async (from, to, x, y, done) => {
      const dt = new DataTransfer();
      const r = to.getBoundingClientRect();
      const at = { clientX: r.left + x, clientY: r.top + y };
      const fire = (el, type, where = {}) =>
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, ...where }));
      const pause = () => new Promise((res) => setTimeout(res, 60));
      fire(from, 'dragstart');
      await pause();
      fire(to, 'dragenter', at);
      fire(to, 'dragover', at);
      await pause();
      fire(to, 'dragover', at);
      await pause();
      fire(to, 'drop', at);
      fire(from, 'dragend');
      done();
    },
    from,
    to,
    x,
    y,
  );
}

async function type(css, value) {
  const el = await $(css);
  await el.click();
  await js(`document.querySelector(arguments[0]).select?.()`, css);
  await el.sendKeys(value);
  return el;
}

const tabCount = async () => (await $$('[data-testid=tab]')).length;
const address = () => js(`return document.querySelector('[data-testid=address]').value`);
const activeLoaded = () =>
  js(`const t = document.querySelector('[data-testid=tab][aria-selected=true]');
      return !!t && !t.querySelector('.spinner');`);

async function go(value) {
  await type('[data-testid=address]', value + Key.ENTER);
  await until_(`the page of ${value} loaded`, async () => (await activeLoaded()) && (await address()) !== '');
}

// Answers a GTK file chooser of this program: types a path into it.
async function chooseFile(title, path) {
  const env = { ...process.env, DISPLAY: display };
  let win = '';
  for (let i = 0; i < 50 && !win; i++) {
    win = spawnSync('xdotool', ['search', '--name', title], { env, encoding: 'utf8' }).stdout.trim().split('\n')[0];
    if (!win) await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(win, `the dialog "${title}" opened`);
  await shot('file-dialog');
  const x = (args) => spawnSync('xdotool', args, { env, encoding: 'utf8' });
  x(['windowfocus', '--sync', win]);
  x(['key', '--window', win, 'ctrl+l']);
  await new Promise((r) => setTimeout(r, 300));
  x(['key', '--window', win, 'ctrl+a']);
  x(['type', '--window', win, '--delay', '5', path]);
  await new Promise((r) => setTimeout(r, 300));
  // Under load the location entry's completion can take the first Return;
  // press it until the dialog has gone.
  for (let i = 0; i < 8; i++) {
    x(['key', '--window', win, 'Return']);
    await new Promise((r) => setTimeout(r, 750));
    if (!x(['search', '--onlyvisible', '--name', title]).stdout.trim()) return;
  }
  assert.fail(`the dialog "${title}" did not take the path ${path}`);
}

const hasXdotool = spawnSync('xdotool', ['version']).status === 0;
let tabsLanded = false;
let bookmarksLanded = false;

// --- steps -----------------------------------------------------------------

test('the start page is the first tab', async () => {
  tabsLanded = await bound('browser_tab_open');
  bookmarksLanded = await bound('bookmarks_add');
  assert.equal(await tabCount(), 1);
  assert.match(await text('[data-testid=start-page]'), /core pong/);
  await shot('start');
});

test("what's new is announced once for the new version", async (t) => {
  if (!(await bound('whats_new_list'))) return t.skip("the what's-new commands have not landed");
  await until_('the notice shows', async () => (await $$('[data-testid=whats-new-banner]')).length === 1);
  await shot('whats-new-notice');
  await (await $('[data-testid=whats-new-open]')).click();
  await until_('release notes show', async () => (await $$('.release')).length > 0);
  await shot('whats-new-notes');
  await (await $('[data-testid=settings-close]')).click();
  assert.equal((await $$('[data-testid=whats-new-banner]')).length, 0);
  assert.equal((await callCore('whats_new_pending', {})).value, null, 'dismissed for this version');
});

test('a typed address opens a loopback page over the page area', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  await go(`${origin}/a`);
  assert.equal(await address(), `${origin}/a`);
  assert.match(await text('[data-testid=tab][aria-selected=true]'), /127\.0\.0\.1/);
  await assertPageShown('/a');
  await shot('page-a');
});

test('a second tab, then search words in the address bar', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  await (await $('[data-testid=new-tab]')).click();
  assert.equal(await tabCount(), 2);
  await until_('the start page shows', async () => (await $$('[data-testid=start-page]')).length === 1);
  await until_('the address bar has the focus', async () =>
    (await js(`return document.activeElement?.dataset.testid`)) === 'address');
  await (await $('[data-testid=start-search]')).click();
  await (await $('[data-testid=start-search]')).sendKeys(`${origin}/b`, Key.ENTER);
  await until_('page B loaded', async () => (await address()) === `${origin}/b`);
  await assertPageShown('/b');
  await shot('second-tab');

  await go('orvane browser test');
  assert.match(await address(), /\/search\?q=orvane%20browser%20test$/);
  await shot('search-words');
});

test('back and forward walk the tab history', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  await (await $('[data-testid=back]')).click();
  await until_('back on page B', async () => (await address()) === `${origin}/b` && (await activeLoaded()));
  await assertPageShown('/b');
  assert.equal(await attr('[data-testid=forward]', 'disabled'), null, 'forward is possible');
  await (await $('[data-testid=forward]')).click();
  await until_('forward to the search', async () => /search\?q=/.test(await address()) && (await activeLoaded()));
  await (await $('[data-testid=back]')).click();
  await until_('back on page B again', async () => (await address()) === `${origin}/b` && (await activeLoaded()));
});

test('switching and reordering tabs shows the right page', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  const [first] = await $$('[data-testid=tab]');
  await first.click();
  await until_('page A is back', async () => (await address()) === `${origin}/a`);
  await assertPageShown('/a');
  await shot('switched-to-first');

  // Drag the first tab behind the second.
  const tabs = await $$('[data-testid=tab]');
  const r = await tabs[1].getRect();
  await drag(tabs[0], tabs[1], r.width - 4, r.height / 2);
  await until_('page A is now the second tab', async () =>
    (await js(`return document.querySelectorAll('[data-testid=tab]')[1].getAttribute('aria-selected')`)) === 'true');
});

test('keyboard shortcuts open and close tabs', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  const body = await $('body');
  await js(`document.activeElement?.blur()`);
  await body.sendKeys(Key.chord(Key.CONTROL, 't'));
  await until_('Ctrl+T opened a tab', async () => (await tabCount()) === 3);
  await until_('the address bar has the focus', async () =>
    (await js(`return document.activeElement?.dataset.testid`)) === 'address');
  await js(`document.activeElement?.blur()`);
  await body.sendKeys(Key.chord(Key.CONTROL, 'w'));
  await until_('Ctrl+W closed it', async () => (await tabCount()) === 2);
});

test('closing a tab shows its neighbour', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  // The tab of page B (now first) is closed; page A stays.
  const tabs = await $$('[data-testid=tab]');
  await tabs[0].click();
  await until_('page B shows', async () => (await address()) === `${origin}/b`);
  await (await tabs[0].findElement(By.css('[data-testid=tab-close]'))).click();
  await until_('one tab left', async () => (await tabCount()) === 1);
  assert.equal(await address(), `${origin}/a`);
  await assertPageShown('/a');
  await shot('tab-closed');
});

test('a private tab opens on the ephemeral profile', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  await (await $('[data-testid=profile-menu]')).click();
  await until_('the profile menu opened', async () => (await $$('.profile-menu')).length === 1);
  await shot('profile-menu');
  await (await $('[data-testid=new-private-tab]')).click();
  await until_('the address bar has the focus', async () =>
    (await js(`return document.activeElement?.dataset.testid`)) === 'address');
  await (await $('[data-testid=address]')).sendKeys(`${origin}/c`, Key.ENTER);
  await until_('page C loaded', async () => (await address()) === `${origin}/c` && (await activeLoaded()));
  await assertPageShown('/c');
  assert.match(await text('[data-testid=tab][aria-selected=true]'), /Private/);
  await shot('private-tab');
  await body_ctrl('w');
  await until_('back to one tab', async () => (await tabCount()) === 1);
});

async function body_ctrl(key) {
  await js(`document.activeElement?.blur()`);
  await (await $('body')).sendKeys(Key.chord(Key.CONTROL, key));
}

test('the star bookmarks the page and the bar shows it', async (t) => {
  if (!tabsLanded || !bookmarksLanded) return t.skip('the tab or bookmark commands have not landed');
  await (await $('[data-testid=star]')).click();
  await until_('the bookmark popover opened', async () => (await $$('[data-testid=star-title]')).length === 1);
  const title = await $('[data-testid=star-title]');
  await js(`document.querySelector('[data-testid=star-title]').select()`);
  await title.sendKeys('Loopback page A');
  await shot('star-popover');
  await (await $('[data-testid=star-done]')).click();
  await until_('the bar shows the bookmark', async () => /Loopback page A/.test(await text('[data-testid=bookmarks-bar]')));
  assert.equal(await attr('[data-testid=star]', 'aria-pressed'), 'true');
  await assertPageShown('/a');
  await shot('bookmarked');
});

test('the bookmarks panel finds, renames and moves bookmarks', async (t) => {
  if (!bookmarksLanded) return t.skip('the bookmark commands have not landed');
  await (await $('[data-testid=bookmarks-button]')).click();
  await until_('the panel opened', async () => (await $$('[data-testid=bookmarks-panel]')).length === 1);
  if (tabsLanded) await assertPageShown('/a'); // the page narrows beside the panel

  await (await $('[data-testid=new-folder]')).click();
  await until_('the new folder is being named', async () => (await $$('[data-testid=rename-input]')).length === 1);
  await (await $('[data-testid=rename-input]')).sendKeys('Work', Key.ENTER);
  await until_('the folder is called Work', async () =>
    (await js(`return [...document.querySelectorAll('[data-testid=bookmark-row][data-kind=folder]')].some(r => r.innerText.includes('Work'))`)));

  // Drag the bookmark into the folder.
  const link = await driver.findElement(By.xpath("//*[@data-testid='bookmark-row'][contains(., 'Loopback page A')]"));
  const folder = await driver.findElement(By.xpath("//*[@data-testid='bookmark-row'][@data-kind='folder'][contains(., 'Work')]"));
  await drag(link, folder, 40, (await folder.getRect()).height / 2);
  await until_('the bookmark sits in Work', async () => {
    const [b] = (await callCore('bookmarks_search', { query: 'Loopback' })).value;
    const tree = (await callCore('bookmarks_tree', {})).value;
    const work = tree[1].children.find((n) => n.title === 'Work');
    return !!b && !!work && b.parentId === work.id;
  });
  await shot('moved-into-folder');

  await type('[data-testid=bookmark-search]', 'loopback');
  await until_('the search finds it', async () => (await $$('[data-testid=bookmark-row]')).length === 1);
  const row = await $('[data-testid=bookmark-row]');
  await driver.actions().move({ origin: row }).perform();
  await (await row.findElement(By.css('[data-testid=rename]'))).click();
  const input = await $('[data-testid=rename-input]');
  await js(`document.querySelector('[data-testid=rename-input]').select()`);
  await input.sendKeys('Page A on loopback', Key.ENTER);
  await until_('renamed', async () => /Page A on loopback/.test(await text('[data-testid=bookmarks-panel]')));
  await shot('bookmark-search');
  await type('[data-testid=bookmark-search]', Key.chord(Key.CONTROL, 'a') + Key.BACK_SPACE);
});

test('bookmarks import from a detected browser and from a Netscape file, and export', async (t) => {
  if (!bookmarksLanded) return t.skip('the bookmark commands have not landed');
  await (await $('[data-testid=import-toggle]')).click();
  await until_('Chrome is offered', async () => /Chrome \(Person 1\)/.test(await text('[data-testid=import-section]')));
  await shot('import-sources');
  const source = await $('[data-testid=import-source] button');
  await source.click();
  await until_('Chrome imported', async () => /Imported 2 bookmarks/.test(await text('[data-testid=bookmarks-status]') ?? ''));
  assert.match(await text('[data-testid=bookmarks-panel]'), /Imported from Chrome/);
  await shot('imported-from-chrome');

  if (!hasXdotool) return t.skip('xdotool is not installed: the native file dialogs cannot be answered');
  await (await $('[data-testid=import-toggle]')).click();
  await (await $('[data-testid=import-file]')).click();
  await chooseFile('Import bookmarks from a file', join(home, 'import.html'));
  await until_('the file imported', async () => /Imported 3 bookmarks in 1 folder/.test(await text('[data-testid=bookmarks-status]') ?? ''), 15000);
  assert.match(await text('[data-testid=bookmarks-panel]'), /Imported from HTML \(import\.html\)/);
  await shot('imported-from-file');

  const out = join(home, 'exported');
  await (await $('[data-testid=export]')).click();
  await chooseFile('Export bookmarks', out);
  await until_('exported', async () => /Exported 6 bookmarks to exported\.html/.test(await text('[data-testid=bookmarks-status]') ?? ''), 15000);
  const html = readFileSync(`${out}.html`, 'utf8');
  assert.match(html, /NETSCAPE-Bookmark-file-1/);
  for (const url of [`${origin}/a`, 'https://imported-two.example/docs', 'https://from-chrome.example/'])
    assert.ok(html.includes(url), `the export holds ${url}`);
  await shot('exported');
});

test('live updates reach the panel', async (t) => {
  if (!bookmarksLanded) return t.skip('the bookmark commands have not landed');
  const r = await callCore('bookmarks_add', { input: { title: 'Added elsewhere', url: 'https://elsewhere.example/' } });
  assert.equal(r.ok, true);
  await until_('the panel shows it', async () => /Added elsewhere/.test(await text('[data-testid=bookmarks-panel]')));
  const row = await driver.findElement(By.xpath("//*[@data-testid='bookmark-row'][contains(., 'Added elsewhere')]"));
  await driver.actions().move({ origin: row }).perform();
  await (await row.findElement(By.css('[data-testid=delete]'))).click();
  const rows = () => js(`return [...document.querySelectorAll('[data-testid=bookmark-row]')].map((r) => r.innerText).join('\\n')`);
  await until_('deleted', async () => !/Added elsewhere/.test(await rows()));
  assert.match(await text('[data-testid=bookmarks-status]'), /Deleted “Added elsewhere”/);
  await (await $('[data-testid=bookmarks-button]')).click();
});

test('a provider key is stored, tested and deleted, and never shown', async (t) => {
  if (!(await bound('secret_set'))) return t.skip('the credential commands have not landed');
  await (await $('[data-testid=settings-button]')).click();
  await (await $('[data-testid=settings-providers]')).click();
  const openai = await $('[data-provider=openai]');
  await (await openai.findElement(By.xpath(".//button[contains(., 'Set key')]"))).click();
  await (await $('[data-testid=provider-key]')).sendKeys('sk-e2e-secret-123', Key.ENTER);
  const status = () => text('[data-provider=openai] [data-testid=provider-status]');
  const result = () => text('[data-provider=openai] [data-testid=provider-result]');
  const saved = await driver
    .wait(async () => (await status()) === 'Key stored' || /keyring/i.test((await result()) ?? ''), 10000)
    .catch(() => false);
  if ((await status()) !== 'Key stored') return t.skip(`no usable secret store here: ${await result()}`);
  assert.ok(saved);
  const source = await driver.getPageSource();
  assert.ok(!source.includes('sk-e2e-secret-123'), 'the stored key is nowhere in the page');
  await shot('provider-key-stored');

  if (ollama) {
    const local = await $('[data-provider=ollama]');
    await (await local.findElement(By.xpath(".//button[contains(., 'Test')]"))).click();
    await (await $('[data-provider=ollama] [data-testid=provider-test]')).click();
    await until_('the local provider answered', async () =>
      /answered: “pong from loopback”/.test((await text('[data-provider=ollama] [data-testid=provider-result]')) ?? ''));
    await shot('provider-tested');
  }

  await (await openai.findElement(By.xpath(".//button[contains(., 'Delete')]"))).click();
  await until_('the key is gone', async () => (await status()) === 'No key');
});

test('resources, site data and updates', async (t) => {
  if (await bound('resources_watch')) {
    await (await $('[data-testid=settings-resources]')).click();
    await until_('the resource table fills', async () => /main/.test((await text('[data-testid=resources-table]')) ?? ''));
    await shot('resources');
  }
  if (tabsLanded && (await bound('browser_tab_clear_site_data'))) {
    await (await $('[data-testid=settings-sitedata]')).click();
    await (await $('[data-testid=site-data-clear]')).click();
    await until_('cleared', async () => /127\.0\.0\.1/.test((await text('[data-testid=site-data-result]')) ?? ''), 25000);
    await shot('site-data');
  }
  if (await bound('update_install')) {
    await (await $('[data-testid=settings-updates]')).click();
    await (await $('[data-testid=update-check]')).click();
    // Nothing leaves this machine: the check ends in a shown failure or an answer.
    await until_('the check answered', async () => (await $$('[data-testid=update-status], .result')).length > 0, 40000);
    await shot('updates');
  }
  await (await $('[data-testid=settings-shortcuts]')).click();
  await shot('shortcuts');
  await (await $('[data-testid=settings-close]')).click();
  if (tabsLanded) await assertPageShown('/a');
  if (!tabsLanded) t.skip('the tab commands have not landed: no site data step');
});

test('the page follows a resized window', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  const before = await pageRect();
  try {
    await driver.manage().window().setRect({ width: 1000, height: 700 });
  } catch (e) {
    return t.skip(`the window cannot be resized here: ${e.message}`);
  }
  await until_('the page area shrank', async () => (await pageRect()).w < before.w);
  await assertPageShown('/a');
  await shot('resized');
  await driver.manage().window().setRect({ width: WIDTH, height: HEIGHT });
  await until_('the page area is back', async () => (await pageRect()).h === before.h);
  await assertPageShown('/a');
});

test('errors of the core are shown where they happened', async (t) => {
  if (!tabsLanded) return t.skip('the tab commands have not landed');
  await go('http://');
  await until_('the error shows', async () => /Invalid URL/.test((await text('[data-testid=tab-error]')) ?? ''));
  await shot('address-error');
});

test('no console errors and no content-security violations in the main window', async () => {
  const violations = await js('return window.__cspViolations');
  assert.deepEqual(violations, []);
  assert.deepEqual(consoleErrors(app.output()), []);
  assert.ok(existsSync(shots));
});

// The DevTools drawer in the real program: a loopback page that fetches,
// logs, throws from a source-mapped script and shifts its layout, read in
// every drawer view; then the frame time while a page logs 200 lines a second.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { consoleErrors, launch, shotsDir } from './harness.mjs';
import { connectAgent, pageHelpers } from './devmode-agent.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-drawer-e2e-'));
const SECRET = 'sk-fixture-7f3a9c2e51';
const env = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') };

// The authored source; the served script is the same text, mapped line by line.
const source = [
  'console.log("lab: loaded");',
  'fetch("/api/items", { headers: { Authorization: "Bearer ' + SECRET + '" } });',
  'fetch("/api/missing");',
  'fetch("/api/login", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ user: "ada", password: "' + SECRET + '" }) });',
  'console.warn("lab: slow path");',
  'setTimeout(() => {',
  '  document.body.insertAdjacentHTML("afterbegin", "<div style=\'height:300px\'>late banner</div>");',
  '}, 300);',
  'function explode() {',
  '  throw new Error("lab exploded");',
  '}',
  'setTimeout(explode, 500);',
];
const map = {
  version: 3,
  file: 'lab.js',
  sources: ['src/lab.ts'],
  sourcesContent: [source.join('\n')],
  names: [],
  mappings: ['AAAA', ...source.slice(1).map(() => 'AACA')].join(';'),
};
const pages = {
  '/blank': ['text/html', '<!doctype html><title>Blank</title><p>nothing yet</p>'],
  '/lab': ['text/html', '<!doctype html><title>Lab</title><h1>Lab</h1><p>Requests, logs, an error and a shift.</p><script src="/lab.js"></script>'],
  '/lab.js': ['text/javascript', source.join('\n') + '\n//# sourceMappingURL=/lab.js.map\n'],
  '/lab.js.map': ['application/json', JSON.stringify(map)],
  '/api/items': ['application/json', JSON.stringify({ items: [1, 2, 3] })],
  '/api/login': ['application/json', JSON.stringify({ token: SECRET })],
  '/noisy': ['text/html', '<!doctype html><title>Noisy</title><script src="/noisy.js"></script>'],
  // 200 lines a second: four every 20 ms.
  '/noisy.js': ['text/javascript', 'let n = 0; setInterval(() => { for (let i = 0; i < 4; i++) console.log("tick " + n++); }, 20);'],
};
let app;
let agent;
let server;
let origin;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  server = createServer((req, res) => {
    const page = pages[req.url.split('?')[0]];
    res.writeHead(page ? 200 : 404, { 'Content-Type': page ? page[0] : 'text/plain' });
    res.end(page ? page[1] : 'not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  app = await launch({
    binary,
    port: 8444 + (process.pid % 1000),
    shots: join(shotsDir(), 'drawer'),
    env,
  });
  ({ js, q, click, textOf, count } = pageHelpers(app));
});

after(async () => {
  await agent?.close().catch(() => {});
  await app?.stop();
  server?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

let js, q, click, textOf, count;
const until = (what, fn, ms = 15000) =>
  app.driver.wait(async () => {
    const failed = await textOf('[data-testid=drawer-error]');
    if (failed) throw new Error(`${what}: ${failed}`);
    return fn();
  }, ms, what);
async function go(path) {
  const address = await app.driver.findElement(By.css('[data-testid=address]'));
  await address.sendKeys(`${origin}${path}`, Key.ENTER);
  await until(`${path} to load`, async () => {
    const v = await js(`return ${q('[data-testid=address]')}.value`);
    return v === `${origin}${path}`;
  });
}
const noSecret = async (where) => {
  const dom = await js('return document.documentElement.outerHTML');
  assert.equal(dom.includes(SECRET), false, `no fixture secret in the DOM (${where})`);
};

test('the drawer reads a page that fetches, logs, throws and shifts its layout', async () => {
  // Developer mode on, and an agent connected.
  await click('[data-testid=settings-button]');
  await until('the Developer section', () => js(`return !!${q('[data-testid=settings-developer]')}`));
  await click('[data-testid=settings-developer]');
  await until('the developer status', () => js(`return !!${q('[data-testid=devmode-enabled]')}`));
  await click('[data-testid=devmode-enabled]');
  await until('the server', async () => (await js(`return ${q('[data-testid=devmode-status]')}?.dataset.listening`)) === 'true');
  const socket = await js(`return ${q('[data-testid=devmode-status] .dev-path')}.textContent`);
  await click('[data-testid=settings-close]');
  agent = await connectAgent({ binary, socketDir: dirname(socket), env });

  await click('[data-testid=drawer-button]');
  await until('the drawer', () => js(`return !!${q('[data-testid=drawer]')}`));
  assert.match(await textOf('[data-testid=drawer-not-captured]'), /This tab has no page to capture/);
  await app.shot('drawer-not-captured');

  await go('/blank');
  await until('the drawer to watch the tab', async () => !(await js(`return !!${q('[data-testid=drawer-not-captured]')}`)));
  await click('[data-testid=address-share]');
  await go('/lab');
  // An agent at work in the shared tab: its calls read the page's captured data,
  // which the drawer receives too.
  await new Promise((r) => setTimeout(r, 1200));
  const tabId = await js(`return ${q('[data-testid=tab]')}.dataset.tabId`);
  for (const name of ['network_requests', 'console_messages'])
    assert.notEqual((await agent.callTool({ name, arguments: { tabId } })).isError, true, name);

  // Network: the page's requests with status, type and size; a request's headers redacted by the core.
  await until('the requests', async () => {
    const text = await textOf('[data-testid=dt-net-list]');
    return /\/api\/items/.test(text) && /\/api\/missing/.test(text) && /\/api\/login/.test(text);
  });
  const missing = await js(
    `return [...document.querySelectorAll('[data-testid=dt-net-row]')].find((r) => r.textContent.includes('/api/missing'))?.classList.contains('is-bad')`,
  );
  assert.equal(missing, true, 'the 404 row is marked');
  await js(`[...document.querySelectorAll('[data-testid=dt-net-row]')].find((r) => r.textContent.includes('/api/items')).click()`);
  await until('the request details', () => js(`return !!${q('[data-testid=dt-net-detail]')}`));
  assert.match(await textOf('[data-testid=dt-net-detail]'), /authorization/i);
  await noSecret('network');
  await app.shot('drawer-network');
  await js(`[...document.querySelectorAll('[data-testid=dt-net-row]')].find((r) => r.textContent.includes('/api/login')).click()`);
  await until('the login details', async () => /api\/login/.test((await textOf('[data-testid=dt-net-detail]')) ?? ''));
  await noSecret('a request body with a password');
  const net = await app.driver.findElement(By.css('[data-testid=dt-net-filter]'));
  await net.sendKeys('missing');
  await until('the filter', async () => (await count('[data-testid=dt-net-row]')) === 1);
  await app.shot('drawer-network-filtered');

  // Console: levels and texts.
  await click('[data-testid=drawer-console]');
  await until('the console lines', async () => {
    const text = (await textOf('[data-testid=dt-console-list]')) ?? '';
    return text.includes('lab: loaded') && text.includes('lab: slow path');
  });
  assert.equal(await count('[data-testid=dt-console-row].is-warn'), 1);
  await app.shot('drawer-console');

  // Errors: the group with its source-mapped place and the authored lines around it.
  await until('the error count', async () => Number((await textOf('[data-testid=drawer-errors-count]')) ?? 0) >= 1);
  await click('[data-testid=drawer-errors]');
  await until('the error group', async () => /lab exploded/.test((await textOf('[data-testid=dt-errors]')) ?? ''));
  // The agent reads the inbox too; the place comes through the page's source map.
  await until('its source line', async () => {
    await agent.callTool({ name: 'errors', arguments: { tabId } });
    const place = (await textOf('[data-testid=dt-error-place]')) ?? '';
    return place === `${origin}/src/lab.ts:10:1`;
  });
  // Every group the count names is listed, also those the core's throttled event passed over.
  await until('every group', async () => (await count('[data-testid=dt-error]')) === Number(await textOf('[data-testid=drawer-errors-count]')));
  assert.match(await textOf('[data-testid=dt-errors]'), /\/api\/missing/);
  const snippet = await js(`return ${q('[data-testid=dt-error-snippet] .is-here')}?.textContent`);
  assert.match(snippet, /throw new Error\("lab exploded"\)/);
  await noSecret('errors');
  await app.shot('drawer-errors');

  // Performance: the vitals of the load with their ratings.
  await click('[data-testid=drawer-performance]');
  await until('the vitals', () => js(`return !!${q('[data-testid=dt-perf]')}`), 20000);
  assert.match(await textOf('[data-testid=dt-vital-cls]'), /CLS/);
  await app.shot('drawer-performance');

  // The shortcut closes and opens it; an agent can show it at a view.
  const body = await app.driver.findElement(By.css('body'));
  await body.sendKeys(Key.chord(Key.CONTROL, Key.SHIFT, 'j'));
  await until('the drawer to close', () => js(`return !${q('[data-testid=drawer]')}`));
  const shown = await agent.callTool({ name: 'devtools_show', arguments: { tabId, view: 'console' } });
  assert.notEqual(shown.isError, true, JSON.stringify(shown.content));
  await until('the agent to open it at the console', () => js(`return ${q('[data-testid=drawer-console]')}?.getAttribute('aria-selected') === 'true'`));
  assert.deepEqual(consoleErrors(app.output()), []);
});

test('the drawer keeps up with a page that logs 200 lines a second', async () => {
  await click('[data-testid=drawer-console]');
  await go('/noisy');
  const tabId = await js(`return ${q('[data-testid=tab]')}.dataset.tabId`);
  // The agent reads the console every 250 ms, as the core's own drain would.
  let reading = true;
  const reader = (async () => {
    while (reading) {
      await agent.callTool({ name: 'console_messages', arguments: { tabId } }).catch(() => {});
      await new Promise((r) => setTimeout(r, 250));
    }
  })();
  await until('the first ticks', async () => /tick \d+/.test((await textOf('[data-testid=dt-console-list]')) ?? ''));
  const rowsBefore = await js(`return Number(${q('[data-testid=dt-console-list]')}.dataset.rows)`);
  // Frame times of the interface over three seconds, while the lines arrive.
  const frames = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const times = [];
    let last = performance.now();
    const end = last + 3000;
    const step = (t) => {
      times.push(t - last);
      last = t;
      if (t < end) requestAnimationFrame(step);
      else done(times);
    };
    requestAnimationFrame(step);
  `);
  const rowsAfter = await js(`return Number(${q('[data-testid=dt-console-list]')}.dataset.rows)`);
  reading = false;
  await reader;
  const sorted = [...frames].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const p95 = sorted[Math.floor(sorted.length * 0.95)];
  console.log(`drawer frame time while logging 200 lines/s: median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, ` +
    `${frames.length} frames, console rows ${rowsBefore} -> ${rowsAfter}`);
  // The list draws only the rows in view, however many it holds.
  assert.ok((await count('[data-testid=dt-console-row]')) < 60, 'only the rows in view are drawn');
  await app.shot('drawer-noisy');
  assert.deepEqual(consoleErrors(app.output()), []);
});

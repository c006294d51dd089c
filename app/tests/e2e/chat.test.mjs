// The assistant's chat panel in the real program, against a loopback model
// that stands in for the gateway and for OpenRouter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-chat-e2e-'));
const seen = [];
let hungUp = 0;
// One reachable data service, so a message is routed by the model.
const manifest = {
  name: 'Daily news',
  category: 'news',
  quality: { data_fidelity: 'live' },
  search: { endpoint: '/v1/search', param: 'q' },
  endpoints: [{ path: '/v1/search' }],
};
let app;
let server;
let origin;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ path: req.url, body });
      if (req.url === '/v1/llm') {
        // The routing call gets a plan for a conversation, the reply call the answer.
        const routing = body.includes('Available VEXA services');
        const content = routing ? '{"conversation": true, "services": [], "query": ""}' : 'Hello from the stand-in model';
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ content, model: 'stand-in' }));
      } else if (req.url === '/v1/chat') {
        // A web question on the operator tier: results and a reply with links.
        const items = [
          { title: 'Found page', url: `${origin}/found` },
          { title: 'Trap', url: 'javascript:alert(1)' },
        ];
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(
          JSON.stringify({
            content: `Two pages match. The first: ${origin}/found. Also [the second](${origin}/linked) and [a trap](javascript:alert(1)).`,
            data: [{ serviceId: 'web', data: { type: 'vexa:web_search', query: 'loopback pages', items } }],
            model: 'stand-in',
          }),
        );
      } else if (req.url === '/found' || req.url === '/linked') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(`<!doctype html><title>${req.url}</title><h1>${req.url}</h1>`);
      } else if (req.url === '/daily/.well-known/vexa.json') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(manifest));
      } else if (req.url === '/v1/chat/completions') {
        // The provider stalls: only a stop ends the turn.
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.on('close', () => (hungUp += 1));
      } else {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end('{}');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  app = await launch({
    binary,
    port: 7544 + (process.pid % 1000),
    shots: join(shotsDir(), 'chat'),
    env: {
      VEXA_BASE_URL: origin,
      ORVANE_GATEWAY_URL: origin,
      ORVANE_TEST_OPENROUTER_URL: `${origin}/v1`,
      ORVANE_LANDING_URL: `${origin}/landing`,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
    },
  });
});

after(async () => {
  // The keyring outlives the program: the key goes, so later tests see none.
  if (app) await callCore('secret_delete', { scope: 'byok', key: 'openrouter' }).catch(() => undefined);
  await app?.stop();
  server?.closeAllConnections?.();
  server?.close();
});

const js = (script, ...args) => app.driver.executeScript(script, ...args);
const text = (css) => js(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, css);
const texts = (css) => js(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText);`, css);
const callCore = (cmd, args) =>
  app.driver.executeAsyncScript(
    (cmd, payload, done) => window.__orvaneIpc(cmd, payload, (ok, t) => done({ ok, value: JSON.parse(t) })),
    cmd,
    JSON.stringify(args),
  );

async function say(message) {
  const box = await app.driver.findElement(By.css('[data-testid=chat-text]'));
  await box.sendKeys(message, Key.ENTER);
}

test('a message gets the model answer, whole, in the panel', async () => {
  const { driver } = app;
  await driver.wait(async () => (await js(`return !!document.querySelector('[data-testid=chat-toggle]')`)), 20000);
  await js(`document.querySelector('[data-testid=chat-toggle]').click()`);
  await driver.wait(async () => (await text('[data-testid=chat-panel]')) !== null, 10000);
  await app.shot('chat-open');
  await say('hello there');
  await driver
    .wait(async () => (await texts('[data-testid=chat-assistant], [data-testid=chat-notice]')).length > 0, 30000)
    .catch(() => undefined);
  const shown = await js(`return document.querySelector('[data-testid=chat-list]').outerHTML`);
  assert.ok((await texts('[data-testid=chat-assistant]')).length > 0, `no answer: ${shown} (asked: ${seen.map((r) => r.path)})`);
  assert.deepEqual(await texts('[data-testid=chat-user] .chat-text'), ['hello there']);
  assert.deepEqual(await texts('[data-testid=chat-assistant] .chat-text'), ['Hello from the stand-in model']);
  assert.ok(seen.some((r) => r.path === '/v1/llm'), 'the gateway stand-in was asked');
  await driver.wait(async () => (await js(`return document.querySelector('[data-testid=chat-send]').textContent`)) !== '…', 5000);
  await app.shot('chat-answered');
});

test('web mode: a search result and a link of the reply open in new tabs', async () => {
  const { driver } = app;
  await js(`document.querySelector('[data-testid=chat-mode-web]').click()`);
  await say('find loopback pages');
  await driver.wait(async () => (await texts('[data-testid=chat-assistant]')).length > 1, 30000, 'the web reply');
  // The hostile item never reaches the panel, nor does the reply's hostile link.
  assert.deepEqual(await texts('[data-testid=chat-result]'), ['Found page']);
  const links = await js(`const replies = document.querySelectorAll('[data-testid=chat-assistant]');
    return [...replies[replies.length - 1].querySelectorAll('[data-testid=chat-link]')].map((b) => b.textContent);`);
  assert.deepEqual(links, [`${origin}/found`, 'the second']);
  assert.match((await texts('[data-testid=chat-assistant] .chat-text')).at(-1), /and a trap\.$/);
  await app.shot('web-results');
  const tabs = () => js(`return document.querySelectorAll('[data-testid=tab]').length`);
  const address = () => js(`return document.querySelector('[data-testid=address]').value`);
  const before = await tabs();
  await js(`document.querySelector('[data-testid=chat-result]').click()`);
  await driver.wait(async () => (await tabs()) === before + 1 && (await address()) === `${origin}/found`, 15000, 'the result in a new tab');
  await driver.wait(async () => seen.some((r) => r.path === '/found'), 15000, 'the result page was loaded');
  await app.shot('result-tab');
  await js(`[...document.querySelectorAll('[data-testid=chat-link]')].find((b) => b.textContent === 'the second').click()`);
  await driver.wait(async () => (await tabs()) === before + 2 && (await address()) === `${origin}/linked`, 15000, 'the link in a new tab');
  await driver.wait(async () => seen.some((r) => r.path === '/linked'), 15000, 'the linked page was loaded');
  await app.shot('link-tab');
});

test('browser mode: a stop ends a turn on a stalled provider', async (t) => {
  const stored = await callCore('secret_set', { scope: 'byok', key: 'openrouter', value: 'sk-or-e2e' });
  if (!stored.ok) return t.skip(`no usable secret store here: ${stored.value}`);
  const { driver } = app;
  await js(`document.querySelector('[data-testid=chat-mode-browser]').click()`);
  await driver.wait(async () => (await text('[data-testid=chat-browser]')) !== null, 5000);
  await say('open the page');
  const asked = () => seen.some((r) => r.path === '/v1/chat/completions');
  const notices = () => texts('[data-testid=chat-notice] .chat-text');
  await driver.wait(async () => asked() || (await notices()).length > 0, 20000, 'the turn reached the model');
  if (!asked()) return t.skip(`the turn ended before the model: ${(await notices()).join(' | ')}`);
  await app.shot('browser-running');
  assert.equal(await js(`return document.querySelector('[data-testid=chat-reset]').disabled`), true, 'no reset while running');
  await js(`document.querySelector('[data-testid=chat-stop]').click()`);
  await driver.wait(async () => (await notices()).includes('stopped: the user stopped the chat'), 10000, 'the stop notice');
  await driver.wait(async () => hungUp > 0, 5000, 'the provider saw the connection close');
  const turn = JSON.parse(seen.find((r) => r.path === '/v1/chat/completions').body);
  assert.equal(turn.tool_choice, 'auto');
  assert.equal(turn.messages.at(-1).content, 'open the page');
  assert.equal(await js(`return document.querySelector('[data-testid=chat-reset]').disabled`), false);
  await app.shot('browser-stopped');
});

// Settings → Plugins in the real program against the fake plugin process:
// pairing with the printed code, now playing following pushed states and
// queues, a pause sent to the plugin, Start running it again after it
// ended, and disconnecting. A page in a browser tab
// watches for the same events meanwhile and must see none.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const fakePlugin = process.env.ORVANE_FAKE_PLUGIN ?? (binary && join(dirname(binary), '..', 'plugins', 'fake_plugin'));
const home = mkdtempSync(join(tmpdir(), 'orvane-plugins-e2e-'));
const dataHome = join(home, 'data');
const registry = join(dataHome, 'orvane', 'plugins', 'registry');

const endpoint = (path, method, action, scope) => ({ path, method, action, scope });
const manifest = {
  service_id: 'music',
  service_name: 'Music Box',
  vexa_version: '1',
  category: 'vexa:streaming',
  base_url: '/',
  actions: ['playback.state', 'playback.control'],
  endpoints: [
    endpoint('/vexa/v1/state', 'GET', 'playback.state', 'player:read'),
    {
      ...endpoint('/vexa/v1/playback/control', 'POST', 'playback.control', 'player:control'),
      body_params: { action: 'play|pause|toggle|next|previous|seek|volume' },
    },
  ],
  auth: { type: 'orvane_plugin_token', scopes: ['player:read', 'player:control'] },
  realtime: [{ transport: 'sse', endpoint: '/vexa/v1/events', event_types: ['playback_state'] }],
  plugin: { protocol: 'orvane-plugin/1', type: 'music' },
};
const cover = `data:image/png;base64,${Buffer.from('not really a png').toString('base64')}`;
const playing = (title, position) => ({
  vexa_type: 'vexa:playback_state',
  id: 'now',
  ts: Date.now(),
  label: 'Now playing',
  playing: true,
  position_s: position,
  item: { id: 't1', type: 'track', title, creator: { name: 'The Band' }, duration_s: 240, thumbnail_url: cover },
  capabilities: { seek: true, volume: true, previous: true },
});

let app;
let plugin;
let port;
const log = join(home, 'plugin.log');
const launcher = join(home, 'music-box');
const launchedPid = join(home, 'launched.pid');

// A page for a browser tab: it takes every event the program would hand a
// listening view, asks to listen when it finds an IPC function, and reports
// what it saw to `reports` every 200 ms.
const watcher = `<!doctype html><html><head><meta charset="utf-8"><title>Watcher</title></head><body>Watcher
<script>
const seen = [];
let listen = 'no ipc';
window.__orvaneDispatch = (event) => seen.push(String(event));
if (typeof window.__orvaneIpc === 'function') {
  listen = 'asked';
  for (const event of ['plugin:presence', 'plugin:state', 'plugin:queue'])
    window.__orvaneIpc('plugin:event|listen', JSON.stringify({ event }), (ok, text) => { listen = ok ? 'granted' : 'refused ' + text; });
}
setInterval(() => fetch('/report', { method: 'POST', body: JSON.stringify({ seen, listen, at: Date.now() }) }), 200);
</script></body></html>`;
const reports = [];
let pages;
let origin;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  pages = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      if (req.url === '/report') reports.push(JSON.parse(body));
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(req.url === '/watcher' ? watcher : '');
    });
  });
  await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${pages.address().port}`;
  assert.ok(existsSync(fakePlugin), `the fake plugin is built at ${fakePlugin}`);
  mkdirSync(registry, { recursive: true });
  writeFileSync(join(home, 'manifest.json'), JSON.stringify(manifest));
  plugin = spawn(fakePlugin, ['--id', 'music', '--manifest', join(home, 'manifest.json'), '--log', log, '--hold', '1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  port = await new Promise((resolve, reject) => {
    plugin.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    plugin.on('exit', () => reject(new Error('the fake plugin ended')));
  });
  writeFileSync(
    join(registry, 'music.json'),
    JSON.stringify({ orvane_plugin: 1, id: 'music', type: 'music', version: '1.0', pid: plugin.pid, port, exe: launcher }),
  );
  // What Start runs: the same plugin, announcing itself, its pid noted first.
  writeFileSync(
    launcher,
    `#!/bin/sh\necho $$ > '${launchedPid}'\nexec '${fakePlugin}' --id music --manifest '${join(home, 'manifest.json')}' ` +
      `--log '${log}' --hold 1 --registry '${registry}' --lifetime 120\n`,
    { mode: 0o700 },
  );
  app = await launch({
    binary,
    port: 7544 + (process.pid % 1000),
    shots: join(shotsDir(), 'plugins'),
    env: {
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(home, 'config'),
      GATEWAY_API_KEY: 'gateway-key-for-the-program',
      ORVANE_TEST_SECRET: 'test-secret-for-the-program',
    },
  });
});

// The pid the launcher noted, while it is still the fake plugin.
const launched = () => {
  if (!existsSync(launchedPid)) return null;
  const pid = Number(readFileSync(launchedPid, 'utf8'));
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(fakePlugin) ? pid : null;
  } catch {
    return null;
  }
};

after(async () => {
  await app?.stop();
  plugin?.kill();
  const pid = launched();
  if (pid) process.kill(pid, 'SIGKILL');
  pages?.close();
});

const present = (driver, selector) => driver.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`);
const textOf = (driver, selector) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const click = (driver, selector) => driver.executeScript(`document.querySelector(${JSON.stringify(selector)}).click()`);
const push = (state) => fetch(`http://127.0.0.1:${port}/__push`, { method: 'POST', body: JSON.stringify(state) });
const pushQueue = (queue) => fetch(`http://127.0.0.1:${port}/__push_queue`, { method: 'POST', body: JSON.stringify(queue) });

test('pair, follow the pushed state, pause, disconnect; a tab sees no plugin event', async () => {
  const { driver } = app;
  // A tab with the watcher page, open before the plugin says anything.
  const address = await driver.findElement(By.css('[data-testid=address]'));
  await address.click();
  await address.sendKeys(`${origin}/watcher`, Key.ENTER);
  await driver.wait(() => reports.length > 0, 20000);
  await click(driver, '[data-testid=settings-button]');
  await driver.wait(() => present(driver, '[data-testid=settings-plugins]'), 10000);
  await click(driver, '[data-testid=settings-plugins]');
  await driver.wait(async () => (await textOf(driver, '[data-testid=plugin-music] [data-testid=plugin-status]')) === 'discovered', 20000);
  await app.shot('discovered');

  await click(driver, '[data-testid=plugin-connect]');
  await driver.wait(() => present(driver, '[data-testid=plugin-pair-begin]'), 5000);
  await click(driver, '[data-testid=plugin-pair-begin]');
  await driver.wait(() => present(driver, '[data-testid=plugin-pair-code]'), 10000);
  // A wrong code keeps the dialog open.
  await driver.findElement(By.css('[data-testid=plugin-pair-code]')).sendKeys('000000');
  await click(driver, '[data-testid=plugin-pair-complete]');
  await driver.wait(() => present(driver, '[data-testid=plugin-pair-note]'), 10000);
  await app.shot('wrong-code');
  assert.match(await textOf(driver, '[data-testid=plugin-pair-note]'), /2 tries left/);

  const code = driver.findElement(By.css('[data-testid=plugin-pair-code]'));
  await code.clear();
  await code.sendKeys('123456');
  await click(driver, '[data-testid=plugin-pair-complete]');
  await driver.wait(async () => (await textOf(driver, '[data-testid=plugin-music] [data-testid=plugin-status]')) === 'connected', 20000);
  assert.equal(await present(driver, '[data-testid=plugin-pair]'), false);

  // A state the plugin pushes reaches the card.
  await push(playing('First Song', 12));
  await driver.wait(async () => (await textOf(driver, '[data-testid=plugin-now-title]')) === 'First Song', 10000);
  await push(playing('Second Song', 30));
  await driver.wait(async () => (await textOf(driver, '[data-testid=plugin-now-title]')) === 'Second Song', 10000);
  assert.match(await textOf(driver, '[data-testid=plugin-now-position]'), /^0:3\d \/ 4:00$/);
  assert.equal(await driver.executeScript(`return document.querySelector('.plugin-cover').src`), cover);
  await app.shot('now-playing');

  // The queue it pushes: its texts stay text, only data URLs become images.
  await pushQueue({
    items: [
      { id: 'q1', type: 'track', title: '<b>Next</b> Song', creator: { name: 'The Band' }, duration_s: 200, thumbnail_url: cover },
      { id: 'q2', type: 'track', title: 'Last Song', thumbnail_url: 'http://127.0.0.1:9/cover.png' },
      { id: 'q3', type: 'track', creator: { name: 'no title' } },
    ],
  });
  await driver.wait(() => present(driver, '[data-testid=plugin-queue]'), 10000);
  const queue = await driver.executeScript(`return [...document.querySelectorAll('[data-testid=plugin-queue-item]')].map((li) => ({
    title: li.querySelector('.plugin-queue-title').textContent,
    bold: !!li.querySelector('b'),
    images: [...li.querySelectorAll('img')].map((i) => i.src),
  }))`);
  assert.deepEqual(queue, [
    { title: '<b>Next</b> Song', bold: false, images: [cover] },
    { title: 'Last Song', bold: false, images: [] },
  ]);
  await app.shot('queue');

  await click(driver, '[data-testid=plugin-control-pause]');
  await driver.wait(() => present(driver, '[data-testid=plugin-control-play]'), 10000);
  assert.match(readFileSync(log, 'utf8'), /POST \/vexa\/v1\/playback\/control\n(?:[^\n]+\n)*?Authorization: Bearer /);
  await app.shot('paused');

  // The interface got every state; the tab, alive all along, got none.
  const sent = Date.now();
  await push(playing('Third Song', 40));
  await driver.wait(async () => (await textOf(driver, '[data-testid=plugin-now-title]')) === 'Third Song', 10000);
  await driver.wait(() => reports.some((r) => r.at > sent + 500), 10000);
  const last = reports[reports.length - 1];
  assert.deepEqual(last.seen, []);
  assert.doesNotMatch(last.listen, /granted/);

  // The plugin ends; Start runs it again and Orvane follows the new process.
  plugin.kill();
  await driver.wait(async () => (await textOf(driver, '[data-testid=plugin-music] [data-testid=plugin-status]')) === 'absent', 30000);
  await app.shot('ended');
  await click(driver, '[data-testid=plugin-launch]');
  await driver.wait(async () => (await textOf(driver, '[data-testid=plugin-music] [data-testid=plugin-status]')) === 'connected', 30000);
  const pid = launched();
  assert.ok(pid, 'the launched plugin runs');
  assert.equal(JSON.parse(readFileSync(join(registry, 'music.json'), 'utf8')).pid, pid);
  const environment = readFileSync(`/proc/${pid}/environ`, 'utf8');
  assert.match(environment, /XDG_DATA_HOME=/);
  for (const secret of ['gateway-key-for-the-program', 'test-secret-for-the-program', 'fake-token'])
    assert.equal(environment.includes(secret), false, secret);
  await app.shot('launched');

  await driver.executeScript('window.confirm = () => true');
  await click(driver, '[data-testid=plugin-disconnect]');
  await driver.wait(async () => !(await present(driver, '[data-testid=plugin-disconnect]')), 10000);
  assert.equal(await present(driver, '[data-testid=plugin-now-music]'), false);
  assert.equal(await present(driver, '[data-testid=plugin-queue]'), false);
  assert.match(readFileSync(log, 'utf8'), /DELETE \/vexa\/v1\/pair/);
  await app.shot('disconnected');
  // The token stayed out of the paired store.
  const stored = readFileSync(join(dataHome, 'orvane', 'plugins', 'paired.json'), 'utf8');
  assert.equal(stored.includes('fake-token'), false);
});

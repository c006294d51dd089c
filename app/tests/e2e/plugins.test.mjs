// Settings → Plugins in the real program against the fake plugin process:
// pairing with the printed code, now playing following pushed states, a
// pause sent to the plugin, and disconnecting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By } from 'selenium-webdriver';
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

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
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
    JSON.stringify({ orvane_plugin: 1, id: 'music', type: 'music', version: '1.0', pid: plugin.pid, port }),
  );
  app = await launch({
    binary,
    port: 7544 + (process.pid % 1000),
    shots: join(shotsDir(), 'plugins'),
    env: { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: join(home, 'config') },
  });
});

after(async () => {
  await app?.stop();
  plugin?.kill();
});

const present = (driver, selector) => driver.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`);
const textOf = (driver, selector) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const click = (driver, selector) => driver.executeScript(`document.querySelector(${JSON.stringify(selector)}).click()`);
const push = (state) => fetch(`http://127.0.0.1:${port}/__push`, { method: 'POST', body: JSON.stringify(state) });

test('pair, follow the pushed state, pause, disconnect', async () => {
  const { driver } = app;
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

  await click(driver, '[data-testid=plugin-control-pause]');
  await driver.wait(() => present(driver, '[data-testid=plugin-control-play]'), 10000);
  assert.match(readFileSync(log, 'utf8'), /POST \/vexa\/v1\/playback\/control\n(?:[^\n]+\n)*?Authorization: Bearer /);
  await app.shot('paused');

  await driver.executeScript('window.confirm = () => true');
  await click(driver, '[data-testid=plugin-disconnect]');
  await driver.wait(async () => !(await present(driver, '[data-testid=plugin-disconnect]')), 10000);
  assert.equal(await present(driver, '[data-testid=plugin-now-music]'), false);
  assert.match(readFileSync(log, 'utf8'), /DELETE \/vexa\/v1\/pair/);
  await app.shot('disconnected');
  // The token stayed out of the paired store.
  const stored = readFileSync(join(dataHome, 'orvane', 'plugins', 'paired.json'), 'utf8');
  assert.equal(stored.includes('fake-token'), false);
});

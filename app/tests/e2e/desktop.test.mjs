// The real orvane-desktop, started and driven by WebKitWebDriver on an X display of its own
// (the shared one is busy with the GUI tests that run beside it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const port = 4444 + (process.pid % 1000);
let app;
let driver;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  const data = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
  app = await launch({
    binary,
    port,
    env: { XDG_DATA_HOME: join(data, 'data'), XDG_CONFIG_HOME: join(data, 'config') },
    shots: join(shotsDir(), 'desktop'),
  });
  ({ driver } = app);
});

after(async () => {
  await app?.stop();
});

const call = (cmd, args) =>
  driver.executeAsyncScript(
    (cmd, payload, done) => window.__orvaneIpc(cmd, payload, (ok, text) => done({ ok, value: JSON.parse(text) })),
    cmd,
    JSON.stringify(args),
  );

test('the window shows the interface', async () => {
  assert.equal(await driver.getTitle(), 'Orvane');
  const url = await driver.getCurrentUrl();
  assert.match(url, /^orvane:\/\/localhost\//);
  await driver.wait(async () => (await driver.executeScript('return document.body.innerText')).includes('pong'), 10000);
  // The window as the X server shows it: the driver's own screenshot waits for a
  // presentation update that sometimes never comes, and then hangs the run.
  const shot = readFileSync(await app.shot('window'));
  assert.ok(shot.length > 1000);
  if (process.env.ORVANE_SCREENSHOT) writeFileSync(process.env.ORVANE_SCREENSHOT, shot);
});

test('ping answers pong, also with an extra key', async () => {
  assert.deepEqual(await call('ping', {}), { ok: true, value: 'pong' });
  assert.deepEqual(await call('ping', { value: 1 }), { ok: true, value: 'pong' });
});

test('names outside the grants are refused by the access check', async () => {
  assert.deepEqual(await call('Ping', {}), { ok: false, value: 'Command Ping not allowed by ACL' });
  assert.deepEqual(await call('streaming_media_report', { report: {} }), {
    ok: false,
    value: 'Command streaming_media_report not allowed by ACL',
  });
});

test('the channel cannot be replaced by the page', async () => {
  const kind = await driver.executeScript('window.__orvaneIpc = 1; return typeof window.__orvaneIpc');
  assert.equal(kind, 'function');
});

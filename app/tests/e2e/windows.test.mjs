// The picture-in-picture window of the real program, driven as a window of its
// own through WebKitWebDriver: where it opens, the hand-off, the aspect it is
// held to, what it may call, and its close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HEIGHT, WIDTH, consoleErrors, launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-windows-e2e-'));
let app;
let mainHandle;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  app = await launch({
    binary,
    port: 7544 + (process.pid % 1000),
    shots: join(shotsDir(), 'windows'),
    env: { XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') },
  });
  mainHandle = await app.driver.getWindowHandle();
});

after(async () => {
  await app?.stop();
  // The web processes may still be writing their data folder as the program ends.
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

const call = (cmd, args = {}) =>
  app.driver.executeAsyncScript(
    (cmd, payload, done) => window.__orvaneIpc(cmd, payload, (ok, text) => done({ ok, value: JSON.parse(text) })),
    cmd,
    JSON.stringify(args),
  );

async function pipHandle() {
  const { driver } = app;
  await driver.wait(async () => (await driver.getAllWindowHandles()).length === 2, 10000, 'no second window');
  return (await driver.getAllWindowHandles()).find((h) => h !== mainHandle);
}

test('the PiP window opens centred at 480x270, takes the hand-off once and keeps the aspect it is given', async () => {
  const { driver } = app;
  assert.deepEqual(await call('pip_is_open'), { ok: true, value: false });
  const snapshot = { url: 'https://www.youtube.com/watch?v=abc', position: 12.5, playing: true };
  assert.deepEqual(await call('pip_open', { snapshot }), { ok: true, value: null });
  assert.deepEqual(await call('pip_is_open'), { ok: true, value: true });
  // A second open brings the same window forward and replaces the hand-off.
  const later = { ...snapshot, position: 14 };
  assert.deepEqual(await call('pip_open', { snapshot: later }), { ok: true, value: null });
  const pip = await pipHandle();
  assert.equal((await driver.getAllWindowHandles()).length, 2);

  await driver.switchTo().window(pip);
  assert.match(await driver.getCurrentUrl(), /^orvane:\/\/localhost\/pip\.html/);
  assert.equal(await driver.getTitle(), 'Orvane Mini TV');
  const rect = await driver.manage().window().getRect();
  assert.deepEqual([rect.width, rect.height], [480, 270]);
  // Centred on the one monitor of the display (the harness's screen is 80 x 40 larger than the shots).
  assert.ok(Math.abs(rect.x - (WIDTH + 80 - 480) / 2) <= 1, `x ${rect.x}`);
  assert.ok(Math.abs(rect.y - (HEIGHT + 40 - 270) / 2) <= 1, `y ${rect.y}`);

  // Taken once, and never the replaced snapshot: the page takes one as it loads (either,
  // depending on when it loads), so this take finds the newest or nothing.
  const first = await call('pip_handoff_take');
  if (first.value !== null) assert.deepEqual(first, { ok: true, value: later });
  assert.deepEqual(await call('pip_handoff_take'), { ok: true, value: null });

  assert.deepEqual(await call('pip_set_aspect', { ratio: 2 }), { ok: true, value: null });
  await driver.wait(async () => {
    const r = await driver.manage().window().getRect();
    return Math.abs(r.width / r.height - 2) < 0.02;
  }, 5000, 'the window did not take the aspect');
  await app.shot('pip-open');
  await driver.switchTo().window(mainHandle);
});

test('the PiP window calls only its own commands and acts only as itself', async () => {
  const { driver } = app;
  await driver.switchTo().window(await pipHandle());
  assert.deepEqual(await call('browser_tab_open', { tabId: 'x', url: 'https://example.com/' }), {
    ok: false,
    value: 'Command browser_tab_open not allowed by ACL',
  });
  assert.deepEqual(await call('playback_claim', { surface: 'main' }), {
    ok: false,
    value: 'invalid args `surface` for command `playback_claim`: `main` is not the calling webview',
  });
  const claim = await call('playback_claim', { surface: 'pip' });
  assert.equal(claim.ok, true, JSON.stringify(claim));
  assert.deepEqual(await call('playback_owner'), { ok: true, value: 'pip' });
  assert.deepEqual(await call('pip_set_aspect', { ratio: 11 }).then((r) => r.ok), false);
  await driver.switchTo().window(mainHandle);
});

test('closing from the main window ends the PiP window and hands its ownership to main', async () => {
  const { driver } = app;
  assert.deepEqual(await call('pip_close'), { ok: true, value: null });
  await driver.wait(async () => (await driver.getAllWindowHandles()).length === 1, 10000, 'the PiP window stayed');
  assert.deepEqual(await call('pip_is_open'), { ok: true, value: false });
  await driver.wait(async () => (await call('playback_owner')).value === 'main', 5000, 'the PiP window still owns playback');
  await app.shot('pip-closed');
  assert.deepEqual(consoleErrors(app.output()), []);
});

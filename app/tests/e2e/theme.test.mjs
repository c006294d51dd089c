// The interface follows the system's dark preference: the real program on a
// dark GTK theme shows its dark look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { consoleErrors, launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-theme-e2e-'));
let app;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  app = await launch({
    binary,
    port: 6444 + (process.pid % 1000),
    shots: join(shotsDir(), 'dark'),
    env: { GTK_THEME: 'Adwaita:dark', XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') },
  });
});

after(async () => {
  await app?.stop();
});

test('a dark system theme gives the dark interface', async () => {
  const { driver } = app;
  assert.equal(await driver.executeScript(`return matchMedia('(prefers-color-scheme: dark)').matches`), true);
  const bg = await driver.executeScript(`return getComputedStyle(document.body).backgroundColor`);
  const [r, g, b] = bg.match(/\d+/g).map(Number);
  assert.ok(r + g + b < 120, `a dark background, not ${bg}`);
  await app.shot('start-dark');
  await driver.executeScript(`document.querySelector('[data-testid=settings-button]').click()`);
  await driver.wait(async () => (await driver.executeScript(`return !!document.querySelector('[data-testid=settings]')`)), 5000);
  await app.shot('settings-dark');
  assert.deepEqual(consoleErrors(app.output()), []);
});

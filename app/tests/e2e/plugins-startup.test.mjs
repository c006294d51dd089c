// The real program started without a usable plugins folder: it comes up, the
// start page works, Settings → Plugins says local plugins are not available
// and the log says why. A folder that is merely missing is made.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-plugins-startup-'));
const root = process.getuid() === 0;
const immutable = [];

after(() => {
  for (const dir of immutable) spawnSync('chattr', ['-i', dir]);
  rmSync(home, { recursive: true, force: true });
});

const present = (driver, selector) => driver.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`);
const click = (driver, selector) => driver.executeScript(`document.querySelector(${JSON.stringify(selector)}).click()`);
const panelText = (driver) => driver.executeScript(`return document.querySelector('[data-testid=plugins]')?.textContent ?? null`);

// Each case lays out the data folder under `data` and says what the panel shows.
const cases = [
  {
    name: 'missing',
    arrange: () => {},
    panel: /No local plugins are running/,
    log: null,
  },
  {
    name: 'a file in its place',
    arrange: (data) => {
      mkdirSync(join(data, 'orvane'), { recursive: true });
      writeFileSync(join(data, 'orvane', 'plugins'), 'not a folder');
    },
    panel: /local plugins are not available/,
    log: /plugins: broker could not start.*orvane\/plugins: not a folder/,
  },
  {
    name: 'a folder it cannot write',
    arrange: (data) => {
      const dir = join(data, 'orvane', 'plugins');
      mkdirSync(dir, { recursive: true });
      // Root writes past permissions; an immutable folder stops it too.
      if (root) {
        assert.equal(spawnSync('chattr', ['+i', dir]).status, 0, 'chattr +i');
        immutable.push(dir);
      } else {
        spawnSync('chmod', ['0500', dir]);
      }
    },
    panel: /local plugins are not available/,
    log: /plugins: broker could not start.*orvane\/plugins: not writable/,
  },
];

for (const [i, c] of cases.entries()) {
  test(`start-up with the plugins folder ${c.name}`, async () => {
    assert.ok(binary, 'ORVANE_DESKTOP names the program');
    const base = join(home, String(i));
    const data = join(base, 'data');
    c.arrange(data);
    const app = await launch({
      binary,
      port: 7644 + ((process.pid + i) % 1000),
      shots: join(shotsDir(), 'plugins-startup'),
      env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: join(base, 'config'), ORVANE_LOG: 'warn' },
    });
    try {
      const { driver } = app;
      assert.ok(await present(driver, '[data-testid=start-page]'), 'the start page shows');
      await click(driver, '[data-testid=settings-button]');
      await driver.wait(() => present(driver, '[data-testid=settings-plugins]'), 10000);
      await click(driver, '[data-testid=settings-plugins]');
      await driver.wait(async () => c.panel.test((await panelText(driver)) ?? ''), 10000);
      await app.shot(c.name.replaceAll(' ', '-'));
      if (c.log) assert.match(app.output(), c.log);
      else assert.ok(statSync(join(data, 'orvane', 'plugins')).isDirectory(), 'the folder was made');
    } finally {
      await app.stop();
    }
  });
}

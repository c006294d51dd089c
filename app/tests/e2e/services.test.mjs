// The Data services section in the real program, against loopback VEXA services.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { consoleErrors, launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-services-e2e-'));
const manifests = {
  '/daily/.well-known/vexa.json': {
    name: '<i>Daily</i> news',
    category: 'news',
    provider: { name: 'Daily Press' },
    auth: { type: 'oauth2' },
    endpoints: [{ path: '/v1/search', description: 'find stories' }, { path: '/v1/me', auth_required: true }],
  },
  '/weather/.well-known/vexa.json': {
    name: 'Weather Now',
    category: 'weather',
    quality: { data_fidelity: 'live' },
    endpoints: [{ path: '/v1/today' }],
  },
};
let app;
let server;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  server = createServer((req, res) => {
    const body = manifests[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body ?? {}));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  app = await launch({
    binary,
    port: 6544 + (process.pid % 1000),
    shots: join(shotsDir(), 'services'),
    env: {
      VEXA_BASE_URL: origin,
      ORVANE_LANDING_URL: `${origin}/landing`,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
    },
  });
});

after(async () => {
  await app?.stop();
  server?.close();
});

const present = (driver, selector) => driver.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`);
const textOf = (driver, selector) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);

test('the section lists the services with their badges and refuses a local domain', async () => {
  const { driver } = app;
  await driver.executeScript(`document.querySelector('[data-testid=settings-button]').click()`);
  await driver.wait(() => present(driver, '[data-testid=settings-services]'), 10000);
  await driver.executeScript(`document.querySelector('[data-testid=settings-services]').click()`);
  await driver.wait(() => present(driver, '[data-testid=service-daily]'), 20000);

  assert.match(await textOf(driver, '[data-testid=service-daily] .service-name'), /^<i>Daily<\/i> news$/);
  assert.equal(await present(driver, '[data-testid=service-daily] i'), false, 'service texts are never markup');
  assert.equal(await textOf(driver, '[data-testid=service-daily] [data-testid=service-source]'), 'built-in');
  assert.equal(await textOf(driver, '[data-testid=service-daily] [data-testid=service-demo]'), 'demo data');
  assert.equal(await textOf(driver, '[data-testid=service-daily] [data-testid=service-auth]'), 'needs account (oauth2)');
  assert.equal(await present(driver, '[data-testid=service-weather] [data-testid=service-demo]'), false);
  await app.shot('services');

  await driver.findElement(By.css('[data-testid=service-domain]')).sendKeys('localhost');
  await driver.findElement(By.css('[data-testid=service-add]')).click();
  await driver.wait(() => present(driver, '[data-testid=service-add-message]'), 10000);
  assert.equal(await textOf(driver, '[data-testid=service-add-message]'), 'domain must be public');
  assert.deepEqual(consoleErrors(app.output()), []);
});

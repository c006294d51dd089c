// The Tests panel in the real program: a project added from a temporary git
// repository, its configuration with environments and a keychain secret set
// and cleared without the secret ever reaching the page, and bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { consoleErrors, launch, shotsDir } from './harness.mjs';
import { pageHelpers } from './devmode-agent.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-tests-e2e-'));
const repo = join(home, 'code', 'shop');
const SECRET = 'pw-fixture-91c2d7';
let app;

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  mkdirSync(join(repo, '.orvane'), { recursive: true });
  execFileSync('git', ['init', '-q', repo]);
  writeFileSync(
    join(repo, '.orvane', 'config.json'),
    JSON.stringify({
      project: 'Shop',
      envs: { local: { baseUrl: 'http://127.0.0.1:5173' }, staging: { baseUrl: 'https://staging.shop.test' } },
      defaultEnv: 'local',
      credentials: { admin: { username: 'ada', password: { keychain: 'admin.pw' }, otpSecret: { env: 'ORVANE_TEST_SHOP_OTP' } } },
    }),
  );
  app = await launch({
    binary,
    port: 9444 + (process.pid % 500),
    shots: join(shotsDir(), 'tests'),
    env: { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') },
  });
  ({ js, q, click, textOf, count } = pageHelpers(app));
});

after(async () => {
  await app?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

let js, q, click, textOf, count;
const until = (what, fn, ms = 10000) => app.driver.wait(fn, ms, what);
const field = '[data-testid=tp-field][data-field="admin.password"]';
const noSecret = async (where) => {
  const dom = await js('return document.documentElement.outerHTML');
  assert.equal(dom.includes(SECRET), false, `no fixture secret in the DOM (${where})`);
  assert.equal((await js('return document.body.innerText')).includes(SECRET), false, `no fixture secret on screen (${where})`);
};
async function addPath(text) {
  // Typing over the selected old text, as a person would.
  await js(`${q('[data-testid=tp-path]')}.select()`);
  await app.driver.findElement(By.css('[data-testid=tp-path]')).sendKeys(text, Key.ENTER);
}

test('a project is added, its secret set and cleared, and bad input answered', async () => {
  await click('[data-testid=tests-button]');
  await until('the panel', () => js(`return !!${q('[data-testid=tests-panel]')}`));

  // A relative path: one clear message, nothing added.
  await addPath('code/shop');
  await until('the refusal', async () => /is not an absolute path/.test((await textOf('[data-testid=tp-result]')) ?? ''));
  assert.equal(await js(`return !!${q('[data-testid=tp-project]')}`), false);
  await app.shot('tests-relative-path');

  // Pasted as a shell would quote it.
  await addPath(`'${repo}'`);
  await until('the project', async () => /Shop/.test((await textOf('[data-testid=tp-project] .tp-title')) ?? ''));
  await until('its environments', () => js(`return !!${q('[data-testid=tp-envs]')}`));
  const envs = await textOf('[data-testid=tp-envs]');
  assert.match(envs, /local.*127\.0\.0\.1:5173.*default/);
  assert.match(envs, /staging/);
  assert.equal(await textOf(`${field} [data-testid=tp-field-state]`), 'Not set');
  assert.match(await textOf('[data-field="admin.otpSecret"]'), /From the environment variable ORVANE_TEST_SHOP_OTP/);
  assert.match(await textOf('[data-testid=tp-no-tests]'), /No saved tests/);
  await app.shot('tests-project');

  await click(`${field} [data-testid=tp-secret-edit]`);
  const value = await app.driver.findElement(By.css(`${field} [data-testid=tp-secret-value]`));
  await value.sendKeys(SECRET, Key.ENTER);
  await until('the secret to be saved', async () => (await textOf(`${field} [data-testid=tp-field-state]`)) === 'Saved in the keychain');
  assert.match(await textOf(`${field} [data-testid=tp-secret-result]`), /will not show it again/);
  await noSecret('after saving');
  await app.shot('tests-secret-saved');

  await click(`${field} [data-testid=tp-secret-clear]`);
  await until('the secret to be cleared', async () => (await textOf(`${field} [data-testid=tp-field-state]`)) === 'Not set');
  await noSecret('after clearing');

  // Environments edited in the panel: a refused edit leaves the file as it
  // was; a good one is written with the credentials kept.
  const configFile = join(repo, '.orvane', 'config.json');
  const unedited = readFileSync(configFile, 'utf8');
  await click('[data-testid=tp-envs-edit]');
  await until('the editor', async () => (await count('[data-testid=tp-env-row]')) === 2);
  const names = await app.driver.findElements(By.css('[data-testid=tp-env-name]'));
  await names[1].clear();
  await names[1].sendKeys('local');
  await click('[data-testid=tp-env-save]');
  await until('the refusal', async () => (await textOf('[data-testid=tp-env-error]')) === 'env local is listed twice');
  assert.equal(readFileSync(configFile, 'utf8'), unedited);
  await app.shot('tests-envs-refused');

  await names[1].clear();
  await names[1].sendKeys('qa');
  const urls = await app.driver.findElements(By.css('[data-testid=tp-env-url]'));
  await urls[1].clear();
  await urls[1].sendKeys('http://127.0.0.1:5174');
  await js(`document.querySelectorAll('[data-testid=tp-env-protected]')[1].click()`);
  await click('[data-testid=tp-env-add]');
  await until('a third row', async () => (await count('[data-testid=tp-env-row]')) === 3);
  await (await app.driver.findElements(By.css('[data-testid=tp-env-name]')))[2].sendKeys('prod');
  await (await app.driver.findElements(By.css('[data-testid=tp-env-url]')))[2].sendKeys('https://shop.test');
  await js(
    `const s = ${q('[data-testid=tp-env-default]')}; s.value = 'qa'; s.dispatchEvent(new Event('change', { bubbles: true }))`,
  );
  await app.shot('tests-envs-editing');
  await click('[data-testid=tp-env-save]');
  await until('the saved view', () => js(`return !${q('[data-testid=tp-env-editor]')} && !!${q('[data-testid=tp-envs]')}`));
  const envRows = await js(`return [...document.querySelectorAll('[data-testid=tp-envs] li')].map((li) => li.textContent)`);
  assert.deepEqual(envRows.map((t) => t.match(/^(local|qa|prod)/)?.[1]).sort(), ['local', 'prod', 'qa']);
  assert.match(envRows.find((t) => t.startsWith('qa')), /127\.0\.0\.1:5174.*default.*protected/);
  const saved = JSON.parse(readFileSync(configFile, 'utf8'));
  assert.deepEqual(Object.keys(saved.envs).sort(), ['local', 'prod', 'qa']);
  assert.deepEqual(saved.envs.qa, { baseUrl: 'http://127.0.0.1:5174', protected: true });
  assert.equal(saved.defaultEnv, 'qa');
  assert.deepEqual(Object.keys(saved.credentials), ['admin']);
  await noSecret('after editing environments');
  await app.shot('tests-envs-saved');

  await click('[data-testid=tp-remove]');
  await until('the project to go', () => js(`return !${q('[data-testid=tp-project]')}`));
  assert.deepEqual(consoleErrors(app.output()), []);
});

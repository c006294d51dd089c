// Replays and collections in the Tests panel of the real program: tests saved
// by a coding agent through the real orvane-mcp, an agent's replay followed
// live, reports handed to the desktop's default application (a recording
// opener set up in the temporary home), the runs list, and from the panel a
// replay in step mode (held at its first step, stepped, stopped) and a
// collection of two tests with its live counters.
import { test, before, after } from 'node:test';
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { consoleErrors, launch, shotsDir } from './harness.mjs';
import { connectAgent, pageHelpers, toolText } from './devmode-agent.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-replay-e2e-'));
const env = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') };
const repo = join(home, 'code', 'shop');
const configFile = join(repo, '.orvane', 'config.json');
const SECRET = 'pw-fixture-5e0a4b';
const openedLog = join(home, 'opened.txt');
const opened = () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []);
let app;
let server;
let origin;
let agent;
let js, q, click, textOf, count;

const config = (collections) => ({
  project: 'Shop',
  envs: { local: { baseUrl: origin } },
  defaultEnv: 'local',
  credentials: { admin: { username: 'ada', password: { keychain: 'admin.pw' } } },
  ...(collections ? { collections } : {}),
});

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>Shop ${req.url}</title><h1>Shop</h1>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  mkdirSync(join(repo, '.orvane'), { recursive: true });
  execFileSync('git', ['init', '-q', repo]);
  writeFileSync(configFile, JSON.stringify(config()));
  // The desktop's default application for pages and folders: it notes what it was given.
  const opener = join(home, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`);
  chmodSync(opener, 0o755);
  mkdirSync(join(home, 'data', 'applications'), { recursive: true });
  writeFileSync(
    join(home, 'data', 'applications', 'orvane-e2e-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Opener\nExec=${opener} %f\nMimeType=text/html;inode/directory;\nNoDisplay=true\n`,
  );
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\ntext/html=orvane-e2e-opener.desktop\ninode/directory=orvane-e2e-opener.desktop\n',
  );
  app = await launch({ binary, port: 10444 + (process.pid % 500), shots: join(shotsDir(), 'replay'), env });
  ({ js, q, click, textOf, count } = pageHelpers(app));
});

after(async () => {
  await agent?.close().catch(() => {});
  await app?.stop();
  server?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

// Waits for a condition; an error shown in the panel ends the wait with its text.
const until = (what, fn, ms = 15000) =>
  app.driver.wait(async () => {
    const failed = await js(`return [...document.querySelectorAll('[data-testid=tests-panel] .tp-msg.is-error')].map((m) => m.textContent).join(' | ')`);
    if (failed) throw new Error(`${what}: ${failed}`);
    return fn();
  }, ms, what);
const noSecret = async (where) => {
  assert.equal((await js('return document.documentElement.outerHTML')).includes(SECRET), false, `no fixture secret in the DOM (${where})`);
  assert.equal((await js('return document.body.innerText')).includes(SECRET), false, `no fixture secret on screen (${where})`);
};
const row = (id) => `[data-testid=tp-test][data-test-id="${id}"]`;
const replayState = (id) => js(`return ${q(`${row(id)} [data-testid=tp-replay]`)}?.dataset.status ?? null`);
const reopenPanel = async () => {
  await click('[data-testid=tests-close]');
  await until('the panel to close', () => js(`return !${q('[data-testid=tests-panel]')}`));
  await click('[data-testid=tests-button]');
  await until('the project', () => js(`return !!${q('[data-testid=tp-project]')}`));
};

const steps = (names) =>
  `await orvane.test('flow', async () => {\n${names.map((n) => `  await orvane.step('${n}', async () => {});\n`).join('')}});\n`;

const bound = (name) =>
  app.driver.executeAsyncScript(
    (cmd, done) => window.__orvaneIpc(cmd, '{}', (ok, reply) => done(ok || !/not (found|allowed)/.test(reply))),
    name,
  );
let longer, short;

test('an agent replays a saved test, the panel follows it, and its report opens', async () => {
  // Developer mode with scripts and tests, for the replays.
  await click('[data-testid=settings-button]');
  await until('the Developer section', () => js(`return !!${q('[data-testid=settings-developer]')}`));
  await click('[data-testid=settings-developer]');
  await until('the developer status', () => js(`return ${q('[data-testid=devmode-status]')}?.dataset.listening === 'false'`));
  await click('[data-testid=devmode-enabled]');
  await until('the server', () => js(`return ${q('[data-testid=devmode-status]')}?.dataset.listening === 'true'`));
  await click('[data-testid=devmode-group-script] input');
  await until('scripts on', () => js(`return ${q('[data-testid=devmode]')}.dataset.saving === 'false' && ${q('[data-testid=devmode-group-script] input')}.checked`));
  const socket = await js(`return ${q('[data-testid=devmode-status] .dev-path')}.textContent`);
  await click('[data-testid=settings-close]');

  await click('[data-testid=tests-button]');
  await until('the panel', () => js(`return !!${q('[data-testid=tests-panel]')}`));
  await app.driver.findElement(By.css('[data-testid=tp-path]')).sendKeys(repo, Key.ENTER);
  await until('the project', () => js(`return !!${q('[data-testid=tp-project]')}`));

  // A keychain secret the replays could type; it never reaches the page.
  const field = '[data-testid=tp-field][data-field="admin.password"]';
  await until('the credential', () => js(`return !!${q(`${field} [data-testid=tp-secret-edit]`)}`));
  await click(`${field} [data-testid=tp-secret-edit]`);
  await app.driver.findElement(By.css(`${field} [data-testid=tp-secret-value]`)).sendKeys(SECRET, Key.ENTER);
  await until('the secret to be saved', async () => (await textOf(`${field} [data-testid=tp-field-state]`)) === 'Saved in the keychain');

  // The agent saves two tests into the project.
  agent = await connectAgent({ binary, socketDir: dirname(socket), env });
  const save = async (name, script) => {
    const r = await agent.callTool({ name: 'test_save', arguments: { name, script, project: repo, env: 'local' } });
    assert.notEqual(r.isError, true, toolText(r));
    return JSON.parse(toolText(r)).id;
  };
  longer = await save('Three steps', steps(['open', 'look', 'leave']));
  short = await save('One step', steps(['glance']));
  await reopenPanel();
  await until('the saved tests', async () => (await count('[data-testid=tp-test]')) === 2);

  // The agent's replay ticks in the panel from the core's events.
  const ran = await agent.callTool({ name: 'test_run', arguments: { id: longer } });
  assert.notEqual(ran.isError, true, toolText(ran));
  await until('the replay to be shown ended', async () => (await replayState(longer)) === 'passed');
  const stepNames = await js(`return [...document.querySelectorAll('${row(longer)} [data-testid=tp-replay-step-row]')].map((r) => r.textContent)`);
  for (const n of ['open', 'look', 'leave']) assert.ok(stepNames.some((t) => t.includes(n)), `step ${n} in ${stepNames}`);
  await app.shot('agent-replay-passed');

  // Its report, from the replay and from the runs list, each handed to the desktop.
  await click(`${row(longer)} [data-testid=tp-open-report]`);
  await until('the report to be opened', async () => opened().length === 1);
  assert.match(opened()[0], /\/test-runs\/\d{8}-\d{6}-[a-z0-9-]+\/report\.html$/);
  await click('[data-testid=tp-runs-refresh]');
  const runRow = `[data-testid=tp-run-row][data-status=passed]`;
  await until('the run in the list', () => js(`return !!${q(runRow)}`));
  const runId = await js(`return ${q(runRow)}.dataset.runId`);
  assert.ok(opened()[0].includes(`/${runId}/`), `the list's run ${runId} is the replay's ${opened()[0]}`);
  await click(`${runRow} [data-testid=tp-run-open]`);
  await until('the list to open it', async () => opened().length === 2);
  assert.equal(opened()[1], opened()[0]);
  await click(`${runRow} [data-testid=tp-run-reveal]`);
  // Without a file manager on the bus the run's folder is opened instead.
  await until('the list to show it', async () => opened().length === 3);
  assert.ok(opened()[2].endsWith(runId) || opened()[2].endsWith(`${runId}/report.html`), opened()[2]);
  assert.equal(await js(`return !!${q('[data-testid=tp-runs-error]')}`), false);
  await js(`${q('[data-testid=tp-runs]')}.scrollIntoView()`);
  await app.shot('runs-list');
  await noSecret('after the agent replay');
  assert.deepEqual(consoleErrors(app.output()), []);
});

test('the panel replays a test step by step: held at its first step, stepped, stopped', async (t) => {
  if (!(await bound('tests_run'))) return t.skip('tests_run is not bound in this core');
  // Step mode, no slow motion: the run holds at its first step.
  await click(`${row(longer)} .tp-test-head`);
  await until('the run options', () => js(`return !!${q(`${row(longer)} [data-testid=tp-run]`)}`));
  const slow = await app.driver.findElement(By.css(`${row(longer)} [data-testid=tp-run-slowmo]`));
  await slow.clear();
  await slow.sendKeys('0');
  await click(`${row(longer)} [data-testid=tp-run-stepmode]`);
  await click(`${row(longer)} [data-testid=tp-run]`);
  await until('the run to hold at its first step', async () => (await replayState(longer)) === 'paused');
  assert.match(await textOf(`${row(longer)} [data-testid=tp-replay-step]`), /^step 1: open/);
  await app.shot('replay-paused-first-step');

  await click(`${row(longer)} [data-testid=tp-step]`);
  await until('the next step', async () => /^step 2: look/.test((await textOf(`${row(longer)} [data-testid=tp-replay-step]`)) ?? ''));
  await until('the run to hold again', async () => (await replayState(longer)) === 'paused');
  await app.shot('replay-stepped');

  await click(`${row(longer)} [data-testid=tp-stop]`);
  await until('the run to end', async () => (await replayState(longer)) === 'stopped');
  assert.equal(await js(`return !!${q(`${row(longer)} [data-testid=tp-stop]`)}`), false, 'no controls once ended');
  await app.shot('replay-stopped');


  assert.deepEqual(consoleErrors(app.output()), []);
});

test('the panel runs a collection of two tests and follows it to its report', async (t) => {
  if (!(await bound('tests_collection_run'))) return t.skip('tests_collection_run is not bound in this core');
  // A collection of both tests, followed live to its end.
  writeFileSync(configFile, JSON.stringify(config({ pair: { name: 'Pair', tests: [short, longer] } })));
  await reopenPanel();
  const col = '[data-testid=tp-collection][data-collection-id=pair]';
  await until('the collection', () => js(`return !!${q(`${col} [data-testid=tp-collection-run]`)}`));
  await click(`${col} [data-testid=tp-collection-run]`);
  await until('the collection to end', () => js(`return ['passed', 'failed', 'stopped'].includes(${q(col)}.dataset.status)`), 60000);
  assert.equal(await js(`return ${q(col)}.dataset.status`), 'passed', await textOf(col));
  assert.match(await textOf(`${col} [data-testid=tp-collection-counts]`), /^2 of 2 done · 2 passed · 0 failed/);
  assert.equal(await count(`${col} [data-testid=tp-collection-test][data-status=passed]`), 2);
  await until('its report', () => js(`return !!${q(`${col} [data-testid=tp-collection-report]`)}`));
  await app.shot('collection-passed');

  await click(`${col} [data-testid=tp-collection-report]`);
  await until('the collection report to be opened', async () => opened().some((l) => /\/collection-runs\/[^/]+\/report\.html$/.test(l)));

  // The runs list holds the collection's runs too.
  await click('[data-testid=tp-runs-refresh]');
  await until('the runs', async () => (await count('[data-testid=tp-run-row]')) >= 3);

  await noSecret('after the runs');
  assert.equal(readFileSync(configFile, 'utf8').includes(SECRET), false);
  assert.deepEqual(consoleErrors(app.output()), []);
});

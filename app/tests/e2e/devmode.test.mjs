// Settings → Developer in the real program: developer mode turned on, a real
// orvane-mcp connected through the MCP SDK client and listed, the settings
// saved to their file, and Orvane added to a coding client's file in a
// temporary home.
import { test, before, after } from 'node:test';
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { consoleErrors, launch, shotsDir } from './harness.mjs';
import { connectAgent as connect, pageHelpers, toolText as text } from './devmode-agent.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-devmode-e2e-'));
const env = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') };
const cursorFile = join(home, '.cursor', 'mcp.json');
const cursorBefore = '{\n    "mcpServers": {\n        "other": { "command": "/usr/bin/other" }\n    },\n    "theme": "dark"\n}\n';
const vscodeFile = join(home, 'config', 'Code', 'User', 'mcp.json');
const vscodeBroken = '{ "servers": { ';
let app;
let server;
let origin;
const hits = [];

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  mkdirSync(dirname(cursorFile), { recursive: true });
  writeFileSync(cursorFile, cursorBefore);
  mkdirSync(dirname(vscodeFile), { recursive: true });
  writeFileSync(vscodeFile, vscodeBroken);
  server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>Agent page ${req.url}</title><button onclick="fetch('/clicked')">Go</button>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  app = await launch({ binary, port: 7444 + (process.pid % 1000), shots: join(shotsDir(), 'devmode'), env });
  ({ js, q, click, textOf, count } = pageHelpers(app));
});

after(async () => {
  await app?.stop();
  server?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

// Waits for a condition; a failure reported in the panel ends the wait with its text.
let js, q, click, textOf, count;
const until = (what, fn, ms = 20000) =>
  app.driver.wait(async () => {
    const failed = await textOf('[data-testid=devmode-result].is-error');
    if (failed) throw new Error(`${what}: ${failed}`);
    return fn();
  }, ms, what);
// The core writes this file in place, so a read may meet it half written.
const settingsFile = () => {
  try {
    return JSON.parse(readFileSync(join(home, 'data', 'orvane', 'devmcp-settings.json'), 'utf8'));
  } catch {
    return { groups: {} };
  }
};
const status = () => js(`return ${q('[data-testid=devmode-status]')}?.dataset.listening`);
// A screenshot with the element it is about in view.
const shotAt = async (sel, name) => {
  await js(`${q(sel)}.scrollIntoView({ block: 'center' })`);
  await app.shot(name);
};
const target = (id) => `[data-testid=devmode-target][data-target=${id}]`;

const connectAgent = (socketDir) => connect({ binary, socketDir, env });

test('developer mode is turned on, an agent connects and a coding client is set up', async () => {
  await click('[data-testid=settings-button]');
  await until('the Developer section', () => js(`return !!${q('[data-testid=settings-developer]')}`));
  await click('[data-testid=settings-developer]');
  await until('the developer status', async () => (await status()) === 'false');
  assert.equal(await textOf('[data-testid=devmode-state]'), 'Off');
  assert.match(await textOf('[data-testid=devmode]'), /Let AI agents control shared tabs \(MCP\)/);
  // The ten groups, with evaluate, password fields and scripts off by default.
  const groups = await js(
    `return [...document.querySelectorAll('[data-testid^=devmode-group-]')].map((g) => [g.dataset.testid.slice(14), g.querySelector('input').checked])`,
  );
  assert.deepEqual(Object.fromEntries(groups), {
    read: true, navigate: true, interact: true, network: true, console: true,
    screenshot: true, evaluate: false, passwordFields: false, script: false, tests: true,
  });
  await app.shot('developer-off');

  await click('[data-testid=devmode-enabled]');
  await until('the server to listen', async () => (await status()) === 'true');
  assert.equal(await textOf('[data-testid=devmode-state]'), 'Running');
  assert.equal(settingsFile().enabled, true);
  const bridge = join(dirname(binary), 'orvane-mcp');
  // The core quotes the path for the shell only where it needs quoting.
  assert.match(await textOf('[data-testid=devmode-connect]'), /^claude mcp add --scope user orvane -- "?\/.*\/orvane-mcp"?$/);
  assert.ok((await textOf('[data-testid=devmode-connect]')).includes(bridge));
  // A real click: the clipboard takes text only from a person's gesture.
  await app.driver.findElement(By.css('[data-testid=devmode-copy]')).click();
  await until('the copy to be confirmed', async () => /Copied/.test(await textOf('[data-testid=devmode-copy]')));
  assert.equal(await js(`return !!${q('[data-testid=devmode-result]')}`), false, 'copying reported no error');
  await app.shot('developer-on');

  // A real bridge with the SDK client shows up live, and disconnect all throws it out.
  const socket = await js(`return ${q('[data-testid=devmode-status] .dev-path')}.textContent`);
  const agent = await connectAgent(dirname(socket));
  try {
    await until('the agent to be listed', async () => /e2e-agent 3\.1\.4/.test((await textOf('[data-testid=devmode-clients]')) ?? ''));
    await app.shot('agent-connected');
    await click('[data-testid=devmode-disconnect]');
    await until('the agent list to empty', () => js(`return !!${q('[data-testid=devmode-no-clients]')}`));
  } finally {
    await agent.close().catch(() => {});
  }

  // Groups, scope and numbers are saved; an out-of-range threshold is kept and shown as what is used.
  await click('[data-testid=devmode-group-evaluate] input');
  await until('evaluate to be saved', () => settingsFile().groups.evaluate === true);
  await click('[data-testid=devmode-scope-browser]');
  await until('the scope to be saved', () => settingsFile().scope === 'browser');
  const slow = await app.driver.findElement(By.css('[data-testid=devmode-slow]'));
  await slow.clear();
  await slow.sendKeys('50', Key.ENTER);
  await until('the threshold to be saved', () => settingsFile().slowApiMs === 50);
  assert.equal(await textOf('[data-testid=devmode-slow-effective]'), 'used as 100');
  await click('[data-testid=devmode-compact]');
  await until('compact tools to be saved', () => settingsFile().compactTools === true);
  assert.equal(await status(), 'true', 'the server runs on through the changes');
  await shotAt('[data-testid=devmode-slow]', 'developer-settings-saved');

  // Two quick changes, then the core's status event of an earlier save
  // arriving late (events and answers travel apart): the view keeps both,
  // and a third change saves on top of them.
  const early = await app.driver.executeAsyncScript((done) => window.__orvaneIpc('devmcp_status', '{}', (ok, reply) => done(reply)));
  assert.equal(JSON.parse(early).settings.groups.console, true);
  await js(`${q('[data-testid=devmode-group-console] input')}.click(); ${q('[data-testid=devmode-group-screenshot] input')}.click()`);
  await until('both changes to be saved', () => settingsFile().groups.console === false && settingsFile().groups.screenshot === false);
  await until('the saves to settle', async () => (await js(`return ${q('[data-testid=devmode]')}.dataset.saving`)) === 'false');
  await js('window.__orvaneDispatch("devmcp:status", arguments[0])', early);
  const checked = (g) => js(`return ${q(`[data-testid=devmode-group-${g}] input`)}.checked`);
  assert.deepEqual([await checked('console'), await checked('screenshot')], [false, false], 'a late status takes back no change');
  await click('[data-testid=devmode-group-network] input');
  await until('the third change to be saved', () => settingsFile().groups.network === false);
  assert.deepEqual(
    [settingsFile().groups.console, settingsFile().groups.screenshot],
    [false, false],
    'the third save keeps the first two',
  );
  for (const g of ['console', 'screenshot', 'network']) {
    await click(`[data-testid=devmode-group-${g}] input`);
    await until(`${g} to be on again`, () => settingsFile().groups[g] === true);
  }

  // Cursor: installed with a backup of the old file, the user's other entries kept.
  await until('the clients to be listed', () => js(`return !!${q(target('cursor'))}`));
  assert.equal(await textOf(`${target('cursor')} [data-testid=devmode-target-state]`), 'Not set up');
  assert.equal(await js(`return ${q(`${target('windsurf')} [data-testid=devmode-install]`)}.disabled`), true);
  await click(`${target('cursor')} [data-testid=devmode-install]`);
  await until('the change to be shown', () => js(`return !!${q(`${target('cursor')} [data-testid=devmode-change]`)}`));
  assert.equal(
    await textOf(`${target('cursor')} [data-testid=devmode-change] .result`),
    `Added Orvane to Cursor in ${cursorFile}.`,
  );
  assert.match(await textOf(`${target('cursor')} [data-testid=devmode-backup]`), new RegExp(`${cursorFile}.orvane-backup`));
  assert.equal(readFileSync(`${cursorFile}.orvane-backup`, 'utf8'), cursorBefore);
  const written = JSON.parse(readFileSync(cursorFile, 'utf8'));
  assert.deepEqual(Object.keys(written.mcpServers), ['other', 'orvane']);
  assert.equal(written.mcpServers.orvane.command, bridge);
  assert.equal(written.theme, 'dark');
  await until('the row to show it set up', async () => (await textOf(`${target('cursor')} [data-testid=devmode-target-state]`)) === 'Set up');
  await shotAt(target('cursor'), 'cursor-installed');

  // A broken client file: one clear message, the file untouched.
  assert.match(await textOf(target('vscode')), /the file is not valid JSON/);
  assert.equal(await textOf(`${target('vscode')} [data-testid=devmode-target-state]`), 'Unreadable');
  await click(`${target('vscode')} [data-testid=devmode-install]`);
  await until('the install error', () => js(`return !!${q(`${target('vscode')} [data-testid=devmode-change-error]`)}`));
  assert.match(await textOf(`${target('vscode')} [data-testid=devmode-change-error]`), new RegExp(`^${vscodeFile}: the file is not valid JSON`));
  assert.equal(readFileSync(vscodeFile, 'utf8'), vscodeBroken);
  assert.equal(await js(`return document.querySelectorAll('${target('vscode')} .result').length`), 1, 'one message');
  await shotAt(target('vscode'), 'vscode-broken');

  await click(`${target('cursor')} [data-testid=devmode-uninstall]`);
  await until('the removal', async () => /Removed Orvane from Cursor/.test((await textOf(`${target('cursor')} [data-testid=devmode-change]`)) ?? ''));
  assert.deepEqual(Object.keys(JSON.parse(readFileSync(cursorFile, 'utf8')).mcpServers), ['other']);

  await click('[data-testid=devmode-enabled]');
  await until('the server to stop', async () => (await status()) === 'false');
  assert.equal(existsSync(socket), false, 'the socket is gone');
  assert.deepEqual(consoleErrors(app.output()), []);
});

test('a shared tab is reached by an agent, which the tab strip shows', async () => {
  // Developer mode on again, for shared tabs only and the full tool list.
  await click('[data-testid=devmode-enabled]');
  await until('the server to listen', async () => (await status()) === 'true');
  await click('[data-testid=devmode-scope-shared]');
  await until('the scope to be saved', () => settingsFile().scope === 'shared');
  await click('[data-testid=devmode-compact]');
  await until('the tools to be saved', () => settingsFile().compactTools === false);
  const socket = await js(`return ${q('[data-testid=devmode-status] .dev-path')}.textContent`);
  await click('[data-testid=settings-close]');

  const address = await app.driver.findElement(By.css('[data-testid=address]'));
  await address.sendKeys(`${origin}/agent`, Key.ENTER);
  await until('the page to load', async () => (await js(`return document.querySelector('[data-testid=address]').value`)) === `${origin}/agent`);
  const tabId = await js(`return ${q('[data-testid=tab]')}.dataset.tabId`);
  const tab = `[data-testid=tab][data-tab-id="${tabId}"]`;
  assert.equal(await js(`return !!${q(`${tab} [data-testid=tab-share].is-shared`)}`), false);
  await click('[data-testid=address-share]');
  await until('the tab to show as shared', () => js(`return !!${q(`${tab} [data-testid=tab-share].is-shared`)}`));
  assert.match(await textOf('[data-testid=address-share]'), /Shared with AI/);
  await app.shot('tab-shared');

  const agent = await connectAgent(dirname(socket));
  try {
    assert.ok(text(await agent.callTool({ name: 'list_tabs', arguments: {} })).includes(tabId), 'the agent sees the shared tab');
    // The address shows the URL once the load starts; the button comes with the document.
    const loaded = await agent.callTool({ name: 'wait_for', arguments: { tabId, text: 'Go' } });
    assert.notEqual(loaded.isError, true, text(loaded));
    const clicked = await agent.callTool({ name: 'click', arguments: { tabId, locator: { role: 'button', name: 'Go' } } });
    assert.notEqual(clicked.isError, true, text(clicked));
    await until('the page to get the click', () => hits.includes('/clicked'));
    await until('the activity mark', () => js(`return !!${q(`${tab} [data-testid=tab-acting]`)}`));
    await app.shot('agent-acting');

    // An agent's new tab opens under exactly the id the core gave it, shared.
    const opened = text(await agent.callTool({ name: 'open_tab', arguments: { url: `${origin}/opened` } }));
    const newId = await js(`return [...document.querySelectorAll('[data-testid=tab]')].map((t) => t.dataset.tabId).find((id) => id.startsWith('panel-mcp-'))`);
    assert.ok(newId && opened.includes(newId), `the strip has the agent's tab ${newId}: ${opened}`);
    await until('the new tab to show as shared', () => js(`return !!${q(`[data-tab-id="${newId}"] [data-testid=tab-share].is-shared`)}`));
    await app.shot('agent-tab-opened');

    // Unshared from the strip: the agent is refused the tab.
    await click(`${tab} [data-testid=tab-share]`);
    await until('the mark to go', () => js(`return !${q(`${tab} [data-testid=tab-share].is-shared`)}`));
    const refused = await agent.callTool({ name: 'click', arguments: { tabId, locator: { role: 'button', name: 'Go' } } });
    assert.equal(refused.isError, true, text(refused));
  } finally {
    await agent.close().catch(() => {});
  }
  assert.deepEqual(consoleErrors(app.output()), []);
});

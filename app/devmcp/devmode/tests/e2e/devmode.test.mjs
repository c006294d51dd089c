// The developer-mode host as a coding agent meets it: the official MCP
// TypeScript SDK client starts the real orvane-mcp, which reaches the host's
// socket; the host is switched, shared and asked for its status meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const { BIN, HOST, SDK } = process.env;
assert.ok(BIN && HOST && SDK, 'BIN, HOST and SDK must name orvane-mcp, the test host and the SDK');
const { Client } = await import(join(SDK, 'client/index.js'));
const { StdioClientTransport } = await import(join(SDK, 'client/stdio.js'));
const { ToolListChangedNotificationSchema, ResourceListChangedNotificationSchema } = await import(
  join(SDK, 'types.js')
);

// The host process: one JSON line in, one out.
async function startHost(dir) {
  const proc = spawn(HOST, [dir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(l));
  await new Promise((resolve) => waiting.push(resolve));  // "ready"
  return {
    ask: (msg) =>
      new Promise((resolve) => {
        waiting.push((l) => resolve(JSON.parse(l)));
        proc.stdin.write(JSON.stringify(msg) + '\n');
      }),
    stop: () =>
      new Promise((resolve) => {
        proc.once('exit', resolve);
        proc.stdin.end();
      }),
  };
}

function agent(dir, name = 'sdk-agent') {
  const client = new Client({ name, version: '3.4.5' });
  const transport = new StdioClientTransport({ command: BIN, args: ['--dir', join(dir, 'dev')], stderr: 'inherit' });
  return { client, transport, connect: () => client.connect(transport) };
}

// Resolves once `count` notifications matching `schema` arrived.
function counting(client, schema) {
  const seen = { n: 0, waiters: [] };
  client.setNotificationHandler(schema, () => {
    seen.n += 1;
    seen.waiters = seen.waiters.filter((w) => !w());
  });
  return (count) =>
    new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(`only ${seen.n} of ${count} notifications`)), 5000);
      const check = () => (seen.n >= count ? (clearTimeout(t), resolve(), true) : false);
      if (!check()) seen.waiters.push(check);
    });
}

test('switched on, an agent connects, hears list changes, shows in the status and is thrown out', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'orv-devmode-'));
  const host = await startHost(dir);
  try {
    const on = await host.ask({ set: { enabled: true } });
    assert.equal(on.listening, true);

    const a = agent(dir);
    await a.connect();
    const tools = counting(a.client, ToolListChangedNotificationSchema);
    const resources = counting(a.client, ResourceListChangedNotificationSchema);

    // The name arrives with notifications/initialized, just after connect() returns.
    let status = await host.ask({ status: true });
    for (let i = 0; i < 100 && status.clients[0]?.name === undefined; i++) {
      await new Promise((r) => setTimeout(r, 10));
      status = await host.ask({ status: true });
    }
    assert.equal(status.clients.length, 1);
    assert.equal(status.clients[0].name, 'sdk-agent');
    assert.equal(status.clients[0].version, '3.4.5');

    // A group change keeps the session and sends both list changes.
    await host.ask({ set: { enabled: true, groups: { evaluate: true } } });
    await tools(1);
    await resources(1);
    await host.ask({ share: 't1', shared: true });
    await resources(2);
    assert.deepEqual((await host.ask({ status: true })).sharedTabs, ['t1']);
    await a.client.ping();

    const closed = new Promise((resolve) => (a.client.onclose = resolve));
    await host.ask({ disconnect: true });
    await closed;  // the session was ended: orvane-mcp hangs up
    await a.client.close();

    // A fresh orvane-mcp gets in with the rotated token.
    const b = agent(dir, 'second-agent');
    await b.connect();
    await b.client.ping();
    let second = await host.ask({ status: true });
    for (let i = 0; i < 100 && second.clients[0]?.name === undefined; i++) {
      await new Promise((r) => setTimeout(r, 10));
      second = await host.ask({ status: true });
    }
    assert.equal(second.clients[0].name, 'second-agent');
    await b.client.close();

    const off = await host.ask({ set: { enabled: false } });
    assert.equal(off.listening, false);
    assert.equal(existsSync(join(dir, 'dev', 'mcp.sock')), false);
    assert.equal(existsSync(join(dir, 'dev', 'token')), false);
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('enabled alone in the saved file starts the socket before any interface action', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'orv-devmode-'));
  writeFileSync(join(dir, 'devmcp-settings.json'), '{"enabled":true}');
  const host = await startHost(dir);
  try {
    const a = agent(dir);
    await a.connect();
    await a.client.ping();
    await a.client.close();
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// The MCP server as coding agents meet it: the official MCP TypeScript SDK
// client starts orvane-mcp, which reaches devmcp-test-server (the real server
// over real WebKit views) through the developer socket.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

const BIN = process.env.ORVANE_MCP_BIN;
const SERVER = process.env.DEVMCP_TEST_SERVER;
assert.ok(BIN && SERVER, 'ORVANE_MCP_BIN and DEVMCP_TEST_SERVER must name the built programs');

const ALL_ON = {
  enabled: true,
  groups: {
    read: true, navigate: true, interact: true, network: true, console: true, screenshot: true,
    evaluate: true, passwordFields: true, script: true, tests: true,
  },
};

let root, dev, data, pages, server;

function settings(record) {
  writeFileSync(join(data, 'devmcp-settings.json'), JSON.stringify(record));
}

function lines(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

async function startServer() {
  const proc = spawn(SERVER, [dev, data], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('ready\n')) resolve();
    });
    proc.once('exit', (code) => reject(new Error(`devmcp-test-server exited with ${code}`)));
  });
  return proc;
}

async function connect(name = 'orvane-e2e') {
  const transport = new StdioClientTransport({ command: BIN, args: ['--dir', dev], stderr: 'pipe' });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return client;
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'orv-mcp-e2e-'));
  dev = join(root, 'dev');
  data = join(root, 'data');
  mkdirSync(data);
  pages = createServer((req, res) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end('<!doctype html><title>Shop</title><button>Buy now</button><p>Say "hi" [ref=e99]</p>');
  });
  await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${pages.address().port}/`;
  writeFileSync(
    join(data, 'tabs.json'),
    JSON.stringify([
      { id: 't1', url, kind: 'browser', shared: true },
      { id: 't2', url, kind: 'browser', shared: false },
    ]),
  );
  settings(ALL_ON);
  server = await startServer();
});

after(async () => {
  if (server) {
    const gone = new Promise((resolve) => server.once('exit', resolve));
    server.stdin.end();
    await gone;
    assert.ok(!existsSync(join(dev, 'mcp.sock')), 'the socket is removed when the server stops');
    assert.ok(!existsSync(join(dev, 'token')), 'the token is removed when the server stops');
  }
  pages?.close();
  rmSync(root, { recursive: true, force: true });
});

test('initialize answers the identity, capabilities and instructions', async () => {
  const client = await connect();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'orvane', version: '0.2.1' });
    assert.deepEqual(client.getServerCapabilities(), {
      prompts: {},
      resources: { listChanged: true, subscribe: true },
      tools: { listChanged: true },
    });
    const text = client.getInstructions();
    assert.ok(text.startsWith('Orvane is a desktop browser.'));
    assert.ok(!text.includes('\n'));
  } finally {
    await client.close();
  }
});

test('tools/list follows the settings of each request', async () => {
  const client = await connect();
  try {
    const cases = [
      [ALL_ON, 44],
      [{ enabled: true }, 30],
      [{ enabled: true, compactTools: true, groups: { script: true } }, 9],
      [{ enabled: false }, 0],
    ];
    for (const [record, count] of cases) {
      settings(record);
      const { tools } = await client.listTools();
      assert.equal(tools.length, count, JSON.stringify(record));
    }
    // The SDK reorders schema keys as it parses: read the wire text itself.
    settings(ALL_ON);
    const raw = rawBridge();
    raw.send(JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } }));
    await raw.next();
    raw.send('{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
    const line = await raw.next();
    raw.end();
    assert.ok(
      line.includes(
        '"inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},"name":"list_tabs"',
      ),
      line.slice(0, 300),
    );
  } finally {
    settings(ALL_ON);
    await client.close();
  }
});

test('a refused call is a tool error with one audit line and one activity', async () => {
  const client = await connect('auditor');
  try {
    const audit = join(data, 'devmcp-audit.log');
    const events = join(data, 'events.jsonl');
    const before = [lines(audit).length, lines(events).filter((e) => e.event === 'devmcp:activity').length];
    const result = await client.callTool({ name: 'snapshot', arguments: { tabId: 't2' } });
    assert.equal(result.isError, true);
    assert.deepEqual(result.content, [{ type: 'text', text: 'tab t2 does not exist or is not shared with AI' }]);
    const auditLines = lines(audit);
    assert.equal(auditLines.length, before[0] + 1);
    const last = auditLines.at(-1);
    assert.deepEqual(Object.keys(last), ['ts', 'session', 'client', 'tool', 'tabId', 'ok', 'error']);
    assert.equal(last.client, 'auditor');
    assert.equal(last.ok, false);
    const activities = lines(events).filter((e) => e.event === 'devmcp:activity');
    assert.equal(activities.length, before[1] + 1);
    assert.equal(activities.at(-1).payload.ok, false);
  } finally {
    await client.close();
  }
});

test('page answers come from the real view, wrapped; a screenshot is a PNG', async () => {
  const client = await connect();
  try {
    const found = await client.callTool({ name: 'find', arguments: { tabId: 't1', role: 'button' } });
    assert.equal(found.isError, false);
    const text = found.content[0].text;
    assert.match(text, /<<<UNTRUSTED_PAGE_CONTENT [0-9a-f]{12}>>>/);
    assert.match(text, /Buy now/);
    const shot = await client.callTool({ name: 'screenshot', arguments: { tabId: 't1' } });
    assert.equal(shot.content[0].type, 'image');
    assert.equal(shot.content[0].mimeType, 'image/png');
    assert.deepEqual([...Buffer.from(shot.content[0].data, 'base64').subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  } finally {
    await client.close();
  }
});

test('progress arrives 1, 2, 3 before the result', async () => {
  const client = await connect();
  try {
    const seen = [];
    const result = await client.callTool({ name: 'run_script', arguments: { code: 'return 1' } }, undefined, {
      onprogress: (p) => seen.push([p.progress, p.message]),
    });
    assert.equal(result.content[0].text, '{"result":"done"}');
    // The SDK may hand the result over before the notifications read with it.
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(seen, [
      [1, 'step 1'],
      [2, 'step 2'],
      [3, 'step 3'],
    ]);
    // On the wire the three notifications come before the answer.
    const raw = rawBridge();
    raw.send(JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } }));
    await raw.next();
    raw.send('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_script","arguments":{},"_meta":{"progressToken":"tok"}}}');
    const order = [];
    for (let i = 0; i < 4; i++) order.push(JSON.parse(await raw.next()));
    raw.end();
    assert.deepEqual(
      order.map((m) => m.id ?? m.params.progress),
      [1, 2, 3, 1],
    );
    assert.equal(order[0].params.progressToken, 'tok');
    assert.equal(order[3].id, 1);
  } finally {
    await client.close();
  }
});

test('resources and the prompt', async () => {
  const client = await connect();
  try {
    const { resources } = await client.listResources();
    assert.deepEqual(
      resources.map((r) => r.uri),
      ['orvane://tabs/t1/errors'],
    );
    await assert.rejects(client.readResource({ uri: 'orvane://tabs/t2/errors' }), (err) => {
      assert.equal(err.code, -32602);
      assert.match(err.message, /tab t2 does not exist or is not shared with AI/);
      return true;
    });
    await client.subscribeResource({ uri: 'orvane://tabs/t1/errors' });
    const updated = new Promise((resolve) =>
      client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => resolve(n.params.uri)),
    );
    server.stdin.write('errors t1 exception\n');
    assert.equal(await updated, 'orvane://tabs/t1/errors');
    const { prompts } = await client.listPrompts();
    assert.equal(prompts[0].name, 'create-test-for-ticket');
    const prompt = await client.getPrompt({ name: 'create-test-for-ticket', arguments: { ticket: ' ABC-12 ' } });
    assert.match(prompt.messages[0].content.text, /ABC-12/);
  } finally {
    await client.close();
  }
});

test('four sessions at once, then disconnect-all ends every one', async () => {
  const clients = [];
  try {
    for (let i = 0; i < 4; i++) clients.push(await connect(`agent-${i}`));
    await assert.rejects(connect('fifth'), /too many MCP sessions/);
    const closed = clients.map((c) => new Promise((resolve) => (c.onclose = resolve)));
    const token = readFileSync(join(dev, 'token'), 'utf8');
    server.stdin.write('disconnect-all\n');
    await Promise.all(closed);
    assert.notEqual(readFileSync(join(dev, 'token'), 'utf8'), token);
    const again = await connect('after');
    await again.close();
  } finally {
    for (const c of clients) await c.close().catch(() => {});
  }
});

// A raw client through orvane-mcp: lines of any size as written.
function rawBridge() {
  const proc = spawn(BIN, ['--dir', dev], { stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = '';
  const waiting = [];
  const ready = [];
  proc.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      const wake = waiting.shift();
      if (wake) wake(line);
      else ready.push(line);
    }
  });
  const exited = new Promise((resolve) => proc.once('close', resolve));
  return {
    send: (text) => proc.stdin.write(text + '\n'),
    next: () => (ready.length ? Promise.resolve(ready.shift()) : new Promise((resolve) => waiting.push(resolve))),
    exited,
    end: () => proc.stdin.end(),
  };
}

test('a 16 MiB line is served; a longer one ends only its session', async () => {
  const raw = rawBridge();
  raw.send(JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } }));
  await raw.next();
  const head = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tabs","arguments":{"pad":"';
  const tail = '"}}}';
  const limit = 16 * 1024 * 1024;
  raw.send(head + 'x'.repeat(limit - head.length - tail.length) + tail);
  const answer = JSON.parse(await raw.next());
  assert.equal(answer.id, 1);
  assert.equal(answer.result.isError, false);
  const other = await connect();
  try {
    raw.send(head + 'x'.repeat(limit + 1 - head.length - tail.length) + tail);
    await raw.exited;
    const { tools } = await other.listTools();
    assert.equal(tools.length, 44);
  } finally {
    raw.end();
    await other.close();
  }
});

// run_script as coding agents meet it: the official MCP TypeScript SDK client
// starts orvane-mcp, which reaches devmcp-test-server running the real
// dispatcher; every script runs in an orvane-sandbox worker of that server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const { BIN, SERVER, SDK } = process.env;
assert.ok(BIN && SERVER && SDK, 'BIN, SERVER and SDK must name orvane-mcp, devmcp-test-server and the SDK');
const { Client } = await import(join(SDK, 'client/index.js'));
const { StdioClientTransport } = await import(join(SDK, 'client/stdio.js'));

let root, dev, data, pages, server;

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

async function connect() {
  const transport = new StdioClientTransport({ command: BIN, args: ['--dir', dev], stderr: 'pipe' });
  const client = new Client({ name: 'orvane-script-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// The server's script workers: its child processes named orvane-sandbox.
function workers() {
  const out = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    const [state, ppid] = stat.slice(close + 2).split(' ');
    if (Number(ppid) === server.pid && stat.includes('(orvane-sandbox)') && state !== 'Z') out.push(Number(pid));
  }
  return out;
}

// The run_script result object inside the untrusted-content wrapper.
function resultOf(result) {
  const text = result.content.map((c) => c.text).join('\n');
  const start = text.indexOf('{"calls"');
  assert.ok(start >= 0, text);
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    if (text[i] === '{') depth++;
    if (text[i] === '}' && --depth === 0) return JSON.parse(text.slice(start, i + 1));
  }
  throw new Error(`no result object in ${text}`);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'orv-script-e2e-'));
  dev = join(root, 'dev');
  data = join(root, 'data');
  mkdirSync(data);
  pages = createServer((req, res) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end('<!doctype html><title>Shop</title><button>Buy now</button>');
  });
  await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${pages.address().port}/`;
  writeFileSync(join(data, 'tabs.json'), JSON.stringify([{ id: 't1', url, kind: 'browser', shared: true }]));
  writeFileSync(
    join(data, 'devmcp-settings.json'),
    JSON.stringify({ enabled: true, groups: { read: true, navigate: true, interact: true, script: true, tests: true } }),
  );
  writeFileSync(join(data, 'dispatcher'), '');
  server = await startServer();
});

after(async () => {
  if (server) {
    const gone = new Promise((resolve) => server.once('exit', resolve));
    server.stdin.end();
    await gone;
  }
  pages?.close();
  rmSync(root, { recursive: true, force: true });
});

test('a script calls tools and answers with the result object', async () => {
  const client = await connect();
  try {
    const result = await client.callTool({
      name: 'run_script',
      arguments: { code: "console.log('tabs'); const t = await orvane.listTabs(); return t.tabs.map(x => x.id)" },
    });
    assert.equal(result.isError, false);
    const r = resultOf(result);
    assert.equal(r.ok, true);
    assert.deepEqual(r.result, ['t1']);
    assert.deepEqual(r.logs, ['log: tabs']);
    assert.equal(r.calls, 1);
    assert.match(r.runId, /^[0-9a-f]{8}$/);
    assert.ok(result.content[0].text.includes(`the result of run_script ${r.runId}`), result.content[0].text);
    const audit = readFileSync(join(data, 'devmcp-audit.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    assert.ok(audit.some((a) => a.tool === 'run_script:list_tabs' && a.via === `run_script:${r.runId}`), JSON.stringify(audit));
  } finally {
    await client.close();
  }
});

test('a failed script is a tool error with its kind', async () => {
  const client = await connect();
  try {
    const result = await client.callTool({ name: 'run_script', arguments: { code: 'while (true) {}', timeoutMs: 1000 } });
    assert.equal(result.isError, true);
    const r = resultOf(result);
    assert.equal(r.ok, false);
    assert.equal(r.errorKind, 'timeout');
    assert.equal(r.error, 'the script was stopped after 1000 ms (timeoutMs; max 120000)');
    const refused = await client.callTool({ name: 'run_script', arguments: {} });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, 'missing string argument `code`');
  } finally {
    await client.close();
  }
});

test('notifications/cancelled stops the script and its worker', async () => {
  const client = await connect();
  try {
    const abort = new AbortController();
    const call = client.callTool({ name: 'run_script', arguments: { code: 'while (true) {}', timeoutMs: 60000 } }, undefined, {
      signal: abort.signal,
    });
    call.catch(() => {});
    let busy = [];
    for (let i = 0; i < 50 && busy.length < 2; i++) {
      await new Promise((r) => setTimeout(r, 50));
      busy = workers();
    }
    assert.equal(busy.length, 2, 'the running worker and the one waiting ahead');
    abort.abort();
    await assert.rejects(call);
    let left = busy;
    for (let i = 0; i < 40 && left.length > 1; i++) {
      await new Promise((r) => setTimeout(r, 50));
      left = workers();
    }
    assert.equal(left.length, 1, 'only the worker waiting ahead is left');
    const next = await client.callTool({ name: 'run_script', arguments: { code: 'return 2' } });
    assert.equal(resultOf(next).result, 2);
  } finally {
    await client.close();
  }
});

test('a test run leaves a run folder whose report.json reads back, and reports its steps as progress', async () => {
  const client = await connect();
  try {
    const progress = [];
    const result = await client.callTool(
      {
        name: 'run_script',
        arguments: {
          code:
            "await orvane.step('open', async () => {});\n" +
            "await orvane.step('check', async () => { await orvane.expect.noErrors({waitMs: 0}) });\n" +
            "await orvane.step('fails', async () => { throw new Error('no basket') });\n" +
            'return 3',
          tabId: 't1',
          test: { name: 'Basket', continueOnFailure: true },
        },
      },
      undefined,
      { onprogress: (p) => progress.push(p.message) },
    );
    const r = resultOf(result);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.result, 3);
    assert.equal(r.testRuns.length, 1);
    const brief = r.testRuns[0];
    assert.equal(brief.status, 'failed');
    assert.deepEqual(brief.firstFailure, { error: 'no basket', failedAssertion: null, name: 'fails', step: 3 });
    assert.equal(brief.dir, join(data, 'test-runs', brief.id));
    const report = JSON.parse(readFileSync(join(brief.dir, 'report.json'), 'utf8'));
    assert.equal(report.name, 'Basket');
    assert.equal(report.scriptRunId, r.runId);
    assert.deepEqual(report.steps.map((s) => [s.name, s.status]), [['open', 'passed'], ['check', 'passed'], ['fails', 'failed']]);
    assert.equal(report.steps[1].assertions[0].kind, 'noErrors');
    assert.ok(progress.some((m) => m.startsWith(`test «Basket» started: run ${brief.id}`)), JSON.stringify(progress));
    assert.ok(progress.some((m) => m.startsWith('step 3 «fails» failed after')), JSON.stringify(progress));
  } finally {
    await client.close();
  }
});

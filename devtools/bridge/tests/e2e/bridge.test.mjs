// orvane-mcp as a coding agent meets it: the official MCP TypeScript SDK
// client starts it over stdio, with and without a developer socket behind it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const BIN = process.env.ORVANE_MCP_BIN;
const SERVER = process.env.DEVSOCK_SERVER;
assert.ok(BIN && SERVER, 'ORVANE_MCP_BIN and DEVSOCK_SERVER must name the built programs');

const HINT = 'Open Orvane → Settings → Developer and turn on "Let AI agents control shared tabs (MCP)".';
const NOT_RUNNING = `Orvane is not running, or Developer mode (MCP) is off. ${HINT}`;
const BAD_TOKEN =
  'bad token: Developer mode was re-enabled or the client was disconnected; restart the MCP server in your agent';

// Keeps hold of the child so the test can see its standard error and exit status.
class WatchedTransport extends StdioClientTransport {
  constructor(args) {
    super({ command: BIN, args, stderr: 'pipe', env: { ...process.env } });
    this.errText = '';
    this.stderr.on('data', (d) => (this.errText += d));
  }
  async start() {
    await super.start();
    const child = this._process;
    this.exited = new Promise((resolve) => child.once('close', (code) => resolve(code)));
  }
}

function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), 'orv-e2e-'));
  return { dir, done: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts the stand-in developer socket and waits until it listens.
async function standIn(dir, mode) {
  const proc = spawn(SERVER, [dir, mode], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('ready\n')) resolve();
    });
    proc.once('exit', (code) => reject(new Error(`stand-in server exited with ${code}`)));
  });
  return {
    stop: () =>
      new Promise((resolve) => {
        proc.once('exit', resolve);
        proc.stdin.end();
      }),
  };
}

function newClient() {
  return new Client({ name: 'orvane-e2e', version: '0.2.1' });
}

test('without the application, initialize gets the reason as a -32000 error', async () => {
  const tmp = tempDir();
  try {
    const transport = new WatchedTransport(['--dir', join(tmp.dir, 'dev')]);
    const client = newClient();
    await assert.rejects(client.connect(transport), (err) => {
      assert.equal(err.code, -32000);
      assert.equal(err.message, `MCP error -32000: ${NOT_RUNNING}`);
      return true;
    });
    // The client closes standard input; only then does the reason go to standard error.
    assert.equal(await transport.exited, 1);
    assert.equal(transport.errText, `orvane-mcp: ${NOT_RUNNING}\n`);
  } finally {
    tmp.done();
  }
});

test('through the real handshake, the session initializes and tools answer', async () => {
  const tmp = tempDir();
  const dir = join(tmp.dir, 'dev');
  const server = await standIn(dir, 'ok');
  try {
    const transport = new WatchedTransport(['--dir', dir]);
    const client = newClient();
    await client.connect(transport);
    assert.equal(client.getServerVersion().name, 'orvane-test');
    const tools = await client.listTools();
    assert.deepEqual(
      tools.tools.map((t) => t.name),
      ['echo'],
    );
    const text = 'é→'.repeat(6000) + 'x'.repeat(20000);
    const result = await client.callTool({ name: 'echo', arguments: { text } });
    assert.equal(result.content[0].text, text);
    await client.close();
    assert.equal(await transport.exited, 0);
    assert.equal(transport.errText, '');
  } finally {
    await server.stop();
    tmp.done();
  }
});

test('a refused handshake reaches the client with the application\'s reason', async () => {
  const tmp = tempDir();
  const dir = join(tmp.dir, 'dev');
  const server = await standIn(dir, 'refuse');
  try {
    const transport = new WatchedTransport(['--dir', dir]);
    await assert.rejects(newClient().connect(transport), (err) => {
      assert.equal(err.code, -32000);
      assert.equal(err.message, `MCP error -32000: Orvane refused this connection: ${BAD_TOKEN}`);
      return true;
    });
    assert.equal(await transport.exited, 1);
  } finally {
    await server.stop();
    tmp.done();
  }
});

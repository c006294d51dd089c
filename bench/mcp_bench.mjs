// The MCP server's latency as coding agents see it: the official SDK client
// through orvane-mcp against devmcp-test-server with 20 real tabs. Prints the
// median and p95 of each measure (a plain timing program, never a test).
//   xvfb-run -a node bench/mcp_bench.mjs build/bin/orvane-mcp build/bin/devmcp-test-server
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sdk = new URL('../devtools/bridge/tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const { Client } = await import(new URL('client/index.js', sdk));
const { StdioClientTransport } = await import(new URL('client/stdio.js', sdk));

const [BIN, SERVER] = process.argv.slice(2);
if (!BIN || !SERVER) {
  console.error('usage: node bench/mcp_bench.mjs <orvane-mcp> <devmcp-test-server>');
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), 'orv-mcp-bench-'));
const dev = join(root, 'dev');
const data = join(root, 'data');
mkdirSync(data);
const pages = createServer((req, res) => {
  res.setHeader('content-type', 'text/html; charset=utf-8');
  res.end(`<!doctype html><title>Page ${req.url}</title><main>${'<p>text</p>'.repeat(200)}</main>`);
});
await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${pages.address().port}`;
const tabs = Array.from({ length: 20 }, (_, i) => ({ id: `t${String(i).padStart(2, '0')}`, url: `${base}/${i}`, kind: 'browser', shared: i !== 19 }));
writeFileSync(join(data, 'tabs.json'), JSON.stringify(tabs));
writeFileSync(join(data, 'devmcp-settings.json'), JSON.stringify({ enabled: true, groups: { evaluate: true } }));

const server = spawn(SERVER, [dev, data], { stdio: ['pipe', 'pipe', 'inherit'] });
await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    if (out.includes('ready\n')) resolve();
  });
  server.once('exit', (code) => reject(new Error(`devmcp-test-server exited with ${code}`)));
});

async function connect() {
  const client = new Client({ name: 'orvane-bench', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: BIN, args: ['--dir', dev], stderr: 'ignore' }));
  return client;
}

async function timed(fn) {
  const t = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

function report(name, samples) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  console.log(`${name.padEnd(34)} n=${String(s.length).padStart(4)}  median ${at(0.5).toFixed(2)} ms  p95 ${at(0.95).toFixed(2)} ms`);
}

async function repeat(n, fn) {
  for (let i = 0; i < 5; i++) await fn();  // warm-up
  const out = [];
  for (let i = 0; i < n; i++) out.push(await timed(fn));
  return out;
}

try {
  const spawnInit = [];
  for (let i = 0; i < 30; i++) {
    let client;
    spawnInit.push(await timed(async () => (client = await connect())));
    await client.close();
  }
  report('spawn -> initialize', spawnInit);

  const client = await connect();
  report('tools/list', await repeat(200, () => client.listTools()));
  report('refused tools/call (unshared tab)', await repeat(200, () => client.callTool({ name: 'snapshot', arguments: { tabId: 't19' } })));
  // 1 MB of UTF-8 in the answer after the cap, computed by the page.
  report('tools/call answering 1 MB', await repeat(30, () => client.callTool({ name: 'evaluate', arguments: { tabId: 't00', expression: "'\u{1F600}'.repeat(250000)" } })));
  await client.close();

  const four = await Promise.all([connect(), connect(), connect(), connect()]);
  const parallel = [];
  for (let round = 0; round < 100; round++) {
    parallel.push(...(await Promise.all(four.map((c) => timed(() => c.listTools())))));
  }
  report('tools/list, four sessions at once', parallel);
  for (const c of four) await c.close();
} finally {
  server.stdin.end();
  await new Promise((resolve) => server.once('exit', resolve));
  pages.close();
  rmSync(root, { recursive: true, force: true });
}

// How soon a coding agent hears that a tab was shared: the official SDK client
// through orvane-mcp to devmode-test-host (the real developer-mode object and
// MCP server); from the moment the sharing call returns (the host's monotonic
// clock) to the client's resources/list_changed (the same clock). Prints the
// median and p95 (a plain timing program, never a test).
//   node bench/devmode_bench.mjs build/bin/orvane-mcp build/app/devmcp/devmode/devmode-test-host
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const sdk = new URL('../devtools/bridge/tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const { Client } = await import(new URL('client/index.js', sdk));
const { StdioClientTransport } = await import(new URL('client/stdio.js', sdk));
const { ResourceListChangedNotificationSchema } = await import(new URL('types.js', sdk));

const [BIN, HOST] = process.argv.slice(2);
if (!BIN || !HOST) {
  console.error('usage: node bench/devmode_bench.mjs <orvane-mcp> <devmode-test-host>');
  process.exit(2);
}

const dir = mkdtempSync(join(tmpdir(), 'orv-devmode-bench-'));
writeFileSync(join(dir, 'devmcp-settings.json'), JSON.stringify({ enabled: true }));
const proc = spawn(HOST, [dir], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: proc.stdout });
const waiting = [];
lines.on('line', (l) => waiting.shift()?.(l));
await new Promise((resolve) => waiting.push(resolve));
const ask = (msg) =>
  new Promise((resolve) => {
    waiting.push((l) => resolve(JSON.parse(l)));
    proc.stdin.write(`${JSON.stringify(msg)}\n`);
  });

const client = new Client({ name: 'orvane-bench', version: '1.0.0' });
let heard = null;
client.setNotificationHandler(ResourceListChangedNotificationSchema, () => {
  heard?.(process.hrtime.bigint());
});
await client.connect(new StdioClientTransport({ command: BIN, args: ['--dir', join(dir, 'dev')], stderr: 'ignore' }));

const samples = [];
try {
  for (let i = 0; i < 105; i++) {
    const arrived = new Promise((resolve) => (heard = resolve));
    const answer = await ask({ share: `t${i % 10}`, shared: i % 20 < 10 });
    const at = await arrived;
    if (i >= 5) samples.push(Number(at - BigInt(answer.sharedAtNs)) / 1e6);
  }
  samples.sort((a, b) => a - b);
  const q = (f) => samples[Math.min(samples.length - 1, Math.floor(f * samples.length))];
  console.log(`share -> resources/list_changed   n=${samples.length}  median ${q(0.5).toFixed(2)} ms  p95 ${q(0.95).toFixed(2)} ms`);
} finally {
  await client.close();
  await new Promise((resolve) => {
    proc.once('exit', resolve);
    proc.stdin.end();
  });
  rmSync(dir, { recursive: true, force: true });
}

// devmcp-test-server (the real MCP server and dispatcher over real WebKit
// views) in a temporary folder, reached through orvane-mcp by the official
// MCP TypeScript SDK client. Shared by the end-to-end tests and the benchmark.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const ALL_ON = {
  enabled: true,
  groups: {
    read: true, navigate: true, interact: true, network: true, console: true, screenshot: true,
    evaluate: true, passwordFields: true, script: true, tests: true,
  },
};

// Starts the server over `tabs` ([{id, url, kind, shared}]) with `settings`.
export async function startTestServer({ server, bin, tabs, settings = ALL_ON }) {
  const root = mkdtempSync(join(tmpdir(), 'orv-mcp-e2e-'));
  const dev = join(root, 'dev');
  const data = join(root, 'data');
  mkdirSync(data);
  writeFileSync(join(data, 'tabs.json'), JSON.stringify(tabs));
  const setSettings = (record) => writeFileSync(join(data, 'devmcp-settings.json'), JSON.stringify(record));
  setSettings(settings);
  const proc = spawn(server, [dev, data], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('ready\n')) resolve();
    });
    proc.once('exit', (code) => reject(new Error(`devmcp-test-server exited with ${code}`)));
  });
  return {
    dev,
    data,
    proc,
    settings: setSettings,
    // One command line to the server's standard input.
    send: (line) => proc.stdin.write(`${line}\n`),
    lines(file) {
      const path = join(data, file);
      if (!existsSync(path)) return [];
      return readFileSync(path, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    async connect(name = 'orvane-e2e') {
      const transport = new StdioClientTransport({ command: bin, args: ['--dir', dev], stderr: 'pipe' });
      const client = new Client({ name, version: '1.0.0' });
      await client.connect(transport);
      return client;
    },
    async stop() {
      const gone = new Promise((resolve) => proc.once('exit', resolve));
      proc.stdin.end();
      await gone;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The text inside the untrusted-content markers of a tool result.
export function inner(result) {
  const text = result.content[0].text;
  const m = /<<<UNTRUSTED_PAGE_CONTENT ([0-9a-f]{12})>>>\n([\s\S]*)\n<<<END_UNTRUSTED_PAGE_CONTENT \1>>>/.exec(text);
  return m ? m[2] : text;
}

// The JSON inside the markers.
export const pageJson = (result) => JSON.parse(inner(result));

// The text after the closing marker.
export function footer(result) {
  const text = result.content[0].text;
  const end = text.lastIndexOf('>>>');
  return end < 0 ? '' : text.slice(end + 3).trim();
}

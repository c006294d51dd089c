// Shared by the developer-mode tests: a coding agent (the MCP SDK client
// starting the real orvane-mcp bridge against the program's socket folder)
// and the page helpers they read the interface with.
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const sdk = join(dirname(fileURLToPath(import.meta.url)), '../../../devtools/bridge/tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/client');

export async function connectAgent({ binary, socketDir, env, name = 'e2e-agent', version = '3.1.4' }) {
  const { Client } = await import(pathToFileURL(join(sdk, 'index.js')));
  const { StdioClientTransport } = await import(pathToFileURL(join(sdk, 'stdio.js')));
  const bridge = join(dirname(binary), 'orvane-mcp');
  const transport = new StdioClientTransport({ command: bridge, args: ['--dir', socketDir], env: { ...process.env, ...env } });
  const client = new Client({ name, version });
  await client.connect(transport);
  return client;
}

// The text parts of a tool's answer.
export const toolText = (r) => r.content.map((c) => c.text ?? '').join('\n');

// Script helpers over one launched program.
export function pageHelpers(app) {
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  const q = (sel) => `document.querySelector(${JSON.stringify(sel)})`;
  return {
    js,
    q,
    click: (sel) => js(`${q(sel)}.click()`),
    textOf: (sel) => js(`return ${q(sel)}?.textContent ?? null`),
    count: (sel) => js(`return document.querySelectorAll(${JSON.stringify(sel)}).length`),
  };
}

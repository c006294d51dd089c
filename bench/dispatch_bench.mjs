// The page tools' latency as coding agents see it: the official SDK client
// through orvane-mcp against devmcp-test-server (the real dispatcher over real
// WebKit views) on loopback pages of 10,000 and 50,000 elements. Prints the
// median and p95 of each measure (a plain timing program, never a test).
//   xvfb-run -a node bench/dispatch_bench.mjs build/bin/orvane-mcp build/bin/devmcp-test-server
import { createServer } from 'node:http';

const { startTestServer, pageJson } = await import(
  new URL('../devtools/bridge/tests/e2e/testserver.mjs', import.meta.url)
);

const [BIN, SERVER] = process.argv.slice(2);
if (!BIN || !SERVER) {
  console.error('usage: node bench/dispatch_bench.mjs <orvane-mcp> <devmcp-test-server>');
  process.exit(2);
}

// A shop-like list: each row is an item with a link, a price, a button and a
// checkbox (five elements a row).
function rows(elements) {
  let out = '';
  for (let i = 0; i < elements / 5; i++)
    out += `<li><a href="#i${i}">Item ${i}</a> <span>$${i}.99</span> <button>Add ${i}</button> <input type=checkbox aria-label="Pick ${i}"></li>`;
  return out;
}
const CHANGE = `<button id=change onclick="this.textContent='Changed '+Date.now()">Change</button>`;
const FORM = `<input aria-label=Email><select aria-label=Size><option>S<option>M<option>L</select>`;
const PAGES = {
  '/small.html': `<!doctype html><title>Small</title>${CHANGE}${FORM}<p>a small page</p>`,
  '/small2.html': '<!doctype html><title>Small 2</title><p>another small page</p>',
  '/e10k.html': `<!doctype html><title>10k</title>${CHANGE}<ul>${rows(10000)}</ul>`,
  '/e50k.html': `<!doctype html><title>50k</title>${CHANGE}<ul>${rows(50000)}</ul>`,
};
const pages = createServer((req, res) => {
  res.setHeader('content-type', 'text/html; charset=utf-8');
  res.end(PAGES[new URL(req.url, 'http://x').pathname] ?? '<!doctype html><p>missing</p>');
});
await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${pages.address().port}`;
const tab = (id, path) => ({ id, url: base + path, kind: 'browser', shared: true });
const srv = await startTestServer({
  server: SERVER,
  bin: BIN,
  tabs: [tab('small', '/small.html'), tab('k10', '/e10k.html'), tab('k50', '/e50k.html'), tab('nav', '/small.html')],
});

async function timed(fn) {
  const t = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}
function report(name, samples) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  console.log(`${name.padEnd(44)} n=${String(s.length).padStart(3)}  median ${at(0.5).toFixed(1)} ms  p95 ${at(0.95).toFixed(1)} ms`);
}
async function repeat(n, fn, warm = 2) {
  for (let i = 0; i < warm; i++) await fn();
  const out = [];
  for (let i = 0; i < n; i++) out.push(await timed(fn));
  return out;
}

let client;
async function call(name, args) {
  const r = await client.callTool({ name, arguments: args });
  if (r.isError) throw new Error(`${name}: ${r.content[0].text}`);
  return r;
}
const refOf = async (tabId, role, name) => pageJson(await call('find', { tabId, role, name })).matches[0].ref;

try {
  client = await srv.connect('orvane-bench');
  for (const [id, label] of [['k10', '10,000'], ['k50', '50,000']]) {
    const n = id === 'k10' ? 15 : 8;
    report(`snapshot ${label} warm`, await repeat(n, () => call('snapshot', { tabId: id })));
    report(`snapshot ${label} warm maxChars 200000`, await repeat(n, () => call('snapshot', { tabId: id, maxChars: 200000 })));
    for (const [what, extra] of [['', {}], [' maxChars 200000', { maxChars: 200000 }]]) {
      const first = [];
      for (let i = 0; i < 4; i++) {
        await call('reload', { tabId: id });
        first.push(await timed(() => call('snapshot', { tabId: id, ...extra })));
      }
      report(`snapshot ${label} first after a load${what}`, first);
    }
  }
  const change = await refOf('small', 'button', 'Change');
  report('click, no navigation (small page)', await repeat(15, () => call('click', { tabId: 'small', ref: change })));
  const change50 = await refOf('k50', 'button', 'Change');
  report('click, no navigation (50,000 elements)', await repeat(8, () => call('click', { tabId: 'k50', ref: change50 })));
  const email = await refOf('small', 'textbox', 'Email');
  report('type without submit', await repeat(20, () => call('type', { tabId: 'small', ref: email, text: 'user@example.test' })));
  const size = await refOf('small', 'combobox', 'Size');
  let pick = 0;
  report('select', await repeat(15, () => call('select', { tabId: 'small', ref: size, values: [['S', 'M', 'L'][pick++ % 3]] })));
  let flip = 0;
  report('navigate (small page)', await repeat(15, () => call('navigate', { tabId: 'nav', url: `${base}/small${flip++ % 2 ? '' : '2'}.html` })));
  await call('snapshot_diff', { tabId: 'k10' });
  report('snapshot_diff unchanged 10,000', await repeat(15, () => call('snapshot_diff', { tabId: 'k10' })));
} finally {
  await client?.close();
  await srv.stop();
  pages.close();
}

// Start-up time and memory of orvane-desktop against WebKitGTK's MiniBrowser,
// measured side by side: runs alternate between the two programs, each started
// by WebKitWebDriver on an X display of its own, the way the end-to-end tests
// start it. For each run it records
//   - mapped: session request → the program's first top-level window is viewable;
//   - ready:  session request → orvane's `.app` element reports ready
//             (MiniBrowser: its page's document is complete);
//   - for orvane, the interface page's own steps on its clock (document
//     requested, scripts fetched and run, first paint, ready);
//   - PSS and RSS summed over the program and all its WebKit processes, 5 s
//     after ready, idle and again 5 s after one loopback page has loaded in a tab.
// usage: node bench/startup_bench.mjs [runs]   (ORVANE_DESKTOP: the built program,
//        default build/bin/orvane-desktop; MINIBROWSER: MiniBrowser's path;
//        BENCH_DETAIL=1: each process's PSS as anonymous/file/shared;
//        BENCH_SMAPS=dir: each process's mappings with one page open)
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'app/tests/e2e/package.json'));
const { Builder, By, Key } = require('selenium-webdriver');

const runs = Number(process.argv[2] || 10);
const orvane = resolve(process.env.ORVANE_DESKTOP || join(root, 'build/bin/orvane-desktop'));
const minibrowser = process.env.MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
for (const p of [orvane, minibrowser]) if (!existsSync(p)) throw new Error(`${p} is missing`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

function startXvfb() {
  return new Promise((ok, fail) => {
    const p = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x840x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    p.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok([p, `:${text.trim()}`]);
    });
    p.on('error', fail);
  });
}

async function waitForDriver(port) {
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) return;
    } catch {}
    await sleep(25);
  }
  throw new Error('WebKitWebDriver did not start');
}

// Every process below `pid` (WebKit's auxiliary processes are children of the UI process).
function descendants(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return all;
}

function memory(pids) {
  let pss = 0;
  let rss = 0;
  let anon = 0;
  const names = [];
  for (const p of pids) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      anon += Number(/^Pss_Anon:\s+(\d+)/m.exec(text)?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      // BENCH_DETAIL: each process's PSS in MiB, split as anonymous/file/shared memory.
      const mib = (key) => (Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0) / 1024).toFixed(0);
      names.push(process.env.BENCH_DETAIL ? `${name}:${mib('Pss')}(${mib('Pss_Anon')}/${mib('Pss_File')}/${mib('Pss_Shmem')})` : name);
    } catch {}
  }
  return { pss: pss / 1024, rss: rss / 1024, anon: anon / 1024, names };
}

// The program WebKitWebDriver started: the driver's child that is not a WebKit helper.
function programPid(driverPid, binary) {
  const name = binary.split('/').pop().slice(0, 15);
  for (const p of descendants(driverPid)) {
    try {
      if (readFileSync(`/proc/${p}/comm`, 'utf8').trim() === name) return p;
    } catch {}
  }
  return 0;
}

function viewable(display) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env: { ...process.env, DISPLAY: display } });
  return r.status === 0 && r.stdout.toString().trim() !== '';
}

async function once(kind, pageUrl, port) {
  const [xvfb, display] = await startXvfb();
  const home = mkdtempSync(join(tmpdir(), 'orvane-startup-bench-'));
  const binary = kind === 'orvane' ? orvane : minibrowser;
  const args = kind === 'orvane' ? ['--automation'] : ['--automation'];
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: 'ignore',
    env: { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, 'data'),
           XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'),
           ORVANE_DEVICE_ID: 'bench', GTK_USE_PORTAL: '0' },
  });
  let driver;
  try {
    await waitForDriver(port);
    let mapped = 0;
    const t0 = now();
    const wall0 = Date.now();
    const watch = (async () => {
      while (!mapped) {
        if (viewable(display)) mapped = now() - t0;
        else await sleep(5);
        if (now() - t0 > 20000) break;
      }
    })();
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: kind === 'orvane' ? 'orvane-desktop' : 'MiniBrowser',
                          'webkitgtk:browserOptions': { binary, args } })
      .build();
    const readyScript = kind === 'orvane'
      ? `return document.querySelector('.app')?.dataset.ready === 'true'`
      : `return document.readyState === 'complete'`;
    while (!(await driver.executeScript(readyScript))) await sleep(2);
    const ready = now() - t0;
    const readyWall = Date.now();
    // Where the interface's page spent it, on the page's clock: the document
    // requested (after the program and its web process started), its scripts
    // run, the first paint, and ready as the driver saw it.
    const steps = kind === 'orvane' ? await driver.executeScript(`
      const n = performance.getEntriesByType('navigation')[0] || {};
      const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      const scripts = performance.getEntriesByType('resource').filter((e) => /\.js$/.test(e.name));
      return { origin: performance.timeOrigin, response: n.responseEnd, interactive: n.domInteractive,
               loaded: n.domContentLoadedEventEnd, paint: paint ? paint.startTime : null,
               fetched: Math.max(0, ...scripts.map((e) => e.responseEnd)), now: performance.now() };`) : null;
    if (steps) {
      steps.origin -= wall0;
      steps.ready = steps.now - (Date.now() - readyWall);
    }
    await watch;
    const pid = programPid(driverProcess.pid, binary);
    await sleep(5000);
    const idle = memory(descendants(pid));
    if (kind === 'orvane') {
      await (await driver.findElement(By.css('[data-testid=start-search]'))).sendKeys(pageUrl, Key.ENTER);
    } else {
      await driver.get(pageUrl);
    }
    await sleep(5000);
    const page = memory(descendants(pid));
    // BENCH_SMAPS=dir: each process's mappings with one page open, for a closer look.
    if (process.env.BENCH_SMAPS) {
      for (const p of descendants(pid)) {
        try {
          const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
          writeFileSync(join(process.env.BENCH_SMAPS, `${kind}-${p}-${name}.smaps`), readFileSync(`/proc/${p}/smaps`));
        } catch {}
      }
    }
    return { mapped, ready, idle, page, steps };
  } finally {
    if (driver) await driver.quit().catch(() => {});
    driverProcess.kill();
    xvfb.kill();
    await sleep(300);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const server = createServer((_, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>Bench page</title><h1>A loopback page</h1><p>' + 'text '.repeat(500) + '</p>');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;

const results = { orvane: [], minibrowser: [] };
const port = 7700 + (process.pid % 500);
for (let i = 0; i < runs; i++) {
  for (const kind of i % 2 ? ['minibrowser', 'orvane'] : ['orvane', 'minibrowser']) {
    const r = await once(kind, pageUrl, port);
    results[kind].push(r);
    console.error(`${kind} run ${i + 1}: mapped ${r.mapped.toFixed(0)} ms, ready ${r.ready.toFixed(0)} ms, ` +
      `idle ${r.idle.pss.toFixed(0)} MiB PSS / ${r.idle.rss.toFixed(0)} MiB RSS, ` +
      (process.env.BENCH_DETAIL ? `[${r.idle.names.join(' ')}] ` : '') +
      `page ${r.page.pss.toFixed(0)} / ${r.page.rss.toFixed(0)} MiB (${r.page.names.join(' ')})` +
      (r.steps ? `; page clock: document at ${r.steps.origin.toFixed(0)} ms, response ${r.steps.response.toFixed(0)}, ` +
        `scripts fetched ${r.steps.fetched.toFixed(0)}, interactive ${r.steps.interactive.toFixed(0)}, ` +
        `loaded ${r.steps.loaded.toFixed(0)}, first paint ${r.steps.paint?.toFixed(0) ?? '-'}, ready ${r.steps.ready.toFixed(0)}` : ''));
  }
}
server.close();

const row = (name, f) => {
  const o = median(results.orvane.map(f));
  const m = median(results.minibrowser.map(f));
  return `| ${name} | ${o.toFixed(0)} | ${m.toFixed(0)} | ${(o / m).toFixed(2)} |`;
};
console.log(`Medians of ${runs} alternated runs each:\n`);
console.log('| measure | orvane | MiniBrowser | ratio |\n|---|---|---|---|');
console.log(row('window mapped (ms)', (r) => r.mapped));
console.log(row('interface ready (ms)', (r) => r.ready));
console.log(row('PSS idle at 5 s (MiB)', (r) => r.idle.pss));
console.log(row('RSS idle at 5 s (MiB)', (r) => r.idle.rss));
console.log(row('PSS one page (MiB)', (r) => r.page.pss));
console.log(row('RSS one page (MiB)', (r) => r.page.rss));
// The anonymous part of PSS is the programs' own memory; the file-backed rest
// depends on how many other processes on the machine map the same libraries.
console.log(row('anonymous PSS idle (MiB)', (r) => r.idle.anon));
console.log(row('anonymous PSS one page (MiB)', (r) => r.page.anon));

// Starts the real orvane-desktop on an X display of its own, driven through
// WebKitWebDriver, and takes screenshots of that display (tab webviews
// included). Shared by the interface's end-to-end tests.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createServer } from 'node:net';
import { Builder } from 'selenium-webdriver';

const run = promisify(execFile);
export const WIDTH = 1200;
export const HEIGHT = 800;

export const shotsDir = () => {
  const dir = process.env.ORVANE_E2E_SHOTS || mkdtempSync(join(tmpdir(), 'orvane-shots-'));
  mkdirSync(dir, { recursive: true });
  return dir;
};

function startXvfb() {
  return new Promise((resolve, reject) => {
    const p = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${WIDTH + 80}x${HEIGHT + 40}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    p.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve([p, `:${text.trim()}`]);
    });
    p.on('error', reject);
    p.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

// A port no one listens on now, picked by the kernel.
const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function waitForDriver(port) {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// `env`: extra variables of the program. Answers the driver, the display, the
// program's output so far, a screenshot function and a stop function.
export async function launch({ binary, port, env = {}, shots }) {
  mkdirSync(shots, { recursive: true });
  const [xvfb, display] = await startXvfb();
  let output = '';
  let driverProcess;
  const stop = async (driver) => {
    if (driver) await driver.quit().catch(() => {});
    driverProcess?.kill();
    xvfb.kill();
  };
  // The driver's port: the given one first, then free ones the kernel picks, since a
  // port taken by another run beside this one keeps the driver from starting.
  const startDriver = (p) => {
    driverProcess = spawn('WebKitWebDriver', [`--port=${p}`], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        DISPLAY: display,
        ORVANE_DEVICE_ID: 'e2e',
        // The interface's console goes to the program's output, which the tests read.
        ORVANE_DEVTOOLS: '1',
        GTK_USE_PORTAL: '0',
        ...env,
      },
    });
    driverProcess.stdout.on('data', (d) => (output += d));
    driverProcess.stderr.on('data', (d) => (output += d));
  };
  let driver;
  try {
    let at = port;
    for (let attempt = 0; ; attempt++) {
      startDriver(at);
      try {
        await waitForDriver(at);
        // Another run's driver on the same port answers too: ours must still be running.
        await new Promise((r) => setTimeout(r, 100));
        if (driverProcess.exitCode !== null || driverProcess.signalCode) throw new Error('WebKitWebDriver did not start');
        break;
      } catch (e) {
        driverProcess.kill();
        if (attempt === 2) throw e;
        at = await freePort();
      }
    }
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${at}`)
      .withCapabilities({
        browserName: 'orvane-desktop',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    await driver.wait(
      async () => (await driver.executeScript(`return document.querySelector('.app')?.dataset.ready`)) === 'true',
      15000,
      'the interface did not get ready',
    );
  } catch (e) {
    await stop(driver);
    throw e;
  }
  let shotNo = 0;
  // Waits until the interface has painted its latest state, then captures the window.
  const shot = async (name) => {
    const file = join(shots, `${String(++shotNo).padStart(2, '0')}-${name}.png`);
    await driver.executeAsyncScript((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150))));
    await run('import', ['-display', display, '-window', 'root', '-crop', `${WIDTH}x${HEIGHT}+0+0`, '+repage', file]);
    return file;
  };
  return { driver, display, output: () => output, shot, stop: () => stop(driver) };
}

// Lines of the program's output where the interface reported an error.
export const consoleErrors = (output) =>
  output.split('\n').filter((l) => /CONSOLE/.test(l) && /ERROR|WARN|Refused/i.test(l));

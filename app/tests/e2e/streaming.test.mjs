// Streaming in the real program: a test service on a local https server with
// media made now, opened from the streaming panel, followed by now playing,
// paused and played from the popover, shrunk into the mini player while a
// browser tab is read, and a video handed to the picture-in-picture window and
// back. Screenshots of each step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer as createHttp } from 'node:http';
import { createServer } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { consoleErrors, launch, shotsDir } from './harness.mjs';

const binary = process.env.ORVANE_DESKTOP;
const home = mkdtempSync(join(tmpdir(), 'orvane-streaming-e2e-'));
let app;
let server;
let plain;
let clip;
const marks = []; // [event, page time, arrival time]
let readingShot;
let miniMiddle;

const page = `<!doctype html><title>(1) Clip - Test TV</title>
<body style="margin:0;background:#123"><video id=v src=/clip.webm autoplay muted loop style="width:100%"></video>
<script>for (const e of ['play', 'pause']) v.addEventListener(e, () => fetch('/mark?e=' + e + '&t=' + Date.now()));</script>`;

function serve(req, res) {
  const url = new URL(req.url, 'https://stream.localhost');
  if (url.pathname === '/mark') {
    marks.push([url.searchParams.get('e'), Number(url.searchParams.get('t')), Date.now()]);
    res.writeHead(204).end();
  } else if (url.pathname === '/clip.webm') {
    const range = /bytes=(\d+)-(\d*)/.exec(req.headers.range ?? '');
    if (!range) {
      res.writeHead(200, { 'Content-Type': 'video/webm', 'Content-Length': clip.length, 'Accept-Ranges': 'bytes' });
      return res.end(clip);
    }
    const start = Number(range[1]);
    const end = range[2] ? Math.min(Number(range[2]), clip.length - 1) : clip.length - 1;
    res.writeHead(206, {
      'Content-Type': 'video/webm',
      'Content-Range': `bytes ${start}-${end}/${clip.length}`,
      'Content-Length': end - start + 1,
      'Accept-Ranges': 'bytes',
    });
    res.end(clip.subarray(start, end + 1));
  } else if (url.pathname === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
  } else {
    res.writeHead(404).end();
  }
}

before(async () => {
  assert.ok(binary, 'ORVANE_DESKTOP names the program');
  const cert = join(home, 'cert.pem');
  const key = join(home, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=stream.localhost',
    '-addext', 'subjectAltName=DNS:stream.localhost', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const file = join(home, 'clip.webm');
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=600', '!', 'video/x-raw,width=320,height=180,framerate=20/1',
    '!', 'vp8enc', 'deadline=1', '!', 'queue', '!', 'webmmux', 'name=m', '!', 'filesink', `location=${file}`,
    'audiotestsrc', 'num-buffers=1300', '!', 'audioconvert', '!', 'opusenc', '!', 'queue', '!', 'm.'], { stdio: 'ignore' });
  clip = readFileSync(file);
  server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, serve);
  // Port 443: the streaming grants name their hosts without a port.
  await new Promise((resolve, reject) => server.once('error', reject).listen(443, '127.0.0.1', resolve));
  const home_ = 'https://stream.localhost/';
  // A page to read in a browser tab meanwhile.
  plain = createHttp((req, res) =>
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(
      '<!doctype html><title>Reading</title><body style="font:18px serif;padding:40px"><h1>A long article</h1>' +
        '<p>Something to read while the clip plays on in the corner.</p>'.repeat(30),
    ),
  );
  await new Promise((resolve) => plain.listen(0, '127.0.0.1', resolve));
  app = await launch({
    binary,
    port: 8544 + (process.pid % 1000),
    shots: join(shotsDir(), 'streaming'),
    env: {
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      ORVANE_E2E_STREAMING: `e2e;Test TV;${home_};stream.localhost;${cert}`,
    },
  });
  const { driver } = app;
  await driver.executeScript(
    `localStorage.setItem('orvane-e2e-streaming-service', JSON.stringify({id: 'e2e', name: 'Test TV'}));
     window.beforeReload = 1; location.reload();`,
  );
  await driver.wait(
    async () =>
      (await driver.executeScript(`return !window.beforeReload && document.querySelector('.app')?.dataset.ready`)) === 'true',
    15000,
  );
});

after(async () => {
  await app?.stop();
  server?.close();
  plain?.close();
  // The web processes may still be writing their data folder as the program ends.
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

const js = (body, ...args) => app.driver.executeScript(body, ...args);
const click = (testid) => js(`document.querySelector('[data-testid=${testid}]').click()`);
const text = (testid) => js(`return document.querySelector('[data-testid=${testid}]')?.textContent ?? null`);
const call = (cmd, args = {}) =>
  app.driver.executeAsyncScript(
    (cmd, payload, done) => window.__orvaneIpc(cmd, payload, (ok, t) => done({ ok, value: JSON.parse(t) })),
    cmd,
    JSON.stringify(args),
  );
const wait = (what, fn, ms = 15000) => app.driver.wait(fn, ms, what);
const pixel = (file, [x, y]) =>
  execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', 'info:']).toString();
// The colours in the middle of the clip's picture, which fills the page's width
// from its top: the test pattern has many, the page's background one.
const pictureColours = async (file) => {
  const [x, y, w, h] = await js(`const r = document.querySelector('[data-testid=page-area]').getBoundingClientRect();
    return [r.left + r.width / 4, r.top + r.width * 9 / 64, r.width / 2, r.width * 9 / 32].map(Math.round);`);
  return Number(execFileSync('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-unique-colors', '-format', '%w', 'info:']).toString());
};
// Where the middle of the mini player lies over the page area now.
const middleOfMini = () =>
  js(`const r = document.querySelector('[data-testid=page-area]').getBoundingClientRect();
    const w = Math.min(320, Math.max(160, Math.round(r.width * 0.3)));
    return [Math.round(r.right - 16 - w / 2), Math.round(r.bottom - 16 - w * 9 / 32)];`);
const seconds = (clockText) => clockText.split(':').reduce((a, b) => a * 60 + Number(b), 0);

test('a service opened from the panel plays, and now playing shows its title and a moving position', async () => {
  await click('streaming-button');
  await wait('the panel', async () => (await text('streaming-e2e')) !== null);
  assert.equal(await js(`return document.querySelectorAll('.streaming-row').length`), 9);
  await app.shot('panel');
  await click('streaming-open-e2e');
  await wait('now playing', async () => (await text('np-toolbar-title')) === 'Clip', 30000);
  const playing = await app.shot('service-playing');
  assert.ok((await pictureColours(playing)) > 8, 'the clip shows its picture');
  await click('np-open');
  await wait('the popover', async () => (await text('np-title')) === 'Clip');
  assert.equal(await text('np-source'), 'Test TV');
  assert.equal(await text('np-duration'), '0:30');
  const first = seconds(await text('np-position'));
  await new Promise((r) => setTimeout(r, 2200));
  const later = seconds(await text('np-position'));
  assert.ok(later - first >= 1, `the position moves: ${first} then ${later}`);
  await app.shot('popover');
});

test('pause and play from the popover reach the page', async () => {
  const before = marks.length;
  const t0 = await js('const t = Date.now(); document.querySelector("[data-testid=np-toggle]").click(); return t;');
  await wait('the page paused', async () => marks.slice(before).some((m) => m[0] === 'pause'));
  const paused = marks.slice(before).find((m) => m[0] === 'pause');
  const ms = paused[1] - t0;
  console.log(`control -> page paused: ${ms} ms`);
  assert.ok(ms < 1000, `${ms} ms`);
  assert.equal(await js(`return document.querySelector('[data-testid=np-toggle]').getAttribute('aria-label')`), 'Play');
  await wait('the core knows', async () => (await call('streaming_media_current')).value?.playing === false);
  const still = await text('np-position');
  await new Promise((r) => setTimeout(r, 1200));
  assert.equal(await text('np-position'), still, 'a paused position stands still');
  await app.shot('paused');
  const from = marks.length;
  await click('np-toggle');
  await wait('the page plays', async () => marks.slice(from).some((m) => m[0] === 'play'));
  await wait('the core knows', async () => (await call('streaming_media_current')).value?.playing === true);
  await js(`document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))`);
});

test('the mini player keeps playing while a browser tab is read, and comes back', async () => {
  await click('np-open');
  await wait('the popover', async () => (await text('np-title')) === 'Clip');
  const before = marks.length;
  await click('np-mini-enter');
  await wait('mini', async () => (await js(`return document.querySelector('.streaming-open-state')?.textContent`)) === 'mini player');
  await app.shot('mini');
  // Read a page in a browser tab meanwhile.
  await js(`
    const input = document.querySelector('[data-testid=address]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(input, arguments[0]);
    input.dispatchEvent(new Event('input', {bubbles: true}));
    input.form.requestSubmit();`, `http://127.0.0.1:${plain.address().port}/`);
  await wait('the tab', async () => (await js(`return document.querySelector('.tab.is-active')?.textContent ?? ''`)).includes('127.0.0.1'));
  await new Promise((r) => setTimeout(r, 1500));
  readingShot = await app.shot('mini-while-reading');
  miniMiddle = await middleOfMini();
  assert.equal(marks.slice(before).filter((m) => m[0] === 'pause').length, 0, 'the clip never paused');
  assert.equal((await call('streaming_media_current')).value?.playing, true);
  await click('streaming-mini-exit');
  await wait('back', async () => (await js(`return document.querySelector('.streaming-open-state')?.textContent`)) === 'shown');
  await new Promise((r) => setTimeout(r, 800));
  const back = await app.shot('back-from-mini');
  assert.ok((await pictureColours(back)) > 8, 'the clip shows its picture again');
  assert.equal(marks.slice(before).filter((m) => m[0] === 'pause').length, 0, 'the clip played on through both');
});

test('the mini player shows above browser tabs, one made after it and one it is raised over again', async () => {
  assert.ok(readingShot, 'the mini player run took its screenshot');
  assert.notEqual(pixel(readingShot, miniMiddle), '255,255,255', `the article shows where the mini player should be while reading, at ${miniMiddle}`);
  // Again, over the tab that exists now.
  await click('np-open');
  await wait('the popover', async () => (await text('np-title')) === 'Clip');
  await click('np-mini-enter');
  await wait('mini', async () => (await js(`return document.querySelector('.streaming-open-state')?.textContent`)) === 'mini player');
  await js(`[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('127.0.0.1')).click()`);
  await wait('the tab', async () => (await js(`return document.querySelector('.tab.is-active')?.textContent ?? ''`)).includes('127.0.0.1'));
  // Raised over the tab: under load its first frame there can come late, so look until it shows.
  let middle;
  await wait('the mini player over the tab', async () => {
    const again = await app.shot('mini-again-over-tab');
    middle = await middleOfMini();
    return pixel(again, middle) !== '255,255,255';
  }).catch((e) => {
    if (e.name !== 'TimeoutError') throw e;
    assert.fail(`the article shows where the mini player should be, at ${middle}`);
  });
  await click('streaming-mini-exit');
  await wait('back', async () => (await js(`return document.querySelector('.streaming-open-state')?.textContent`)) === 'shown');
});

test('a video handed to the picture-in-picture window and back', async () => {
  const { driver } = app;
  const main = await driver.getWindowHandle();
  if ((await text('streaming-panel')) === null) await click('streaming-button');
  await wait('the panel', async () => (await text('video-link')) !== null);
  await js(`
    const input = document.querySelector('[data-testid=video-link]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(input, 'https://player.vimeo.com/video/76979871');
    input.dispatchEvent(new Event('input', {bubbles: true}));
    input.form.requestSubmit();`);
  await wait('the own player', async () => (await text('local-player')) !== null);
  await wait('main owns playback', async () => (await call('playback_owner')).value === 'main');
  await click('local-pop-out');
  await wait('the window', async () => (await driver.getAllWindowHandles()).length === 2);
  await wait('the hand-off', async () => (await call('playback_owner')).value === 'pip');
  assert.notEqual(await text('local-popped'), null);
  await app.shot('popped-out');
  const pip = (await driver.getAllWindowHandles()).find((h) => h !== main);
  await driver.switchTo().window(pip);
  await wait('the pip player', async () => (await js(`return !!document.querySelector('.pip-frame')`)) === true);
  await wait('the pip window no longer waits', async () => (await text('pip-waiting')) === null);
  assert.match(await js(`return document.querySelector('.pip-frame').src`), /^http:\/\/127\.0\.0\.1:\d+\/embed\/vimeo\/[^/]+\/76979871$/);
  await driver.switchTo().window(main);
  assert.deepEqual(await call('pip_close'), { ok: true, value: null });
  await wait('the window closed', async () => (await driver.getAllWindowHandles()).length === 1);
  await wait('main plays again', async () => (await text('local-popped')) === null);
  assert.equal((await call('playback_owner')).value, 'main');
  await app.shot('back-in-main');
  const errors = consoleErrors(app.output()).filter((l) => !/vimeo|127\.0\.0\.1:\d+\/embed/.test(l));
  assert.deepEqual(errors, []);
});

// The page tools as a coding agent meets them: the SDK client through
// orvane-mcp to the real dispatcher over real WebKit views on loopback pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { ALL_ON, startTestServer, inner, pageJson, footer } from './testserver.mjs';

const BIN = process.env.ORVANE_MCP_BIN;
const SERVER = process.env.DEVMCP_TEST_SERVER;
assert.ok(BIN && SERVER, 'ORVANE_MCP_BIN and DEVMCP_TEST_SERVER must name the built programs');

const PAGES = {
  '/buttons.html': `<!doctype html><meta charset=utf-8><title>Buttons</title>
<style>#cover{position:fixed;left:0;top:100px;width:400px;height:100px;background:#ccc}</style>
<button id=change onclick="this.textContent='Changed'">Change</button>
<div style="height:120px"></div>
<button id=hidden style="position:absolute;left:20px;top:130px" onclick="this.dataset.hits=(+this.dataset.hits||0)+1">Under</button>
<div id=cover>overlay</div>
<div style="position:absolute;top:300px"><a href=/other.html>Other</a> <a href=#part>Part</a><h1 id=part>Part</h1></div>`,
  '/form.html': `<!doctype html><meta charset=utf-8><title>Form</title>
<input id=email aria-label=Email>
<input id=pw type=password aria-label=Password>
<input id=card aria-label=Card oninput="this.value=this.value.replace(/\\D/g,'').replace(/(\\d{4})(?=\\d)/g,'$1 ')">
<textarea aria-label=Notes></textarea>
<form action=/other.html><input name=q aria-label=Query></form>`,
  '/other.html': '<!doctype html><title>Other</title><p>other page</p>',
  '/still.html': '<!doctype html><title>Still</title><h1>Still</h1><button>Go</button><p>nothing moves here</p>',
};

let pages, srv, client, base;

before(async () => {
  pages = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/nocontent') {
      res.statusCode = 204;
      return res.end();
    }
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(PAGES[path] ?? '<!doctype html><p>missing</p>');
  });
  await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${pages.address().port}`;
  const tab = (id, path) => ({ id, url: base + path, kind: 'browser', shared: true });
  srv = await startTestServer({
    server: SERVER,
    bin: BIN,
    tabs: [tab('b', '/buttons.html'), tab('f', '/form.html'), tab('n', '/still.html'), tab('s', '/still.html')],
  });
  client = await srv.connect();
});

after(async () => {
  await client?.close();
  await srv?.stop();
  pages?.close();
});

const call = (name, args) => client.callTool({ name, arguments: args });
async function ok(name, args) {
  const r = await call(name, args);
  assert.notEqual(r.isError, true, `${name} failed: ${r.content?.[0]?.text}`);
  return r;
}
async function error(name, args) {
  const r = await call(name, args);
  assert.equal(r.isError, true, `${name} succeeded: ${r.content?.[0]?.text?.slice(0, 300)}`);
  return r.content[0].text;
}
async function refOf(tabId, role, name) {
  const found = pageJson(await ok('find', { tabId, role, name }));
  return found.matches[0].ref;
}
async function evaluate(tabId, expression) {
  return JSON.parse(inner(await ok('evaluate', { tabId, expression })));
}

test('arguments are checked before the page', async () => {
  assert.equal(await error('snapshot', { tabId: 's', ref: 'E12' }), 'not a ref: "E12" (refs look like e12)');
  assert.equal(
    await error('click', { tabId: 'b', ref: 'e1', input: 'fast' }),
    'input must be auto, native or synthetic, not "fast"',
  );
  // Arguments of the wrong JSON type get one sentence, before any page call.
  for (const [tool, args] of [
    ['click', { tabId: 'b', ref: 5 }],
    ['click', { tabId: 'b', locator: [] }],
    ['type', { tabId: 'f', ref: 'e1', text: { a: 1 } }],
    ['press_key', { tabId: 'f', key: null }],
    ['navigate', { tabId: 'n', url: ['x'] }],
    ['batch', { tabId: 's', steps: 'scroll' }],
    ['evaluate', { tabId: 's', expression: 42 }],
  ]) {
    const text = await error(tool, args);
    assert.doesNotMatch(text, /\n|UNTRUSTED/, `${tool} ${JSON.stringify(args)}`);
  }
});

test('clicks: native, covered, forced, dropped, landing', async () => {
  const start = Date.now();
  const changed = pageJson(await ok('click', { tabId: 'b', ref: await refOf('b', 'button', 'Change') }));
  assert.ok(Date.now() - start >= 400);
  assert.equal(changed.input, 'native');
  assert.equal(changed.navigated, false);

  const under = await refOf('b', 'button', 'Under');
  const covered = pageJson(await ok('click', { tabId: 'b', ref: under }));
  assert.equal(covered.ok, false);
  assert.equal(covered.clicked, false);
  assert.equal(await evaluate('b', "document.getElementById('hidden').dataset.hits || '0'"), '0');
  const forced = pageJson(await ok('click', { tabId: 'b', ref: under, force: true }));
  assert.equal(forced.input, 'synthetic');
  assert.equal(forced.inputNote, 'force=true: a synthetic click goes to the target even though something covers it');
  assert.equal(await evaluate('b', "document.getElementById('hidden').dataset.hits"), '1');

  srv.send('drop-native on');
  try {
    const change = await refOf('b', 'button', 'Changed');
    const fallback = pageJson(await ok('click', { tabId: 'b', ref: change }));
    assert.equal(fallback.input, 'synthetic');
    assert.equal(
      fallback.inputNote,
      'the page saw no native mousedown (a listener may have swallowed it); sent a synthetic click',
    );
    assert.equal(
      await error('click', { tabId: 'b', ref: change, input: 'native' }),
      'the native click was sent but the page saw no trusted mousedown',
    );
  } finally {
    srv.send('drop-native off');
  }

  const fragment = pageJson(await ok('click', { tabId: 'b', ref: await refOf('b', 'link', 'Part') }));
  assert.equal(fragment.navigated, true);
  assert.equal(fragment.newDocument, false);
  const other = pageJson(await ok('click', { tabId: 'b', ref: await refOf('b', 'link', 'Other') }));
  assert.equal(other.newDocument, true);
  assert.equal(other.note, 'the tab shows a new document: refs from earlier snapshots are stale');
});

test('typing: masks, control characters, password switch, submit, keys', async () => {
  const card = pageJson(await ok('type', { tabId: 'f', ref: await refOf('f', 'textbox', 'Card'), text: '42424242' }));
  assert.equal(card.valueMatches, false);
  assert.equal(card.input, 'native');
  assert.equal(await evaluate('f', "document.getElementById('card').value"), '4242 4242');

  const email = await refOf('f', 'textbox', 'Email');
  const control =
    'the text contains the control character U+0009, which a native key stroke would not insert as text';
  const tab = pageJson(await ok('type', { tabId: 'f', ref: email, text: 'a\tb' }));
  assert.equal(tab.input, 'synthetic');
  assert.equal(tab.inputNote, control);
  assert.equal(await error('type', { tabId: 'f', ref: email, text: 'a\tb', input: 'native' }), control);
  assert.equal(
    await error('type', { tabId: 'f', ref: email, text: 'x'.repeat(100001) }),
    'text longer than 100000 characters',
  );

  srv.settings({ ...ALL_ON, groups: { ...ALL_ON.groups, passwordFields: false } });
  try {
    const refusal = await error('type', { tabId: 'f', ref: await refOf('f', 'textbox', 'Password'), text: 'hunter2' });
    assert.match(refusal, /typing into a password field is off/);
    assert.equal(await evaluate('f', "document.getElementById('pw').value"), '');
  } finally {
    srv.settings(ALL_ON);
  }

  const meta = pageJson(await ok('press_key', { tabId: 'f', ref: email, key: 'Meta+a' }));
  assert.equal(
    meta.inputNote,
    "Cmd combinations are sent as synthetic events, so they cannot paste the user's clipboard or reach Orvane's own " +
      'shortcuts',
  );
  const notes = await refOf('f', 'textbox', 'Notes');
  assert.ok('navigated' in pageJson(await ok('press_key', { tabId: 'f', ref: notes, key: 'Shift+Enter' })));
  assert.ok(!('navigated' in pageJson(await ok('press_key', { tabId: 'f', ref: notes, key: 'Tab' }))));

  const submitted = pageJson(
    await ok('type', { tabId: 'f', ref: await refOf('f', 'textbox', 'Query'), text: 'shoes', submit: true }),
  );
  assert.equal(submitted.input, 'native');
  assert.equal(submitted.submitted, 'enter');
  assert.equal(submitted.navigated, true);
});

test('navigation: a still page, no history, reload, evaluate limits', async () => {
  assert.equal(await error('back', { tabId: 'n' }), 'there is no page to go to');
  // A response without content leaves the page as it is: the load that
  // started ends without a navigation, well before the 2 s start window.
  const still = pageJson(await ok('navigate', { tabId: 'n', url: `${base}/nocontent`, timeoutMs: 100 }));
  assert.equal(still.navigated, false);
  assert.equal(
    still.note,
    'no navigation was seen within the wait: there may be nowhere to go (back/forward), or the page refused',
  );
  const reload = pageJson(await ok('reload', { tabId: 'n' }));
  assert.equal(reload.newDocument, true);
  const big = `'${'x'.repeat(99998)}'`;
  assert.equal((await evaluate('n', big)).length, 99998);
  const refused = await error('evaluate', { tabId: 'n', expression: `${big} ` });
  assert.match(refused, /100000/);
});

test('snapshot_diff remembers each session', async () => {
  const first = await ok('snapshot_diff', { tabId: 's' });
  assert.match(footer(first), /No earlier snapshot of this tab in this session, so this is a full one/);
  assert.equal(inner(await ok('snapshot_diff', { tabId: 's' })), 'no changes since your last snapshot of this tab');
  const other = await srv.connect('second');
  try {
    const fresh = await other.callTool({ name: 'snapshot_diff', arguments: { tabId: 's' } });
    assert.match(footer(fresh), /No earlier snapshot of this tab in this session/);
  } finally {
    await other.close();
  }
});

test('batches: limits, a screenshot step, a failing check', async () => {
  const step = (tool, args = {}) => ({ tool, args });
  assert.equal(
    await error('batch', { tabId: 's', steps: Array.from({ length: 31 }, () => step('scroll')) }),
    'a batch has 1 to 30 steps',
  );
  const audited = srv.lines('devmcp-audit.log').length;
  const shot = pageJson(await ok('batch', { tabId: 's', steps: [step('screenshot')] }));
  assert.equal(shot.ok, false);
  assert.match(shot.results[0].error, /^screenshot cannot run in a batch: use one of click, type/);
  assert.ok(srv.lines('devmcp-audit.log').slice(audited).some((l) => l.tool === 'batch:screenshot'));

  const failing = pageJson(
    await ok('batch', {
      tabId: 's',
      steps: [step('scroll'), step('verify_text_visible', { text: 'never on the page' }), step('scroll')],
    }),
  );
  assert.equal(failing.ok, false);
  assert.equal(failing.completed, 1);
  assert.equal(failing.stoppedAt, 1);
});

test('read_page derives the record with Vitrin', async () => {
  const text = (await ok('read_page', { tabId: 's' })).content[0].text;
  assert.match(text, /^The block below is the content of tab s: Vitrin's structured object first/);
  const both = JSON.parse(inner({ content: [{ text }] }));
  assert.equal(both.vitrin.vexa_type, 'vexa:web_page');
  assert.ok('readable' in both);
});

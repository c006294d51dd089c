// The joined agent library outside a browser: one script whose modules share
// one scope, so loading it adds a single global and keeps one instance.
// Run with the joined file: AGENT_JS=build/.../agent.js node --test agent.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const source = fs.readFileSync(process.env.AGENT_JS ?? assert.fail('AGENT_JS names the joined agent library'), 'utf8');

// The least of a window that loading the library touches.
function realm(extra = {}) {
  const ctx = { document: { title: '' }, crypto: globalThis.crypto, setTimeout, Date, ...extra };
  for (const name of ['Element', 'Document', 'Window']) {
    ctx[name] = function () {};
    ctx[name].prototype = {};
  }
  ctx.window = ctx;
  return vm.createContext(ctx);
}

test('loading adds only __orvaneDev and the storage guards, and hides its helpers', () => {
  const ctx = realm();
  const before = new Set(Object.getOwnPropertyNames(ctx));
  vm.runInContext(source, ctx);
  const added = Object.getOwnPropertyNames(ctx).filter((n) => !before.has(n));
  const guarded = ['localStorage', 'sessionStorage', 'indexedDB', 'cookieStore', 'caches'];
  assert.deepEqual(added.sort(), [...guarded, '__orvaneDev'].sort());
  for (const name of guarded) {
    assert.throws(() => ctx[name], { message: name + ' is not available to the Orvane developer agent' });
  }
  assert.deepEqual(Object.keys(ctx.__orvaneDev), ['call']);
  assert.ok(Object.isFrozen(ctx.__orvaneDev));
});

test('a second load keeps the first instance', () => {
  const ctx = realm();
  vm.runInContext(source, ctx);
  const first = ctx.__orvaneDev;
  vm.runInContext(source, ctx);
  assert.equal(ctx.__orvaneDev, first);
});

test('calls answer in the envelope', async () => {
  const ctx = realm();
  vm.runInContext(source, ctx);
  const cases = [
    [['nope', ''], { ok: false, error: 'unknown op nope' }],
    [['toString', ''], { ok: false, error: 'unknown op toString' }],
    [['evaluate', '{"expression":"1 + 1"}'], { ok: true, value: { result: 2 } }],
    [['evaluate', '{'], { ok: false }],
  ];
  for (const [args, want] of cases) {
    const got = JSON.parse(await ctx.__orvaneDev.call(...args));
    assert.equal(got.ok, want.ok, args.join(' '));
    if (want.error) assert.equal(got.error, want.error);
    if (want.value) assert.deepEqual(got.value, want.value);
  }
});

test('the test hooks appear only when the test flag is set', () => {
  const ctx = realm({ __ORVANE_DEVMCP_TEST__: true });
  vm.runInContext(source, ctx);
  const T = ctx.__orvaneDev.__test;
  assert.equal(T.cut('ab\ud83d\ude00', 3), 'ab');
  assert.equal(T.clean('  a \n\t b  ', 10), 'a b');
  assert.equal(T.clean('abcdefghij', 5), 'abcd\u2026');
});

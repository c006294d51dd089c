// The test language: the frozen global `orvane`, `console`, and the ES2022-2023
// methods this engine lacks. Written in ES2020; compiled to bytecode at build
// time. The value of this file is the function the worker calls with the
// global object and the function map before the script runs; it answers the
// function that hands over the project context (JSON text, or undefined).
(function (g, fns) {
  'use strict';
  const call = g.__orvane_call, test = g.__orvane_test, help = g.__orvane_help;
  const sleep = g.__orvane_sleep, log = g.__orvane_log;
  for (const k of ['__orvane_call', '__orvane_test', '__orvane_help', '__orvane_sleep', '__orvane_log', '__orvane_ctx'])
    delete g[k];
  const JSONp = JSON.parse, JSONs = JSON.stringify, freeze = Object.freeze, hasOwn = Object.prototype.hasOwnProperty;
  const isArray = Array.isArray, define = Object.defineProperty;

  // Missing methods of newer editions, non-enumerable like the built-in ones.
  // Each with the built-in's name and length, which scripts may read.
  const add = (o, name, length, fn) => {
    if (hasOwn.call(o, name)) return;
    define(fn, 'name', { value: name, configurable: true });
    define(fn, 'length', { value: length, configurable: true });
    define(o, name, { value: fn, writable: true, configurable: true });
  };
  const toInt = (n) => { n = Math.trunc(Number(n)); return n !== n ? 0 : n; };
  const at = function (i) { const len = this.length >>> 0; let k = toInt(i); if (k < 0) k += len; return k < 0 || k >= len ? undefined : this[k]; };
  add(Array.prototype, 'at', 1, at);
  add(String.prototype, 'at', 1, function (i) { const s = String(this); let k = toInt(i); if (k < 0) k += s.length; return k < 0 || k >= s.length ? undefined : s[k]; });
  add(Array.prototype, 'findLast', 1, function (f, t) { for (let i = (this.length >>> 0) - 1; i >= 0; i--) if (f.call(t, this[i], i, this)) return this[i]; return undefined; });
  add(Array.prototype, 'findLastIndex', 1, function (f, t) { for (let i = (this.length >>> 0) - 1; i >= 0; i--) if (f.call(t, this[i], i, this)) return i; return -1; });
  add(Array.prototype, 'toSorted', 1, function (cmp) { if (cmp !== undefined && typeof cmp !== 'function') throw new TypeError('The comparison function must be either a function or undefined'); return Array.prototype.slice.call(this).sort(cmp); });
  add(Array.prototype, 'toReversed', 0, function () { return Array.prototype.slice.call(this).reverse(); });
  add(Array.prototype, 'toSpliced', 2, function (...a) { const c = Array.prototype.slice.call(this); c.splice(...a); return c; });
  add(Array.prototype, 'with', 2, function (i, v) { const len = this.length >>> 0; let k = toInt(i); if (k < 0) k += len; if (k < 0 || k >= len) throw new RangeError('Invalid index : ' + i); const c = Array.prototype.slice.call(this); c[k] = v; return c; });
  add(Object, 'hasOwn', 2, function (o, k) { if (o == null) throw new TypeError('Cannot convert undefined or null to object'); return hasOwn.call(Object(o), k); });
  for (const T of [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array, Float32Array, Float64Array])
    add(T.prototype, 'at', 1, at);

  let ctx = {};
  const setContext = (text) => { try { const c = typeof text === 'string' ? JSONp(text) : null; ctx = c && typeof c === 'object' ? c : {}; } catch (e) { ctx = {}; } };
  setContext(g.__orvane_ctx);

  const answer = (text, key, name) => {
    const r = JSONp(text);
    if (r.ok === true) return r.value;
    const e = new Error(String(r.error));
    e[key] = name;
    throw e;
  };
  const toolArgs = (tool, args) => {
    if (typeof args === 'string') return { tabId: args };
    if (args === undefined || args === null) return {};
    if (typeof args !== 'object' || isArray(args)) throw new TypeError(tool + ': pass an argument object, e.g. {tabId: "panel-1"}');
    return args;
  };
  const tool = (name, args) => answer(call(name, JSONs(toolArgs(name, args))), 'tool', name);
  const op = (name, args) => answer(test(name, JSONs(args === undefined ? {} : args)), 'testOp', name);

  const o = {};
  for (const fn of Object.keys(fns)) { const t = String(fns[fn]); o[fn] = async (args) => tool(t, args); }
  o.call = async (name, args) => tool(String(name), args);
  o.help = (topic) => help(topic === undefined || topic === null ? '' : String(topic));
  o.sleep = async (ms) => { sleep(typeof ms === 'number' ? ms : 0); };

  const noEnv = () => new Error("no env: this run has no project env. Run a saved test (test_run), or pass env (and project) to run_script. orvane.help('tests')");
  o.env = () => { const e = ctx.env; if (!e || typeof e !== 'object') throw noEnv(); return freeze({ name: String(e.name), baseUrl: String(e.baseUrl) }); };
  o.url = (path) => {
    const e = o.env();
    const p = path === undefined || path === null ? '' : String(path);
    if (/^https?:\/\//i.test(p)) return p;
    return e.baseUrl.replace(/\/+$/, '') + '/' + p.replace(/^\/+/, '');
  };
  o.credential = (name) => {
    const n = String(name), creds = ctx.credentials && typeof ctx.credentials === 'object' ? ctx.credentials : {};
    if (!hasOwn.call(creds, n)) {
      const names = Object.keys(creds);
      throw new Error('no credential ' + JSONs(n) + (names.length ? ' (declared: ' + names.join(', ') + ')' : ' (this project declares none in .orvane/config.json)'));
    }
    return freeze(Object.assign({}, creds[n]));
  };

  let inTest = false, inStep = false;
  const failureOf = (e) => {
    let error;
    if (e instanceof Error) error = e.name === 'Error' || e.name === 'AssertionError' ? e.message : e.name + ': ' + e.message;
    else if (typeof e === 'string') error = e;
    else { try { error = JSONs(e); } catch (x) { error = undefined; } if (typeof error !== 'string') error = String(e); }
    const assertion = e !== null && typeof e === 'object' && e.assertion !== undefined ? e.assertion : null;
    return { error, assertion, stepFailed: !!(e !== null && typeof e === 'object' && e.orvaneStepFailed === true) };
  };
  o.test = async (name, fn, options) => {
    if (typeof name === 'function') { options = fn; fn = name; name = 'test'; }
    if (typeof fn !== 'function') throw new TypeError('orvane.test(name, async () => {...}, {tabId, continueOnFailure, record})');
    if (inTest) throw new Error('orvane.test cannot be nested');
    const opt = options && typeof options === 'object' ? options : {};
    op('begin', { name: String(name), tabId: opt.tabId, continueOnFailure: !!opt.continueOnFailure, record: opt.record });
    inTest = true;
    let failure = {};
    try { await fn(); } catch (e) { failure = failureOf(e); } finally { inTest = false; inStep = false; }
    return op('end', failure);
  };
  o.step = async (name, fn) => {
    if (typeof name === 'function') { fn = name; name = ''; }
    if (typeof fn !== 'function') throw new TypeError('orvane.step(name, async () => {...})');
    if (!inTest) throw new Error('orvane.step runs inside orvane.test(name, async () => {...}) or a run_script call with test: {name}');
    if (inStep) throw new Error('orvane.step cannot be nested');
    op('stepStart', { name: String(name) });
    inStep = true;
    let failure = null, value;
    try { value = await fn(); } catch (e) { failure = failureOf(e); } finally { inStep = false; }
    const r = op('stepEnd', failure || {});
    if (r && r.status === 'failed' && r.stop === true) {
      const e = new Error('step ' + JSONs(String(name)) + ' failed: ' + (failure ? failure.error : 'an expectation failed'));
      e.orvaneStepFailed = true;
      throw e;
    }
    return value;
  };

  class AssertionError extends Error {}
  define(AssertionError.prototype, 'name', { value: 'AssertionError' });
  const badLocator = () => new TypeError('a locator is {role, name, text, nth, exact}, a ref like "e12", or a text');
  const locatorOf = (l) => {
    if (typeof l === 'string') return /^e[0-9]+$/.test(l) ? { ref: l } : { text: l };
    if (!l || typeof l !== 'object' || isArray(l)) throw badLocator();
    const out = {};
    for (const k of ['ref', 'role', 'name', 'text', 'nth', 'exact']) if (l[k] !== undefined) out[k] = l[k];
    return out;
  };
  const describe = (l) => {
    if (l.ref !== undefined) return 'ref ' + l.ref;
    const parts = [];
    if (l.role !== undefined) parts.push(String(l.role));
    if (l.name !== undefined) parts.push(JSONs(String(l.name)));
    if (l.text !== undefined) parts.push('text ' + JSONs(String(l.text)));
    if (l.nth !== undefined) parts.push('nth ' + l.nth);
    return parts.join(' ');
  };
  const waitOf = (options) => {
    const v = options && typeof options === 'object' && options.timeoutMs !== undefined ? Number(options.timeoutMs) : 5000;
    return v !== v ? 0 : Math.min(30000, Math.max(0, v));
  };
  const check = (a) => {
    a.pass = !!a.pass;
    if (inTest) op('assert', a);
    if (!a.pass) {
      let m = 'expect.' + a.kind + ' failed: ' + a.description;
      if (a.expected !== undefined) m += ' — expected ' + a.expected;
      if (a.actual !== undefined) m += ', got ' + a.actual;
      if (a.message) m += ' (' + a.message + ')';
      const e = new AssertionError(m);
      e.assertion = a;
      throw e;
    }
    return a;
  };
  const state = (kind, l, options) => {
    const loc = locatorOf(l);
    const r = tool('verify_element', Object.assign({}, loc, { state: kind, timeoutMs: waitOf(options) }));
    return check({ kind, description: describe(loc) + ' is ' + kind, pass: r && r.pass, message: r && r.evidence });
  };
  const recorded = (name, args) => {
    const r = op(name, args);
    if (!r || r.pass !== true) { const e = new AssertionError(String(r && r.text)); e.assertion = r && r.assertion; throw e; }
    return r.assertion;
  };
  const expect = {
    visible: async (l, options) => state('visible', l, options),
    hidden: async (l, options) => state('hidden', l, options),
    text: async (a, b, c) => {
      if (b === undefined || (typeof b === 'object' && b !== null)) {
        const text = String(a);
        const r = tool('verify_text_visible', { text, timeoutMs: waitOf(b) });
        return check({ kind: 'text', description: 'text ' + JSONs(text) + ' is visible', pass: r && r.pass, expected: text, message: r && r.evidence });
      }
      const loc = locatorOf(a), contains = String(b);
      const r = tool('verify_element', Object.assign({}, loc, { text: contains, state: 'visible', timeoutMs: waitOf(c) }));
      const pass = !!(r && r.pass);
      let actual;
      if (!pass) {
        try {
          const f = tool('find', Object.assign({}, loc, { limit: 3 }));
          const m = f && isArray(f.matches) ? f.matches : [];
          actual = m.length ? m.map((x) => JSONs(String(x.text || x.name || x.value || '').slice(0, 120))).join(', ') : 'no element matches ' + describe(loc);
        } catch (e) { actual = e && e.message; }
      }
      return check({ kind: 'text', description: describe(loc) + ' contains ' + JSONs(contains), pass, expected: contains, actual, message: r && r.evidence });
    },
    url: async (p, options) => {
      if (p instanceof RegExp) {
        const until = Date.now() + waitOf(options);
        let url = '';
        for (;;) {
          const r = op('page', {});
          url = r && typeof r.url === 'string' ? r.url : '';
          p.lastIndex = 0;
          if (p.test(url) || Date.now() >= until) break;
          sleep(200);
        }
        p.lastIndex = 0;
        const pass = p.test(url);
        p.lastIndex = 0;
        return check({ kind: 'url', description: 'URL matches ' + String(p), pass, expected: String(p), actual: url });
      }
      const text = String(p);
      const r = tool('verify_url', { pattern: text, timeoutMs: waitOf(options) });
      return check({ kind: 'url', description: 'URL contains ' + JSONs(text), pass: r && r.pass, expected: text, message: r && r.evidence });
    },
    request: async (match, options) => {
      const m = match && typeof match === 'object' ? match : {};
      return recorded('expectRequest', { urlContains: m.urlContains, method: m.method, status: m.status, timeoutMs: waitOf(options === undefined ? m : options) });
    },
    noErrors: async (options) => {
      const x = options && typeof options === 'object' ? options : {};
      return recorded('expectNoErrors', { kinds: x.kinds, waitMs: x.waitMs, ignoreStatus: x.ignoreStatus, ignore: x.ignore });
    },
  };
  o.expect = freeze(expect);
  o.screenshot = async (args) => {
    if (!inTest) return tool('screenshot', args);
    return op('screenshot', typeof args === 'string' ? { name: args } : args === undefined || args === null ? {} : args);
  };

  const format = (v) => {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return v.name + ': ' + v.message;
    try { const j = JSONs(v); if (typeof j === 'string') return j; } catch (e) {}
    return String(v);
  };
  const con = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) con[level] = (...a) => { log(level, a.map(format).join(' ')); };
  define(g, 'orvane', { value: freeze(o), writable: false, enumerable: false, configurable: false });
  define(g, 'console', { value: freeze(con), writable: false, enumerable: false, configurable: false });
  return setContext;
})

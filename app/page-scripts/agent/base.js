  // ---- limits ----
  const MAX_NAME = 120;
  const MAX_VALUE = 200;
  const MAX_TEXT = 300;
  const MAX_MERGED_TEXT = 600;
  const MAX_URL = 300;
  const MAX_DOM_DEPTH = 256;
  const DEFAULT_MAX_CHARS = 40000;
  const HARD_MAX_CHARS = 200000;
  const MAX_HTML = 5 * 1024 * 1024;
  const MAX_RESOURCES = 1000;
  const MAX_WALK = 40000;
  const MAX_FIND = 50;
  const REF_SWEEP = 60000;
  const LOADED_AT = Date.now();

  const W = window;
  const TOP_DOC = document;

  // ---- text ----
  const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
  // At most n code units, never ending inside a surrogate pair.
  function cut(s, n) {
    if (s.length <= n) return s;
    return isHigh(s.charCodeAt(n - 1)) ? s.slice(0, n - 1) : s.slice(0, n);
  }
  const LONE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
  const wf = typeof String.prototype.toWellFormed === 'function'
    ? (s) => s.toWellFormed()
    : (s) => s.replace(LONE, '\ufffd');
  const text = (v) => (v == null ? '' : String(v));
  function clean(s, max) {
    let t = text(s);
    if (t === '') return t;
    t = t.replace(/\s+/g, ' ').trim();
    return t.length > max ? cut(t, max - 1) + '\u2026' : t;
  }
  const q = (s) => '"' + text(s).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
  function fnv1a(s) {
    s = text(s);
    let h = 0x811c9dc5;
    for (let i = 0; i < s.length; i++) {
      h ^= s.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(16).padStart(8, '0');
  }
  function matchText(actual, want, exact) {
    const a = clean(actual, 100000);
    const w = clean(want, 100000);
    return exact ? a === w : a.toLowerCase().includes(w.toLowerCase());
  }
  // Well-formed JSON text: lone surrogates from page strings become U+FFFD.
  const stringify = (v) => JSON.stringify(v, (k, x) => (typeof x === 'string' ? wf(x) : x));
  const num = (v, dflt) => {
    const n = Number(v);
    return n === 0 || Number.isNaN(n) ? dflt : n;
  };
  const clamp = (n, lo, hi) => Math.min(hi, Math.max(lo, n));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const fail = (m) => {
    throw new Error(m);
  };

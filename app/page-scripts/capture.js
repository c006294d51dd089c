/*orvane-devmcp:capture*/
// The capture script: runs in the page's own world and records, per document,
// the page's requests, console output, errors, navigation marks and the
// user's last action in bounded buffers until the native side drains them.
(function () {
  const KEY = __ORVANE_DEVMCP_KEY__;
  const CFG = __ORVANE_DEVMCP_CFG__;

  // A second injection into the same document only re-configures the first.
  try {
    const d = Object.getOwnPropertyDescriptor(window, KEY);
    if (d && d.value && typeof d.value.configure === 'function') {
      d.value.configure(CFG);
      return;
    }
  } catch (e) {
    return;
  }

  const MAX_ENTRIES = 1000;
  const MAX_BODY = 64 * 1024;
  const MAX_ARG = 4096;
  const MAX_HEADERS = 64;
  const BODY_BUDGET = 4 * 1024 * 1024;
  const MAX_ERRS = 200;
  const MAX_NAVS = 50;
  const PREVIEW = 2048;
  const ACTION_WINDOW = 5000;
  const CARRY_MAX_AGE = 30000;
  const CARRY_MAX_CHARS = 1024 * 1024;
  const DEFAULT_SLOW = 1500;
  const BUDGET_NOTE = 'body budget exhausted until the next drain';
  const CARRY_NOTE = 'body not kept across the navigation';

  // The page may replace these later; keep the originals.
  const stringifyJSON = JSON.stringify;
  const parseJSON = JSON.parse;
  const now = Date.now.bind(Date);
  const mono = performance.now.bind(performance);
  const OrigURL = URL;
  const CARRY_KEY = KEY + ':carry';

  const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
  function cut(s, n) {
    if (s.length <= n) return s;
    return isHigh(s.charCodeAt(n - 1)) ? s.slice(0, n - 1) : s.slice(0, n);
  }
  const LONE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
  const wf = (s) => s.replace(LONE, '\ufffd');
  // JSON text with every string well-formed (a cut page string may end in half a pair).
  const json = (v) => stringifyJSON(v, (k, x) => (typeof x === 'string' ? wf(x) : x));
  const text = (v) => (v == null ? '' : String(v));
  const slowOf = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 100 ? v : DEFAULT_SLOW);

  let enabled = true;
  let bodies = !!CFG.bodies;
  let full = CFG.full !== false;
  let slow = slowOf(CFG.slowApiMs);
  let net = [];
  let con = [];
  let errs = [];
  let pend = [];
  let navs = [];
  let droppedNet = 0;
  let droppedCon = 0;
  let droppedErr = 0;
  let inflight = 0;
  let lastActivity = now();
  let seq = 0;
  let bodyBytes = 0;
  let lastAction = null;
  let lastNavUrl = null;
  let DOC;

  const guard = (fn) => {
    try {
      fn();
    } catch (e) { /* never reaches the page */ }
  };

  // ---- redaction ----
  const SENSITIVE_HEADERS = new Set(['authorization', 'proxy-authorization', 'cookie', 'set-cookie', 'set-cookie2',
    'x-csrf-token', 'x-xsrf-token']);
  const sensitiveHeader = (n) => SENSITIVE_HEADERS.has(n) || /token|key|secret|session|password|signature/.test(n);
  const EXACT_KEYS = new Set(['password', 'passwd', 'pwd', 'passcode', 'passphrase', 'secret', 'token', 'accesstoken',
    'refreshtoken', 'idtoken', 'authtoken', 'bearertoken', 'sessiontoken', 'apikey', 'xapikey', 'apisecret',
    'clientsecret', 'privatekey', 'secretkey', 'accesskey', 'secretaccesskey', 'authorization', 'proxyauthorization',
    'auth', 'cookie', 'setcookie', 'session', 'sessionid', 'sid', 'otp', 'totp', 'mfacode', 'pin', 'cvv', 'cvc', 'csrf',
    'csrftoken', 'xsrf', 'xsrftoken', 'codeverifier', 'signature', 'credential', 'credentials', 'jwt']);
  const KEY_WORDS = ['password', 'passwd', 'secret', 'token', 'apikey', 'privatekey', 'credential', 'cookie', 'sessionid',
    'authorization', 'accesskey'];
  function keyRule(k) {
    const n = text(k).toLowerCase().replace(/[^a-z0-9]/g, '');
    if (!n) return 0;
    if (EXACT_KEYS.has(n)) return 1;
    if (KEY_WORDS.some((w) => n.includes(w))) return 2;
    if (n === 'code' || n === 'key' || n === 'sig') return 3;
    return 0;
  }
  const JWT = /eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g;
  const SCHEME = /\b(bearer|basic|token)(\s+)([A-Za-z0-9._~+/=-]{8,})/gi;
  const VENDOR = new RegExp('\\b(?:(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{8,}|whsec_[A-Za-z0-9]{16,}|' +
    'sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|' +
    'xox[abprs]-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA)[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}|glpat-[A-Za-z0-9_-]{20,}|' +
    'npm_[A-Za-z0-9]{36})', 'g');
  function redactValue(s) {
    return text(s)
      .replace(JWT, '[redacted-jwt]')
      .replace(SCHEME, (m, w, sp, v) => (w.toLowerCase() === 'token' && !(/[0-9]/.test(v) && /[A-Za-z]/.test(v))
        ? m : w + sp + '[redacted]'))
      .replace(VENDOR, '[redacted]');
  }
  function looksSecret(v) {
    const t = text(v).trim();
    if (redactValue(t) !== t) return true;
    if (t.length < 16 || !/^[A-Za-z0-9._~+/=-]+$/.test(t) || !/[0-9]/.test(t) || !/[A-Za-z]/.test(t)) return false;
    const wordy = t.split(/[_\-./~]/).every((p) => /^[A-Za-z]*$/.test(p) || /^[0-9]{1,4}$/.test(p));
    return !wordy;
  }
  function redactJson(v, depth) {
    if (typeof v === 'string') return redactValue(v);
    if (v === null || typeof v !== 'object') return v;
    if (depth > 20) return v;
    if (Array.isArray(v)) return v.map((x) => redactJson(x, depth + 1));
    const out = {};
    for (const k of Object.keys(v)) {
      const x = v[k];
      const rule = keyRule(k);
      const scalar = x !== null && typeof x !== 'object';
      if (scalar && (rule === 1 || (rule === 2 && typeof x === 'string') ||
        (rule === 3 && typeof x === 'string' && looksSecret(x)))) {
        out[k] = '[redacted]';
      } else {
        out[k] = redactJson(x, depth + 1);
      }
    }
    return out;
  }
  const PAIR = /("?)([A-Za-z_][A-Za-z0-9_.-]{0,63})("?\s*[:=]\s*)("(?:[^"\\]|\\.)*"?|[^\s,&;}\]"]+)/g;
  function redactFree(s) {
    const t = text(s).replace(PAIR, (m, q1, k, sep, v) => {
      const rule = keyRule(k);
      const quoted = v.startsWith('"');
      const inner = quoted ? v.replace(/^"|"$/g, '') : v;
      const hide = rule === 1 || (rule === 2 && (quoted || !/^[0-9.]+$/.test(v))) || (rule === 3 && looksSecret(inner));
      return hide ? q1 + k + sep + (quoted ? '"[redacted]"' : '[redacted]') : m;
    });
    return redactValue(t);
  }
  // A body as text with its secrets hidden: JSON member by member, else free text.
  function redactBody(s) {
    if (typeof s !== 'string') return s;
    const t = s.trim();
    if (t.startsWith('{') || t.startsWith('[')) {
      try {
        return stringifyJSON(redactJson(parseJSON(t), 0));
      } catch (e) { /* not JSON */ }
    }
    return redactFree(s);
  }
  function preview(s) {
    if (typeof s !== 'string') return null;
    try {
      return cut(redactBody(s), PREVIEW);
    } catch (e) {
      return null;
    }
  }

  // ---- records ----
  function doc() {
    if (DOC) return DOC;
    try {
      const a = new Uint32Array(2);
      crypto.getRandomValues(a);
      DOC = a[0].toString(36) + a[1].toString(36);
    } catch (e) {
      DOC = Math.random().toString(36).slice(2, 12);
    }
    return DOC;
  }
  function absolute(u) {
    try {
      return new OrigURL(text(u), location.href).href;
    } catch (e) {
      return text(u);
    }
  }
  const pageUrl = () => cut(text(location.href), 2048);
  function callerFrame() {
    if (!full) return null;
    try {
      const lines = text(new Error().stack).split('\n');
      for (const l of lines) {
        if (/(?:https?|file):\/\/\S*:\d+:\d+/.test(l)) return cut(l.trim(), 600);
      }
    } catch (e) { /* no stack */ }
    return null;
  }
  function headerList(h) {
    const out = [];
    const add = (k, v) => {
      if (out.length >= MAX_HEADERS) return;
      const n = text(k).toLowerCase();
      out.push([n, sensitiveHeader(n) ? '[redacted]' : cut(text(v), 1024)]);
    };
    try {
      if (!h) return out;
      if (typeof h.forEach === 'function' && typeof h.get === 'function') h.forEach((v, k) => add(k, v));
      else if (Array.isArray(h)) for (const p of h) add(p[0], p[1]);
      else if (typeof h === 'object') for (const k of Object.keys(h)) add(k, h[k]);
    } catch (e) { /* unreadable headers */ }
    return out;
  }
  function requestBody(b) {
    if (!bodies || b == null) return null;
    if (typeof b === 'string') return cut(b, MAX_BODY);
    try {
      if (typeof URLSearchParams !== 'undefined' && b instanceof URLSearchParams) return cut(b.toString(), MAX_BODY);
    } catch (e) { /* foreign object */ }
    return '[non-text body]';
  }
  function actionAt(t) {
    const a = lastAction;
    if (!a || t < a.ts || t - a.ts > ACTION_WINDOW) return null;
    return Object.assign({}, a);
  }
  function charge(entry) {
    for (const k of ['requestBody', 'responseBody']) {
      const b = entry[k];
      if (typeof b !== 'string') continue;
      if (bodyBytes + b.length > BODY_BUDGET) {
        entry[k] = null;
        entry.responseBodyNote = BUDGET_NOTE;
      } else {
        bodyBytes += b.length;
      }
    }
  }
  function pushNet(e) {
    if (!enabled || !full) return;
    charge(e);
    if (net.length >= MAX_ENTRIES) {
      net.shift();
      droppedNet++;
    }
    net.push(e);
  }
  function pushCon(e) {
    if (!enabled || !full) return;
    if (con.length >= MAX_ENTRIES) {
      con.shift();
      droppedCon++;
    }
    con.push(e);
  }
  function pushPend(e) {
    if (!enabled || !full) return;
    if (pend.length >= MAX_ENTRIES) pend.shift();
    pend.push(e);
  }
  function pushErr(kind, fields, opts) {
    if (!enabled) return;
    const ts = opts && opts.ts != null ? opts.ts : now();
    const ev = Object.assign({ kind }, fields, { pageUrl: pageUrl(), ts });
    ev.action = opts && 'action' in opts ? opts.action : actionAt(ts);
    if (errs.length >= MAX_ERRS) {
      errs.shift();
      droppedErr++;
    }
    errs.push(ev);
  }
  function pushNav(kind, url, at) {
    if (!enabled) return;
    const u = cut(text(url), 2048);
    if (kind === 'spa' && u === lastNavUrl) return;
    lastNavUrl = u;
    if (navs.length >= MAX_NAVS) navs.shift();
    navs.push({ kind, url: u, ts: at != null ? at : now() });
  }
  const started = () => {
    inflight++;
    lastActivity = now();
  };
  const ended = () => {
    inflight = Math.max(0, inflight - 1);
    lastActivity = now();
  };

  // ---- formatting ----
  const isError = (v) => v instanceof Error || (v && typeof v === 'object' && typeof v.message === 'string' &&
    typeof v.stack === 'string' && typeof v.name === 'string');
  function fmt(a) {
    try {
      if (typeof a === 'string') return a;
      if (isError(a)) return (a.name || 'Error') + ': ' + a.message + (a.stack ? '\n' + a.stack : '');
      if (typeof Node !== 'undefined' && a instanceof Node) return '<' + text(a.nodeName).toLowerCase() + '>';
      if (a && typeof a === 'object') return text(stringifyJSON(a));
      return String(a);
    } catch (e) {
      return Object.prototype.toString.call(a);
    }
  }
  function joinArgs(args, errorsShort) {
    let out = '';
    for (let i = 0; i < args.length; i++) {
      if (out.length >= MAX_ARG) break;
      const a = args[i];
      const s = errorsShort && isError(a) ? (a.name || 'Error') + ': ' + a.message : fmt(a);
      out += (i ? ' ' : '') + s;
    }
    return out;
  }
  const firstStack = (args) => {
    for (const a of args) if (isError(a) && a.stack) return cut(text(a.stack), MAX_ARG);
    return null;
  };

  // ---- actions ----
  const collapse = (s) => text(s).replace(/\s+/g, ' ').trim();
  function label(el) {
    const short = (s) => {
      const t = collapse(s);
      return t.length > 60 ? cut(t, 59) + '\u2026' : t;
    };
    const aria = el.getAttribute && el.getAttribute('aria-label');
    if (aria && aria.trim()) return short(aria);
    const by = el.getAttribute && el.getAttribute('aria-labelledby');
    if (by) {
      const t = by.split(/\s+/).map((id) => {
        const x = document.getElementById(id);
        return x ? x.textContent : '';
      }).join(' ');
      if (t.trim()) return short(t);
    }
    const tag = text(el.localName);
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      const type = text(el.type).toLowerCase();
      if (tag === 'input' && (type === 'button' || type === 'submit' || type === 'reset')) return short(el.value || type);
      if (tag === 'input' && type === 'image') return short(el.getAttribute('alt') || 'image');
      const l = el.labels && el.labels[0];
      if (l && l.textContent.trim()) return short(l.textContent);
      return short(el.getAttribute('placeholder') || el.getAttribute('name') || el.id || tag);
    }
    if (el.isContentEditable) return short(el.getAttribute('placeholder') || el.id || 'editable');
    if (tag === 'img') return short(el.getAttribute('alt'));
    const t = collapse(el.innerText || el.textContent);
    if (t) return short(t);
    return short(el.getAttribute('title') || el.id);
  }
  function roleFor(el) {
    const r = el.getAttribute && el.getAttribute('role');
    if (r && r.trim()) return r.trim().split(/\s+/)[0];
    const tag = text(el.localName);
    if (tag === 'a') return 'link';
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'input') {
      const t = text(el.type).toLowerCase();
      if (t === 'button' || t === 'submit' || t === 'reset' || t === 'image') return 'button';
      if (t === 'checkbox' || t === 'radio') return t;
      return 'textbox';
    }
    if (tag === 'select') return 'combobox';
    if (tag === 'textarea') return 'textbox';
    return tag;
  }
  function act(kind, el, lbl, role) {
    const a = { kind, label: lbl != null ? lbl : el ? label(el) : '' };
    const r = role !== undefined ? role : el ? roleFor(el) : null;
    if (r) a.role = r;
    a.ts = now();
    lastAction = a;
  }
  const elementOf = (t) => (t && t.nodeType === 3 ? t.parentElement : t && t.nodeType === 1 ? t : null);
  const pathLabel = () => text(location.pathname) || '/';

  // ---- start-up ----
  guard(() => {
    let raw = null;
    try {
      raw = sessionStorage.getItem(CARRY_KEY);
      if (raw != null) sessionStorage.removeItem(CARRY_KEY);
    } catch (e) {
      raw = null;
    }
    if (raw == null) return;
    const h = parseJSON(raw);
    if (!h || typeof h !== 'object' || Array.isArray(h) || !(now() - h.ts < CARRY_MAX_AGE)) return;
    const arr = (v, n) => (Array.isArray(v) ? v.slice(-n) : []);
    const n0 = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    net = arr(h.net, MAX_ENTRIES);
    con = arr(h.con, MAX_ENTRIES);
    errs = arr(h.errs, MAX_ERRS);
    navs = arr(h.navs, MAX_NAVS);
    droppedNet = n0(h.droppedNet);
    droppedCon = n0(h.droppedCon);
    droppedErr = n0(h.droppedErr);
  });
  guard(doc);
  guard(() => {
    let kind = 'load';
    try {
      const n = performance.getEntriesByType('navigation')[0];
      if (n && n.type === 'reload') kind = 'reload';
    } catch (e) { /* no timing */ }
    const t = Math.round(performance.timeOrigin);
    pushNav(kind, location.href, Number.isFinite(t) && t > 0 && t <= now() ? t : now());
  });
  guard(() => act('navigate', null, pathLabel(), null));

  // User actions.
  guard(() => {
    const CLICKABLE = 'a[href],button,input,select,textarea,summary,label,[role],[onclick],[tabindex],[contenteditable]';
    window.addEventListener('click', (ev) => guard(() => {
      if (!enabled) return;
      const el = elementOf(ev.target);
      if (!el) return;
      act('click', el.closest(CLICKABLE) || el);
    }), true);
    window.addEventListener('submit', (ev) => guard(() => {
      if (!enabled) return;
      const s = ev.submitter;
      if (s) return act('submit', s);
      const f = ev.target;
      const lbl = (f && f.getAttribute && (f.getAttribute('aria-label') || f.getAttribute('name'))) || (f && f.id) ||
        'form';
      act('submit', null, cut(collapse(lbl), 60), 'form');
    }), true);
    window.addEventListener('keydown', (ev) => guard(() => {
      if (!enabled || ev.key !== 'Enter' || ev.isComposing) return;
      const el = elementOf(ev.target);
      if (el) act('key', el);
    }), true);
    const spa = () => guard(() => {
      if (!enabled) return;
      act('navigate', null, pathLabel(), null);
      pushNav('spa', location.href);
    });
    window.addEventListener('popstate', spa, true);
    window.addEventListener('hashchange', spa, true);
    const push = history.pushState;
    if (typeof push === 'function') {
      history.pushState = function () {
        const r = push.apply(this, arguments);
        spa();
        return r;
      };
    }
  });

  // fetch.
  const TEXTY = /^(?:text\/|application\/(?:json|[^\s;,]*\+json|xml|[^\s;,]*\+xml|javascript|x-www-form-urlencoded|graphql))/i;
  async function readCopy(res) {
    const type = res.headers && res.headers.get('content-type');
    if (!type) return { body: null, note: 'no content-type', truncated: false };
    if (!TEXTY.test(type)) return { body: null, note: 'non-text (' + cut(type, 60) + ')', truncated: false };
    const copy = res.clone();
    if (!copy.body || typeof copy.body.getReader !== 'function') return { body: null, note: 'unreadable', truncated: false };
    const reader = copy.body.getReader();
    const dec = new TextDecoder('utf-8');
    let out = '';
    let truncated = false;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) {
          out += dec.decode();
          break;
        }
        out += dec.decode(value, { stream: true });
        if (out.length >= MAX_BODY) {
          out = cut(out, MAX_BODY);
          truncated = true;
          break;
        }
      }
    } finally {
      try {
        reader.cancel();
      } catch (e) { /* already closed */ }
    }
    return { body: out, note: null, truncated };
  }
  function outcome(desc, status, statusText, durationMs, previewText, action) {
    const r = Object.assign({}, desc, { status, statusText, durationMs });
    if (status >= 400) {
      r.bodyPreview = preview(previewText);
      pushErr('http', { request: r }, { action });
    } else if (status > 0 && durationMs > slow) {
      pushErr('slow', { request: r }, { action });
    }
  }
  const origFetch = window.fetch;
  if (typeof origFetch === 'function') {
    window.fetch = function (input, init) {
      if (!enabled) return origFetch.apply(this, arguments);
      const id = ++seq;
      const rid = doc() + '-' + id;
      const t0 = mono();
      const ts = now();
      let url = '';
      let method = 'GET';
      let reqHeaders = [];
      let reqBody = null;
      guard(() => {
        const isReq = typeof Request !== 'undefined' && input instanceof Request;
        url = absolute(isReq ? input.url : input);
        method = text((init && init.method) || (isReq && input.method) || 'GET').toUpperCase();
        reqHeaders = headerList((init && init.headers) || (isReq ? input.headers : null));
        reqBody = requestBody(init ? init.body : null);
      });
      started();
      const action = actionAt(ts);
      const at = callerFrame();
      guard(() => pushPend({ rid, kind: 'fetch', method, url, ts, requestHeaders: reqHeaders, requestBody: reqBody, action, at }));
      const desc = { method, url, startTs: ts, requestHeaders: reqHeaders };
      let p;
      try {
        p = origFetch.apply(this, arguments);
      } catch (e) {
        ended();
        throw e;
      }
      guard(() => p.then(async (res) => {
        try {
          const duration = mono() - t0;
          const resHeaders = headerList(res.headers);
          let pv = null;
          if (res.status >= 400) {
            try {
              pv = (await readCopy(res)).body;
            } catch (e) {
              pv = null;
            }
          }
          outcome(Object.assign({}, desc, { responseHeaders: resHeaders }), res.status, text(res.statusText), duration, pv, action);
          const e = {
            id, rid, kind: 'fetch', method, url, ts, status: res.status, statusText: text(res.statusText), duration,
            requestHeaders: reqHeaders, responseHeaders: resHeaders, requestBody: reqBody, responseType: text(res.type),
            redirected: !!res.redirected, action, at,
          };
          if (bodies) {
            try {
              const b = await readCopy(res);
              e.responseBody = b.body;
              e.responseBodyNote = b.note;
              e.responseBodyTruncated = b.truncated;
            } catch (err) {
              e.responseBody = null;
              e.responseBodyNote = 'unreadable';
              e.responseBodyTruncated = false;
            }
          }
          pushNet(e);
        } catch (err) { /* never reaches the page */ } finally {
          ended();
        }
      }, (err) => {
        try {
          const duration = mono() - t0;
          let msg = '';
          try {
            msg = err && typeof err.message === 'string' ? err.message : text(err);
          } catch (x) {
            msg = '';
          }
          pushNet({
            id, rid, kind: 'fetch', method, url, ts, status: 0, duration, requestHeaders: reqHeaders, requestBody: reqBody,
            error: cut(msg, 300), action, at,
          });
          if (!(err && err.name === 'AbortError')) {
            pushErr('network', { message: msg || 'network error', request: Object.assign({}, desc, { durationMs: duration }) },
              { action });
          }
        } catch (x) { /* never reaches the page */ } finally {
          ended();
        }
      }));
      return p;
    };
  }

  // XMLHttpRequest.
  guard(() => {
    const X = window.XMLHttpRequest;
    if (!X) return;
    const proto = X.prototype;
    const info = new WeakMap();
    const open = proto.open;
    const setHeader = proto.setRequestHeader;
    const send = proto.send;
    proto.open = function (m, u) {
      guard(() => info.set(this, { method: text(m || 'GET').toUpperCase(), url: absolute(u), headers: [] }));
      return open.apply(this, arguments);
    };
    proto.setRequestHeader = function (k, v) {
      guard(() => {
        const i = info.get(this);
        if (i && i.headers.length < MAX_HEADERS) {
          const n = text(k).toLowerCase();
          i.headers.push([n, sensitiveHeader(n) ? '[redacted]' : cut(text(v), 1024)]);
        }
      });
      return setHeader.apply(this, arguments);
    };
    function parseHeaders(raw) {
      const out = [];
      for (const line of text(raw).split(/\r?\n/)) {
        const c = line.indexOf(':');
        if (c <= 0 || out.length >= MAX_HEADERS) continue;
        const n = line.slice(0, c).trim().toLowerCase();
        const v = line.slice(c + 1).trim();
        out.push([n, sensitiveHeader(n) ? '[redacted]' : cut(v, 1024)]);
      }
      return out;
    }
    function xhrText(x) {
      const rt = x.responseType;
      const type = text(x.getResponseHeader('content-type'));
      if ((rt === '' || rt === 'text') && TEXTY.test(type)) {
        const t = text(x.responseText);
        return { body: cut(t, MAX_BODY), truncated: t.length > MAX_BODY };
      }
      if (rt === 'json') {
        const t = text(stringifyJSON(x.response));
        return { body: cut(t, MAX_BODY), truncated: t.length > MAX_BODY };
      }
      return { note: 'non-text (' + cut(type || rt || 'unknown', 60) + ')' };
    }
    proto.send = function (b) {
      guard(() => {
        const i = info.get(this);
        if (!enabled || !i) return;
        const x = this;
        const id = ++seq;
        const rid = doc() + '-' + id;
        const t0 = mono();
        const ts = now();
        const reqBody = requestBody(b);
        started();
        const action = actionAt(ts);
        const at = callerFrame();
        pushPend({ rid, kind: 'xhr', method: i.method, url: i.url, ts, requestHeaders: i.headers, requestBody: reqBody, action, at });
        let how = null;
        x.addEventListener('abort', () => (how = 'abort'));
        x.addEventListener('timeout', () => (how = 'timeout'));
        x.addEventListener('error', () => (how = how || 'error'));
        x.addEventListener('loadend', () => guard(() => {
          ended();
          const resHeaders = parseHeaders(x.getAllResponseHeaders());
          const duration = mono() - t0;
          const e = {
            id, rid, kind: 'xhr', method: i.method, url: i.url, ts, status: x.status, statusText: text(x.statusText), duration,
            requestHeaders: i.headers, responseHeaders: resHeaders, requestBody: reqBody, action, at,
          };
          if (x.status === 0) {
            e.error = how === 'abort' ? 'canceled' : how === 'timeout' ? 'timeout' : 'network error, abort or CORS';
            if (how !== 'abort') {
              pushErr('network', {
                message: how === 'timeout' ? 'timeout' : 'network error or CORS',
                request: { method: i.method, url: i.url, startTs: ts, requestHeaders: i.headers, responseHeaders: resHeaders,
                  durationMs: duration },
              }, { action });
            }
          } else {
            let pv = null;
            if (x.status >= 400) {
              try {
                pv = xhrText(x).body || null;
              } catch (err) {
                pv = null;
              }
            }
            outcome({ method: i.method, url: i.url, startTs: ts, requestHeaders: i.headers, responseHeaders: resHeaders },
              x.status, text(x.statusText), duration, pv, action);
          }
          if (bodies) {
            try {
              const r = xhrText(x);
              if (r.note) {
                e.responseBodyNote = r.note;
              } else {
                e.responseBody = r.body;
                e.responseBodyTruncated = r.truncated;
              }
            } catch (err) {
              e.responseBodyNote = 'unreadable';
            }
          }
          pushNet(e);
        }));
      });
      return send.apply(this, arguments);
    };
  });

  // console.
  guard(() => {
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const orig = console[level];
      if (typeof orig !== 'function') continue;
      console[level] = function () {
        const args = arguments;
        guard(() => {
          if (!enabled) return;
          if (full) {
            const e = { level, text: cut(joinArgs(args, false), MAX_ARG), ts: now(), at: callerFrame() };
            if (level === 'warn' || level === 'error') {
              const st = firstStack(args);
              if (st) e.stack = st;
            }
            pushCon(e);
          }
          if (level === 'error') {
            let stack = firstStack(args);
            if (!stack) {
              const lines = text(new Error().stack).split('\n');
              stack = cut(lines.slice(1).join('\n'), MAX_ARG) || null;
            }
            pushErr('console', { message: cut(joinArgs(args, true), MAX_ARG), stack });
          }
        });
        return orig.apply(this, args);
      };
    }
  });

  // Page errors and unhandled rejections.
  guard(() => {
    const RES_TAGS = new Set(['img', 'script', 'link', 'video', 'audio', 'source', 'track', 'iframe', 'embed', 'object',
      'image', 'input']);
    // SVG elements reflect src and href as animated strings; their base value is the URL.
    const urlText = (v) => (typeof v === 'string' ? v : v && typeof v.baseVal === 'string' ? v.baseVal : '');
    window.addEventListener('error', (ev) => guard(() => {
      if (!enabled) return;
      const t = ev.target;
      if (t && t.nodeType === 1) {
        const tag = text(t.localName).toLowerCase();
        if (!RES_TAGS.has(tag)) return;
        const u = urlText(t.currentSrc) || urlText(t.src) || urlText(t.href) || t.getAttribute('src') ||
          t.getAttribute('href');
        if (!u || typeof u !== 'string') return;
        pushErr('resource', { tag, request: { method: 'GET', url: absolute(u) } });
        return;
      }
      if (t && t !== window) return;
      const err = ev.error;
      const message = ev.message || (isError(err) ? (err.name || 'Error') + ': ' + err.message : 'error');
      const stack = isError(err) && err.stack ? cut(text(err.stack), MAX_ARG) : null;
      pushCon({
        level: 'error', kind: 'uncaught', text: cut(text(message), MAX_ARG), source: cut(text(ev.filename), 500),
        line: ev.lineno || 0, column: ev.colno || 0, stack, ts: now(),
      });
      pushErr('exception', {
        message: cut(text(message), MAX_ARG), stack,
        source: ev.filename ? { url: cut(text(ev.filename), 2048), line: ev.lineno || 0, col: ev.colno || 0 } : null,
      });
    }), true);
    window.addEventListener('unhandledrejection', (ev) => guard(() => {
      if (!enabled) return;
      const r = ev.reason;
      let what;
      if (isError(r)) what = (r.name || 'Error') + ': ' + r.message;
      else if (r && typeof r === 'object' && typeof r.message === 'string') what = (r.name ? r.name + ': ' : '') + r.message;
      else what = fmt(r);
      pushCon({ level: 'error', kind: 'unhandledrejection', text: cut(fmt(r), MAX_ARG), ts: now() });
      pushErr('rejection', {
        message: cut('Unhandled rejection: ' + what, MAX_ARG),
        stack: isError(r) && r.stack ? cut(text(r.stack), MAX_ARG) : null,
      });
    }));
  });

  // Hand-off across a navigation, with request and response bodies redacted.
  guard(() => {
    window.addEventListener('pagehide', () => guard(() => {
      if (!enabled || (!net.length && !con.length && !errs.length && !navs.length)) return;
      const carried = net.map((e) => {
        const c = Object.assign({}, e);
        if (typeof c.requestBody === 'string') c.requestBody = redactBody(c.requestBody);
        if (typeof c.responseBody === 'string') c.responseBody = redactBody(c.responseBody);
        return c;
      });
      const record = (list) => json({ ts: now(), net: list, con, errs, navs, droppedNet, droppedCon, droppedErr });
      let j = record(carried);
      if (j.length > CARRY_MAX_CHARS) {
        j = record(carried.map((e) => Object.assign({}, e, { requestBody: null, responseBody: null,
          responseBodyNote: CARRY_NOTE })));
      }
      if (j.length > CARRY_MAX_CHARS) return;
      sessionStorage.setItem(CARRY_KEY, j);
      net = [];
      con = [];
      errs = [];
      navs = [];
      droppedNet = droppedCon = droppedErr = 0;
      bodyBytes = 0;
    }), true);
  });

  // ---- the interface ----
  function drain() {
    const record = {
      net, con, errs, pend, navs, droppedNet, droppedCon, droppedErr, inflight,
      lastActivityMsAgo: Math.max(0, Math.round(now() - lastActivity)), enabled,
    };
    const j = json(record);
    net = [];
    con = [];
    errs = [];
    pend = [];
    navs = [];
    droppedNet = droppedCon = droppedErr = 0;
    bodyBytes = 0;
    return j;
  }
  function configure(c) {
    c = c || {};
    enabled = c.enabled !== false;
    bodies = !!c.bodies;
    full = c.full !== false;
    slow = slowOf(c.slowApiMs);
    if (!enabled || !full) {
      net = [];
      con = [];
      pend = [];
      bodyBytes = 0;
    }
    if (!enabled) {
      errs = [];
      navs = [];
    }
  }
  guard(() => Object.defineProperty(window, KEY, {
    value: Object.freeze({ drain, configure }), enumerable: false, configurable: false, writable: false,
  }));
})();

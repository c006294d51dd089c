/*orvane-devmcp:agent*/
// The agent library: what coding agents and the chat agent see of a page and
// do to it. It runs in the isolated world "orvane-devmcp", one instance per
// document; the page shares the DOM with it but none of its globals.
if (!globalThis.__orvaneDev) globalThis.__orvaneDev = (() => {
  'use strict';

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

  // ---- document id and refs ----
  let DOC_ID;
  try {
    const a = new Uint32Array(2);
    crypto.getRandomValues(a);
    DOC_ID = a[0].toString(36) + a[1].toString(36);
  } catch (e) {
    DOC_ID = String(Math.random()).slice(2, 14);
  }

  let nextRef = 1;
  const refToEl = new Map();
  const elToRef = new WeakMap();
  function refFor(el) {
    let r = elToRef.get(el);
    if (r) return r;
    r = 'e' + nextRef++;
    elToRef.set(el, r);
    refToEl.set(r, new WeakRef(el));
    if (refToEl.size > REF_SWEEP) {
      for (const [k, w] of refToEl) {
        const e = w.deref();
        if (!e || !e.isConnected) refToEl.delete(k);
      }
    }
    return r;
  }
  const peekRef = (el) => elToRef.get(el) || 'e' + nextRef;
  function resolve(ref) {
    if (typeof ref !== 'string' || !/^e[0-9]{1,7}$/.test(ref)) fail('not a ref: ' + cut(text(ref), 20));
    const w = refToEl.get(ref);
    if (!w) {
      if (Number(ref.slice(1)) >= nextRef) {
        fail('stale ref ' + ref + ': it was never issued in the document this tab shows now, so the page navigated or ' +
          'reloaded since the snapshot that showed it (refs belong to one document and are shared by every MCP ' +
          'session). Take a new snapshot.');
      }
      fail('stale ref ' + ref + ': that element was removed from the page. Take a new snapshot, or use a {role, name} locator.');
    }
    const el = w.deref();
    if (!el || !el.isConnected) {
      fail('stale ref ' + ref + ': that element was removed from the page (it re-rendered). Take a new snapshot, or ' +
        'use a {role, name} locator.');
    }
    return el;
  }

  // ---- storage and cookies are not for agents ----
  const seenWins = new WeakSet();
  function deny(name) {
    const thrower = () => {
      throw new Error(name + ' is not available to the Orvane developer agent');
    };
    return { configurable: false, get: thrower, set: thrower };
  }
  function neuterRealm(win) {
    try {
      Object.defineProperty(win.Document.prototype, 'cookie', deny('document.cookie'));
    } catch (e) { /* best effort */ }
    for (const p of ['localStorage', 'sessionStorage', 'indexedDB', 'cookieStore', 'caches']) {
      try {
        Object.defineProperty(win, p, deny(p));
      } catch (e) { /* best effort */ }
      try {
        Object.defineProperty(win.Window.prototype, p, deny(p));
      } catch (e) { /* best effort */ }
    }
    for (const C of [win.HTMLIFrameElement, win.HTMLFrameElement]) {
      if (!C) continue;
      for (const prop of ['contentDocument', 'contentWindow']) {
        let d;
        try {
          d = Object.getOwnPropertyDescriptor(C.prototype, prop);
        } catch (e) {
          continue;
        }
        if (!d || !d.get || !d.configurable) continue;
        const prev = d.get;
        try {
          Object.defineProperty(C.prototype, prop, {
            configurable: false,
            enumerable: d.enumerable,
            get() {
              const v = prev.call(this);
              try {
                const fw = prop === 'contentWindow' ? v : v && v.defaultView;
                if (fw && fw !== win && !seenWins.has(fw)) {
                  seenWins.add(fw);
                  neuterRealm(fw);
                }
              } catch (e) { /* cross-origin */ }
              return v;
            },
          });
        } catch (e) { /* best effort */ }
      }
    }
  }
  seenWins.add(W);
  neuterRealm(W);

  // ---- roles, names, visibility ----
  const NAME_FROM_CONTENT = new Set(['link', 'button', 'heading', 'tab', 'menuitem', 'menuitemcheckbox',
    'menuitemradio', 'option', 'cell', 'gridcell', 'columnheader', 'rowheader', 'checkbox', 'radio', 'switch',
    'treeitem', 'tooltip', 'summary']);
  const INTERACTIVE = new Set(['link', 'button', 'textbox', 'searchbox', 'combobox', 'listbox', 'option', 'checkbox',
    'radio', 'switch', 'slider', 'spinbutton', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'treeitem']);
  const SKIP_TAGS = new Set(['script', 'style', 'noscript', 'template', 'head', 'meta', 'link']);
  const SENSITIVE_AUTOCOMPLETE = /\b(?:cc-|one-time-code|current-password|new-password)/i;
  const HAS_CV = typeof Element.prototype.checkVisibility === 'function';
  const CV_OPTS = { checkVisibilityCSS: true, visibilityProperty: true, contentVisibilityAuto: true };
  const BUTTON_INPUTS = new Set(['button', 'submit', 'reset', 'image']);
  const SECTIONING = 'article,aside,main,nav,section';

  // An attribute's value; with the element's attribute names at hand, absent
  // attributes are not looked up at all (the snapshot walk reads many per element).
  const attrOf = (el, names, n) => (names && !names.includes(n) ? null : el.getAttribute(n));
  const styleOf = (el) => (el.ownerDocument.defaultView || W).getComputedStyle(el);

  function isHidden(el, names) {
    if (attrOf(el, names, 'aria-hidden') === 'true' || attrOf(el, names, 'inert') !== null) return true;
    if (HAS_CV) {
      if (el.checkVisibility(CV_OPTS)) return false;
      return styleOf(el).display !== 'contents';
    }
    const cs = styleOf(el);
    return cs.display === 'none' || cs.visibility === 'hidden' || cs.visibility === 'collapse';
  }
  function isVisible(el) {
    if (!el || !el.isConnected) return false;
    if (el.closest('[aria-hidden="true"],[inert]')) return false;
    if (HAS_CV) {
      if (!el.checkVisibility(CV_OPTS) && styleOf(el).display !== 'contents') return false;
    } else if (isHidden(el)) {
      return false;
    }
    const r = el.getBoundingClientRect();
    return r.width > 0 || r.height > 0 || el.getClientRects().length > 0;
  }
  const isInput = (el) => el.localName === 'input';
  const isPassword = (el) => isInput(el) && el.type === 'password';
  function isSensitive(el) {
    if (isPassword(el)) return true;
    const ac = el.getAttribute && el.getAttribute('autocomplete');
    return !!ac && SENSITIVE_AUTOCOMPLETE.test(ac);
  }
  const tableKinds = new WeakMap();
  function isDataTable(t) {
    if (!t) return false;
    let k = tableKinds.get(t);
    if (k === undefined) {
      k = classifyTable(t);
      tableKinds.set(t, k);
    }
    return k;
  }
  function classifyTable(t) {
    const tok = (t.getAttribute('role') || '').trim().split(/\s+/)[0].toLowerCase();
    if (tok === 'presentation' || tok === 'none') return false;
    if (tok === 'table' || tok === 'grid' || tok === 'treegrid') return true;
    for (let c = t.firstElementChild; c; c = c.nextElementSibling) {
      const n = c.localName;
      if (n === 'caption' || n === 'thead' || n === 'tfoot' || n === 'colgroup') return true;
    }
    if (t.hasAttribute('summary') || t.hasAttribute('aria-label') || t.hasAttribute('aria-labelledby')) return true;
    try {
      for (const row of t.rows) {
        for (const cell of row.cells) {
          if (cell.localName === 'th' || cell.hasAttribute('scope') || cell.hasAttribute('headers')) return true;
        }
      }
    } catch (e) {
      return false;
    }
    return false;
  }
  function implicitRole(el) {
    switch (el.localName) {
      case 'a':
      case 'area':
        return el.hasAttribute('href') ? 'link' : null;
      case 'button':
      case 'summary':
        return 'button';
      case 'select':
        return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
      case 'option':
        return 'option';
      case 'textarea':
        return 'textbox';
      case 'img':
        return el.getAttribute('alt') === '' ? null : 'img';
      case 'svg':
        return el.getAttribute('aria-label') ? 'img' : null;
      case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6':
        return 'heading';
      case 'nav':
        return 'navigation';
      case 'main':
        return 'main';
      case 'header':
        return el.parentElement && el.parentElement.closest(SECTIONING) ? null : 'banner';
      case 'footer':
        return el.parentElement && el.parentElement.closest(SECTIONING) ? null : 'contentinfo';
      case 'aside':
        return 'complementary';
      case 'form':
        return 'form';
      case 'section':
        return el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') ? 'region' : null;
      case 'article':
        return 'article';
      case 'ul': case 'ol': case 'menu':
        return 'list';
      case 'li':
        return 'listitem';
      case 'dialog':
        return 'dialog';
      case 'table':
        return isDataTable(el) ? 'table' : null;
      case 'tr':
        return isDataTable(el.closest('table')) ? 'row' : null;
      case 'td':
        return isDataTable(el.closest('table')) ? 'cell' : null;
      case 'th':
        return isDataTable(el.closest('table')) ? 'columnheader' : null;
      case 'details': case 'fieldset':
        return 'group';
      case 'progress':
        return 'progressbar';
      case 'meter':
        return 'meter';
      case 'iframe': case 'frame':
        return 'iframe';
      case 'video':
        return 'video';
      case 'audio':
        return 'audio';
      case 'p':
        return 'paragraph';
      case 'hr':
        return 'separator';
      case 'input': {
        const t = (el.getAttribute('type') || '').toLowerCase() || 'text';
        if (t === 'hidden') return null;
        if (BUTTON_INPUTS.has(t) || t === 'file') return 'button';
        if (t === 'checkbox') return 'checkbox';
        if (t === 'radio') return 'radio';
        if (t === 'range') return 'slider';
        if (t === 'number') return 'spinbutton';
        if (t === 'search') return 'searchbox';
        return 'textbox';
      }
      default:
        return null;
    }
  }
  function roleOf(el, names) {
    const attr = attrOf(el, names, 'role');
    if (attr) {
      const tok = attr.trim().split(/\s+/)[0];
      if (tok === 'none' || tok === 'presentation') return null;
      if (tok) return tok;
    }
    return implicitRole(el);
  }
  function clickable(el, role, names) {
    if (role && INTERACTIVE.has(role)) return true;
    if (attrOf(el, names, 'onclick') !== null) return true;
    const ti = attrOf(el, names, 'tabindex');
    if (ti !== null && Number(ti) >= 0) return true;
    return !!el.isContentEditable;
  }
  const effectiveRole = (el) => roleOf(el) || (clickable(el, null) ? 'generic' : null);
  function cursorOf(el, cache) {
    let c = cache && cache.get(el);
    if (c === undefined) {
      c = styleOf(el).cursor;
      if (cache) cache.set(el, c);
    }
    return c;
  }
  function looksClickable(el, cache) {
    try {
      if (cursorOf(el, cache) !== 'pointer') return false;
      const p = el.parentElement;
      return !p || cursorOf(p, cache) !== 'pointer';
    } catch (e) {
      return false;
    }
  }
  function textOf(node, depth) {
    if (depth > 12) return '';
    let out = '';
    for (let c = node.firstChild; c; c = c.nextSibling) {
      const t = c.nodeType;
      if (t === 3) {
        out += c.data;
      } else if (t === 1) {
        if (isHidden(c)) continue;
        if (c.localName === 'img') {
          out += ' ' + (c.getAttribute('alt') || '');
        } else if (isPassword(c)) {
          continue;
        } else {
          const s = textOf(c, depth + 1);
          out += ' ' + (s.trim() ? s : c.getAttribute('aria-label') || c.getAttribute('title') || '');
        }
      }
      if (out.length > 480) break;
    }
    return out;
  }
  function byIds(el, attr) {
    const v = (el.getAttribute(attr) || '').trim();
    if (!v) return '';
    const root = el.getRootNode();
    const scope = root && typeof root.getElementById === 'function' ? root : el.ownerDocument;
    return v.split(/\s+/).map((id) => {
      const t = scope.getElementById(id) || (scope !== el.ownerDocument ? el.ownerDocument.getElementById(id) : null);
      return t ? textOf(t, 0) : '';
    }).join(' ');
  }
  // el.labels walks the whole tree for every control; within one operation the
  // labels of a tree are indexed once instead.
  let labelIndex = null;
  function labelsOf(el) {
    if (!labelIndex) return Array.from(el.labels || []);
    const root = el.getRootNode();
    let m = labelIndex.get(root);
    if (!m) {
      m = new Map();
      const list = typeof root.querySelectorAll === 'function' ? root.querySelectorAll('label') : [];
      for (const l of list) {
        const c = l.control;
        if (!c) continue;
        const a = m.get(c);
        if (a) a.push(l);
        else m.set(c, [l]);
      }
      labelIndex.set(root, m);
    }
    return m.get(el) || [];
  }
  function withLabels(fn) {
    if (labelIndex) return fn();
    labelIndex = new Map();
    try {
      return fn();
    } finally {
      labelIndex = null;
    }
  }
  function nameOf(el, role, names) {
    let t = names && !names.includes('aria-labelledby') ? '' : byIds(el, 'aria-labelledby');
    if (t !== '') return clean(t, MAX_NAME);
    t = attrOf(el, names, 'aria-label');
    if (t) return clean(t, MAX_NAME);
    const tag = el.localName;
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      const labels = labelsOf(el);
      if (labels.length) {
        t = labels.map((l) => textOf(l, 0)).join(' ');
        if (t !== '') return clean(t, MAX_NAME);
      }
      if (tag === 'input' && (el.type === 'button' || el.type === 'submit' || el.type === 'reset')) {
        t = el.value || el.type;
        if (t) return clean(t, MAX_NAME);
      }
      t = attrOf(el, names, 'placeholder');
      if (t) return clean(t, MAX_NAME);
    }
    if (tag === 'img' || tag === 'area') {
      t = attrOf(el, names, 'alt');
      if (t) return clean(t, MAX_NAME);
    }
    if (tag === 'iframe') {
      t = attrOf(el, names, 'title');
      if (t) return clean(t, MAX_NAME);
    }
    if (tag === 'fieldset' || tag === 'table') {
      const want = tag === 'fieldset' ? 'legend' : 'caption';
      for (let c = el.firstElementChild; c; c = c.nextElementSibling) {
        if (c.localName === want) {
          t = textOf(c, 0);
          if (t !== '') return clean(t, MAX_NAME);
          break;
        }
      }
    }
    if (role && NAME_FROM_CONTENT.has(role)) {
      t = textOf(el, 0);
      if (t !== '') return clean(t, MAX_NAME);
    }
    t = attrOf(el, names, 'title');
    return t ? clean(t, MAX_NAME) : '';
  }
  function headingLevel(el) {
    const a = el.getAttribute('aria-level');
    if (a) return a;
    const m = /^h([1-6])$/.exec(el.localName);
    return m ? m[1] : '2';
  }
  function states(el, role, names) {
    const s = [];
    const aria = !names || names.some((n) => n.startsWith('aria-'));
    const a = (n) => (aria ? el.getAttribute(n) : null);
    if (el.disabled === true || a('aria-disabled') === 'true') s.push('disabled');
    if (isInput(el) && (el.type === 'checkbox' || el.type === 'radio')) {
      if (el.indeterminate) s.push('checked=mixed');
      else if (el.checked) s.push('checked');
    } else {
      const c = a('aria-checked');
      if (c === 'true') s.push('checked');
      else if (c === 'mixed') s.push('checked=mixed');
    }
    if (a('aria-pressed') === 'true') s.push('pressed');
    if (a('aria-selected') === 'true' || (el.localName === 'option' && el.selected)) s.push('selected');
    const ex = a('aria-expanded');
    if (ex === 'true' || (el.localName === 'details' && el.open)) s.push('expanded');
    else if (ex === 'false') s.push('collapsed');
    if (el.required === true || a('aria-required') === 'true') s.push('required');
    if (el.readOnly === true || a('aria-readonly') === 'true') s.push('readonly');
    if (a('aria-invalid') === 'true') s.push('invalid');
    if (TOP_DOC.activeElement === el) s.push('focused');
    if (role === 'heading') s.push('level=' + headingLevel(el));
    return s;
  }
  const NO_VALUE_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'hidden']);
  function valueOf(el) {
    if (isSensitive(el)) return null;
    const tag = el.localName;
    if (tag === 'input') return NO_VALUE_INPUTS.has(el.type) ? null : el.value;
    if (tag === 'textarea') return el.value;
    if (tag === 'select') {
      return Array.from(el.selectedOptions || [], (o) => clean(o.label || o.text, 60)).join(', ');
    }
    if (el.isContentEditable && el.ownerDocument.activeElement === el) return textOf(el, 0);
    if (el.hasAttribute('aria-valuenow')) return el.getAttribute('aria-valuetext') || el.getAttribute('aria-valuenow');
    return null;
  }

  // ---- snapshot ----
  const WRAPPERS = new Set(['generic', 'group', 'rowgroup', 'none', 'presentation', 'section', 'div', 'span']);
  const WRAPPERS_COMPACT = new Set([...WRAPPERS, 'listitem', 'list', 'row', 'cell', 'gridcell', 'region', 'article']);
  const KEEP_EMPTY = new Set(['iframe', 'video', 'audio', 'progressbar', 'meter']);
  const CONTEXT_ROLES = new Set(['navigation', 'main', 'banner', 'contentinfo', 'form', 'dialog', 'alertdialog', 'search',
    'complementary', 'region', 'menu', 'menubar', 'tablist', 'toolbar', 'table', 'grid', 'iframe']);
  const PUNCT_ONLY = /^[\s|·•\-–—/\\()[\]{},.;:»«>]*$/;

  function kidsOf(n) {
    if (n.shadowRoot) return n.shadowRoot.childNodes;
    if (n.localName === 'slot') {
      const a = n.assignedNodes({ flatten: true });
      if (a.length) return a;
    }
    return null;  // plain child nodes
  }
  function forKids(n, fn) {
    const list = kidsOf(n);
    if (list) {
      for (let i = 0; i < list.length; i++) fn(list[i]);
    } else {
      for (let c = n.firstChild; c; c = c.nextSibling) fn(c);
    }
  }
  function frameDoc(el) {
    try {
      const d = el.contentDocument;
      return d && d.documentElement ? d : null;
    } catch (e) {
      return null;
    }
  }

  function collect(node, inNamed, depth, out, st) {
    if (depth > MAX_DOM_DEPTH || (st.budget !== undefined && --st.budget < 0)) return;
    const nt = node.nodeType;
    if (nt === 3) {
      if (inNamed) return;
      const t = clean(node.data, MAX_TEXT);
      if (t) out.push({ text: t });
      return;
    }
    if (nt !== 1) return;
    const el = node;
    const tag = el.localName;
    if (SKIP_TAGS.has(tag)) return;
    const names = el.getAttributeNames();
    if (isHidden(el, names) || (tag === 'input' && el.type === 'hidden')) return;
    let role = roleOf(el, names);
    let byCursor = false;
    if (!role) {
      if (clickable(el, null, names)) role = 'generic';
      else if (looksClickable(el, st.cursors)) {
        role = 'generic';
        byCursor = true;
      }
    }
    if (role === 'paragraph') role = null;
    if (!role) {
      collectKids(el, inNamed, depth + 1, out, st);
      return;
    }
    const name = nameOf(el, role, names);
    const props = states(el, role, names);
    const rec = {
      el, role, name, props, attrs: [], value: null,
      interactive: role === 'generic' || clickable(el, role, names) || INTERACTIVE.has(role), kids: [],
    };
    if (isPassword(el)) props.push('password');
    else if (isSensitive(el)) props.push('sensitive');
    if (byCursor) props.push('clickable');
    if (role === 'link') {
      const href = el.getAttribute('href');
      if (href && !/^javascript:/i.test(href)) rec.attrs.push('url=' + clean(href, MAX_URL));
    }
    const v = valueOf(el);
    if (v != null && v !== '' && role !== 'heading') rec.value = clean(v, MAX_VALUE);
    if (tag === 'iframe' || tag === 'frame') {
      st.iframes++;
      const d = frameDoc(el);
      if (!d) {
        st.opaqueIframes++;
        rec.attrs.push('cross-origin: opaque');
        const src = el.getAttribute('src');
        if (src) rec.attrs.push('src=' + clean(src, MAX_URL));
      } else {
        collect(d.body || d.documentElement, false, depth + 1, rec.kids, st);
      }
      out.push(rec);
      return;
    }
    if (tag === 'select') {
      for (const o of el.options) {
        if (o.disabled && !o.selected) continue;
        const label = o.label || o.text;
        const kid = {
          role: 'option', name: clean(label, MAX_NAME), props: o.selected ? ['selected'] : [], attrs: [],
          value: null, interactive: true, noRef: true, kids: [],
        };
        if (o.value !== label) kid.attrs.push('value=' + clean(o.value, 80));
        rec.kids.push(kid);
      }
      out.push(rec);
      return;
    }
    const fromContent = NAME_FROM_CONTENT.has(role) && name !== '';
    const list = kidsOf(el);
    let elementKid = false;
    let blank = true;
    const n = list ? list.length : 0;
    for (let i = 0, c = list ? list[0] : el.firstChild; c && !elementKid; c = list ? list[++i] : c.nextSibling) {
      if (c.nodeType === 1) elementKid = true;
      else if (blank && c.nodeType === 3 && c.data.trim() !== '') blank = false;
    }
    if (!elementKid && (fromContent || blank)) {
      out.push(rec);
      return;
    }
    if (list) {
      for (let i = 0; i < n; i++) collect(list[i], fromContent, depth + 1, rec.kids, st);
    } else {
      for (let c = el.firstChild; c; c = c.nextSibling) collect(c, fromContent, depth + 1, rec.kids, st);
    }
    out.push(rec);
  }
  function collectKids(el, inNamed, depth, out, st) {
    const list = kidsOf(el);
    if (list) {
      for (let i = 0; i < list.length; i++) collect(list[i], inNamed, depth, out, st);
    } else {
      for (let c = el.firstChild; c; c = c.nextSibling) collect(c, inNamed, depth, out, st);
    }
  }

  const isText = (r) => r.text !== undefined;
  const copy = (r, kids) => Object.assign({}, r, { kids });
  function hasInteractive(list) {
    for (const k of list) if (!isText(k) && (k.interactive || hasInteractive(k.kids || []))) return true;
    return false;
  }
  function onlyInteractive(items) {
    const out = [];
    for (const it of items) {
      if (isText(it)) continue;
      const kids = onlyInteractive(it.kids || []);
      if (it.interactive) {
        const r = copy(it, kids);
        delete r.inline;
        out.push(r);
      } else if (it.role === 'heading') {
        out.push(copy(it, []));
      } else if ((it.name || CONTEXT_ROLES.has(it.role)) && hasInteractive(kids)) {
        out.push(copy(it, kids));
      } else {
        for (const k of kids) out.push(k);
      }
    }
    return out;
  }
  function mergeTexts(items) {
    const out = [];
    for (const it of items) {
      const last = out[out.length - 1];
      if (last && isText(last) && isText(it)) out[out.length - 1] = { text: clean(last.text + ' ' + it.text, MAX_MERGED_TEXT) };
      else out.push(it);
    }
    return out;
  }
  function shape(items, opts) {
    const compact = !!(opts && opts.compact);
    const wrappers = compact ? WRAPPERS_COMPACT : WRAPPERS;
    const out = [];
    for (const it of items) {
      if (isText(it)) {
        if (!(compact && PUNCT_ONLY.test(it.text))) out.push(it);
        continue;
      }
      const kids = shape(it.kids || [], opts);
      const bare = !it.interactive && !it.name && !(it.props && it.props.length) && !(it.attrs && it.attrs.length) &&
        !it.value;
      if (bare && wrappers.has(it.role)) {
        if (kids.length === 0) {
          if (!compact) out.push(copy(it, kids));
          continue;
        }
        if (kids.length === 1) {
          out.push(kids[0]);
          continue;
        }
      }
      if (compact) {
        if (it.role === 'separator') continue;
        if (!kids.length && !it.interactive && !it.name && !it.value && !KEEP_EMPTY.has(it.role)) continue;
        if (!it.name && kids.length === 1 && isText(kids[0])) {
          const r = copy(it, []);
          r.inline = kids[0].text;
          out.push(r);
          continue;
        }
      }
      out.push(copy(it, kids));
    }
    return mergeTexts(out);
  }
  function describe(rec, ref) {
    let s = rec.role;
    if (rec.name) s += ' ' + q(rec.name);
    for (const p of rec.props || []) s += ' [' + p + ']';
    if (ref) s += ' [ref=' + ref + ']';
    for (const a of rec.attrs || []) s += ' [' + a + ']';
    if (rec.value) s += ': ' + q(rec.value);
    return s;
  }
  function below(rec) {
    let n = 0;
    for (const k of rec.kids || []) n += 1 + below(k);
    return n;
  }
  function serialize(items, budget, depthLimit, header, refs) {
    const lines = [];
    let size = 0;
    let truncated = false;
    let notShown = 0;
    let cutInside = null;
    let refLines = 0;
    let open = null;
    const indents = [''];
    const indent = (l) => {
      while (indents.length <= l) indents.push(indents[indents.length - 1] + '  ');
      return indents[l];
    };
    function emit(line) {
      if (truncated) {
        notShown++;
        return false;
      }
      if (size + line.length + 1 > budget) {
        truncated = true;
        notShown++;
        cutInside = open;
        return false;
      }
      lines.push(line);
      size += line.length + 1;
      return true;
    }
    function visit(rec, r, level) {
      if (truncated) {
        notShown += 1 + below(rec);
        return;
      }
      const pre = indent(level) + '- ';
      if (isText(rec)) {
        emit(pre + 'text: ' + rec.text);
        return;
      }
      const ref = rec.noRef || !rec.el ? null : refs.peek(rec.el);
      const kids = rec.kids || [];
      const atLimit = kids.length > 0 && depthLimit > 0 && r >= depthLimit;
      let line = pre + describe(rec, ref);
      if (atLimit) line += ' [+' + below(rec) + ' below: depth limit]';
      else if (rec.inline) line += ': ' + rec.inline;
      else if (kids.length) line += ':';
      if (!emit(line)) {
        notShown += below(rec);
        return;
      }
      if (ref) {
        refs.issue(rec.el);
        refLines++;
      }
      if (atLimit) return;
      const saved = open;
      if (ref) open = ref;
      for (const k of kids) visit(k, r + 1, level + 1);
      open = saved;
    }
    let base = 0;
    if (header != null) {
      emit('- ' + header);
      base = 1;
    }
    for (const it of items) visit(it, 1, base);
    let tree = lines.join('\n');
    if (truncated) {
      tree += (tree ? '\n' : '') + '- [truncated at ' + budget + ' characters: ' + notShown + ' more nodes not shown' +
        (cutInside ? ', cut inside ' + cutInside : '') + '. Nodes past the cut have no refs yet: use ' +
        'interactive=true, a depth, snapshot(ref=\u2026) on a container, or raise maxChars]';
    }
    return { tree, truncated, notShown, cutInside, refs: refLines };
  }
  const REFS = { peek: peekRef, issue: refFor };
  const pageRoot = () => TOP_DOC.body || TOP_DOC.documentElement;

  function snapshot(args) {
    const maxChars = clamp(num(args.maxChars, DEFAULT_MAX_CHARS), 1000, HARD_MAX_CHARS);
    const d = Number(args.depth);
    const depth = d > 0 ? Math.min(Math.floor(d), 100) : 0;
    const root = args.ref ? resolve(args.ref) : pageRoot();
    const st = { iframes: 0, opaqueIframes: 0, cursors: new Map() };
    let items = [];
    withLabels(() => collect(root, false, 0, items, st));
    if (args.interactive) items = onlyInteractive(items);
    items = shape(items, { compact: !!args.compact });
    const header = args.ref ? null : 'document ' + q(clean(TOP_DOC.title, MAX_NAME)) + ' [url=' + clean(location.href, MAX_URL) + ']';
    const before = nextRef;
    const out = serialize(items, maxChars, depth, header, REFS);
    return {
      url: location.href, title: TOP_DOC.title, doc: DOC_ID, tree: out.tree, refs: out.refs, newRefs: nextRef - before,
      truncated: out.truncated, notShown: out.notShown, cutInside: out.cutInside, iframes: st.iframes,
      opaqueIframes: st.opaqueIframes,
    };
  }

  // ---- finding ----
  function readLocator(loc) {
    if (!loc || typeof loc !== 'object') fail('a locator is an object {role, name, text, nth, exact}');
    const role = loc.role != null && text(loc.role) !== '' ? text(loc.role).toLowerCase() : null;
    const name = loc.name != null ? text(loc.name) : null;
    const txt = loc.text != null ? text(loc.text) : null;
    if (!role && name == null && txt == null) fail('a locator needs role, name or text');
    return { role, name, text: txt, exact: !!loc.exact };
  }
  function findAll(loc) {
    const L = readLocator(loc);
    const matches = [];
    const inner = [];  // per match: whether it contains another match
    let visited = 0;
    const textOnly = L.text != null && !L.role;
    function test(el) {
      const role = effectiveRole(el);
      if (L.role) {
        if (role !== L.role) return false;
      } else if (!role && L.text == null) {
        return false;
      }
      if (L.name != null && !matchText(role ? nameOf(el, role) : nameOf(el, null), L.name, L.exact)) return false;
      if (L.text != null && !matchText(textOf(el, 0), L.text, L.exact)) return false;
      return true;
    }
    function walk(el, anc) {
      if (++visited > MAX_WALK) return false;
      if (SKIP_TAGS.has(el.localName) || isHidden(el)) return true;
      let me = anc;
      if (test(el)) {
        me = matches.length;
        matches.push(el);
        inner.push(false);
        if (anc >= 0) inner[anc] = true;
      }
      let go = true;
      forKids(el, (c) => {
        if (go && c.nodeType === 1) go = walk(c, me);
      });
      if (go && (el.localName === 'iframe' || el.localName === 'frame')) {
        const d = frameDoc(el);
        if (d) go = walk(d.body || d.documentElement, me);
      }
      return go;
    }
    withLabels(() => walk(pageRoot(), -1));
    return textOnly ? matches.filter((m, i) => !inner[i]) : matches;
  }
  function locDesc(loc) {
    const parts = [];
    if (loc.role != null && text(loc.role) !== '') parts.push('role=' + text(loc.role));
    const eq = loc.exact ? '=' : '~';
    if (loc.name != null) parts.push('name' + eq + cut(JSON.stringify(text(loc.name)), 80));
    if (loc.text != null) parts.push('text' + eq + cut(JSON.stringify(text(loc.text)), 80));
    if (loc.nth != null) parts.push('nth=' + text(loc.nth));
    return parts.join(' ');
  }
  function brief(el) {
    const role = effectiveRole(el);
    const name = role ? nameOf(el, role) : clean(textOf(el, 0), 60);
    return (role || el.localName) + (name ? ' ' + q(clean(name, 60)) : '') + ' [ref=' + refFor(el) + ']';
  }
  function locate(loc) {
    const all = findAll(loc);
    if (loc.nth != null) {
      const n = Math.floor(Number(loc.nth));
      if (!(n >= 0) || n >= all.length) {
        fail('nth=' + text(loc.nth) + ' but ' + all.length + ' element(s) match ' + locDesc(loc));
      }
      return all[n];
    }
    if (all.length === 1) return all[0];
    if (all.length === 0) {
      let m = 'no visible element matches ' + locDesc(loc);
      const role = readLocator(loc).role;
      if (role) {
        const same = findAll({ role });
        if (same.length) m += '. Visible ' + role + ' elements: ' + same.slice(0, 6).map(brief).join(', ');
      }
      fail(m);
    }
    fail(all.length + ' elements match ' + locDesc(loc) + ': ' + all.slice(0, 6).map(brief).join(', ') +
      (all.length > 6 ? ', \u2026' : '') + '. Pass nth (0-based), exact=true, or a ref');
  }
  function target(args) {
    if (args.ref) return resolve(args.ref);
    if (args.locator) return locate(args.locator);
    return fail('pass ref (from a snapshot or find) or locator {role, name}');
  }
  const hasTarget = (args) => !!(args.ref || args.locator);

  const find = (args) => withLabels(() => findNow(args));
  function findNow(args) {
    const limit = clamp(num(args.limit, 20), 1, MAX_FIND);
    const all = findAll(args);
    const matches = all.slice(0, limit).map((el) => {
      const role = effectiveRole(el);
      const v = valueOf(el);
      return {
        ref: refFor(el), role: role || null, name: role ? nameOf(el, role) : '', text: clean(textOf(el, 0), 80),
        value: v == null ? null : clean(v, 80), states: states(el, role),
      };
    });
    return { doc: DOC_ID, count: all.length, matches };
  }
  function info() {
    return {
      doc: DOC_ID, url: location.href, title: TOP_DOC.title, readyState: TOP_DOC.readyState,
      lastResourceMsAgo: Date.now() - lastResourceAt,
    };
  }

  // ---- geometry, pointing, probe, fingerprint ----
  function rectOf(el) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) {
      const rs = el.getClientRects();
      if (rs.length) return rs[0];
    }
    return r;
  }
  const winOf = (el) => el.ownerDocument.defaultView || W;
  const inView = (r, win) => r.top >= 0 && r.left >= 0 && r.bottom <= win.innerHeight && r.right <= win.innerWidth;
  const INSTANT = { block: 'center', inline: 'center', behavior: 'instant' };
  function bringIntoView(el) {
    const win = winOf(el);
    let r = rectOf(el);
    if (!inView(r, win)) {
      el.scrollIntoView(INSTANT);
      r = rectOf(el);
    }
    try {
      const fe = win.frameElement;
      if (fe && win !== W.top && !inView(fe.getBoundingClientRect(), win.parent)) {
        fe.scrollIntoView(INSTANT);
        r = rectOf(el);
      }
    } catch (e) { /* cross-origin parent */ }
    return r;
  }
  function frameOffset(doc) {
    let x = 0;
    let y = 0;
    let win = doc.defaultView;
    try {
      while (win && win !== W.top && win.frameElement) {
        const fe = win.frameElement;
        const r = fe.getBoundingClientRect();
        x += r.left + fe.clientLeft;
        y += r.top + fe.clientTop;
        win = win.parent;
      }
    } catch (e) { /* cross-origin ancestor */ }
    return { x, y };
  }
  function deepHit(doc, x, y) {
    let el = doc.elementFromPoint(x, y);
    for (let i = 0; i < 20 && el && el.shadowRoot; i++) {
      const inner = el.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === el) break;
      el = inner;
    }
    return el;
  }
  function lands(hit, el) {
    if (!hit) return false;
    if (hit === el || el.contains(hit)) return true;
    if (el.shadowRoot && el.shadowRoot.contains(hit)) return true;
    return hit.localName === 'label' && hit.control === el;
  }
  const POINTS = [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75], [0.5, 0.15], [0.5, 0.85]];
  function point(args) {
    const el = target(args);
    if (el.disabled === true) fail('the element is disabled');
    const r = bringIntoView(el);
    if (r.width === 0 && r.height === 0) fail('the element has no box on screen (not rendered)');
    const win = winOf(el);
    const doc = el.ownerDocument;
    let chosen = null;
    let firstHit;
    let first = null;
    for (const [fx, fy] of POINTS) {
      const x = clamp(r.left + r.width * fx, 0, win.innerWidth - 1);
      const y = clamp(r.top + r.height * fy, 0, win.innerHeight - 1);
      let hit = null;
      try {
        hit = deepHit(doc, x, y);
      } catch (e) {
        hit = null;
      }
      if (!first) {
        first = { x, y };
        firstHit = hit;
      }
      if (lands(hit, el)) {
        chosen = { x, y };
        break;
      }
    }
    let obscuredBy = null;
    if (!chosen) {
      chosen = first;
      if (!firstHit) {
        obscuredBy = { role: null, name: '', tag: '(nothing: off-screen)', ref: null };
      } else {
        let o = firstHit;
        const body = firstHit.ownerDocument.body;
        for (let c = firstHit; c && c !== body; c = c.parentElement) {
          if (effectiveRole(c)) {
            o = c;
            break;
          }
        }
        const role = effectiveRole(o);
        obscuredBy = {
          role: role || null, name: role ? nameOf(o, role) : clean(textOf(o, 0), 60), tag: o.localName, ref: refFor(o),
        };
      }
    }
    const off = frameOffset(doc);
    armProbe(el);
    return {
      x: chosen.x + off.x, y: chosen.y + off.y, ref: refFor(el), doc: DOC_ID, url: location.href,
      fingerprint: fingerprint(el), obscuredBy, viewport: { w: W.innerWidth, h: W.innerHeight },
    };
  }

  const PROBED = ['pointerdown', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup', 'beforeinput', 'input'];
  let probeState = null;
  const probedWins = new WeakSet();
  function listenProbe(win) {
    if (probedWins.has(win)) return;
    probedWins.add(win);
    for (const t of PROBED) {
      win.addEventListener(t, (ev) => {
        const p = probeState;
        if (!p || p.events.length >= 64) return;
        let onTarget = false;
        try {
          onTarget = !!p.el && ev.composedPath().includes(p.el);
        } catch (e) { /* no path */ }
        p.events.push({ type: ev.type, trusted: ev.isTrusted, onTarget });
      }, true);
    }
  }
  function armProbe(el) {
    probeState = { el: el || null, events: [], at: Date.now() };
    if (el) {
      try {
        const win = winOf(el);
        if (win !== W) listenProbe(win);
      } catch (e) { /* cross-origin */ }
    }
  }
  function probe() {
    const p = probeState;
    const ev = p ? p.events : [];
    const any = (f) => ev.some(f);
    return {
      doc: DOC_ID, armed: !!p,
      trustedMouseDown: any((e) => e.trusted && (e.type === 'mousedown' || e.type === 'pointerdown')),
      trustedClick: any((e) => e.trusted && e.type === 'click'),
      clickOnTarget: any((e) => e.trusted && e.type === 'click' && e.onTarget),
      trustedKeyDown: any((e) => e.trusted && e.type === 'keydown'),
      trustedInput: any((e) => e.trusted && (e.type === 'input' || e.type === 'beforeinput')),
      untrusted: ev.filter((e) => !e.trusted).length,
    };
  }

  const TEST_ATTRS = ['data-testid', 'data-test-id', 'data-test', 'data-qa', 'data-cy'];
  function stableToken(s) {
    s = text(s);
    if (s === '' || s.length > 64) return false;
    if (/[0-9]{4}/.test(s)) return false;
    if (/[0-9a-f]{8}/i.test(s) && /[0-9]/.test(s)) return false;
    if (/^:r[a-z0-9]+:$/i.test(s)) return false;
    if (/^(?:ember|react|vue|ng|mui|radix|headlessui).*[0-9]/i.test(s)) return false;
    if (s.includes(':')) return false;
    return true;
  }
  function testIdOf(el) {
    for (const a of TEST_ATTRS) {
      const v = el.getAttribute(a);
      if (v) return { attribute: a, value: v };
    }
    return null;
  }
  const attrValue = (v) => '"' + v.replace(/["\\]/g, (c) => '\\' + c) + '"';
  function cssEscape(s) {
    if (typeof CSS !== 'undefined' && typeof CSS.escape === 'function') return CSS.escape(s);
    return s.replace(/[^A-Za-z0-9_-]/g, (c) => '\\' + c);
  }
  function unique(doc, sel) {
    try {
      return doc.querySelectorAll(sel).length === 1;
    } catch (e) {
      return false;
    }
  }
  function cssPath(el) {
    const doc = el.ownerDocument;
    const segs = [];
    for (let e = el, n = 0; e && n < 10; n++) {
      const id = e.getAttribute('id');
      if (id && stableToken(id) && unique(doc, '#' + cssEscape(id))) {
        segs.unshift('#' + cssEscape(id));
        break;
      }
      const t = testIdOf(e);
      if (t) {
        const sel = '[' + t.attribute + '=' + attrValue(t.value) + ']';
        if (unique(doc, sel)) {
          segs.unshift(sel);
          break;
        }
      }
      const tag = e.localName;
      let seg = tag;
      const nm = e.getAttribute('name');
      if (['input', 'select', 'textarea', 'button', 'form'].includes(tag) && nm && nm.length < 60) {
        seg += '[name=' + attrValue(nm) + ']';
      } else if (e.parentElement) {
        let same = 0;
        let pos = 0;
        for (let c = e.parentElement.firstElementChild; c; c = c.nextElementSibling) {
          if (c.localName === tag) {
            same++;
            if (c === e) pos = same;
          }
        }
        if (same > 1) seg += ':nth-of-type(' + pos + ')';
      }
      segs.unshift(seg);
      const p = e.parentElement;
      if (!p || p === doc.documentElement) break;
      e = p;
    }
    return segs.join(' > ');
  }
  function fingerprint(el) {
    const role = effectiveRole(el);
    const name = role ? nameOf(el, role) : '';
    const t = clean(textOf(el, 0), 200);
    let nth = 0;
    let count = 1;
    if (role) {
      try {
        const all = findAll({ role, name, exact: true });
        count = all.length;
        nth = Math.max(0, all.indexOf(el));
      } catch (e) {
        nth = 0;
        count = 1;
      }
    }
    let frame = null;
    try {
      const fe = winOf(el).frameElement;
      if (fe) frame = cssPath(fe);
    } catch (e) {
      frame = null;
    }
    const id = el.getAttribute('id');
    const tid = testIdOf(el);
    return {
      role: role || null, name, tag: el.localName, textHash: fnv1a(t), text: clean(t, 40),
      id: id && stableToken(id) ? id : null, testId: tid ? cut(tid.value, 80) : null, css: cssPath(el), nth, count,
      frame,
    };
  }

  // ---- actions ----
  const MouseCtor = (win, type) => (type.startsWith('pointer') && win.PointerEvent ? win.PointerEvent : win.MouseEvent);
  function mouse(el, type, x, y, detail) {
    const win = winOf(el);
    const init = {
      bubbles: true, cancelable: true, composed: true, view: win, clientX: x, clientY: y, button: 0,
      buttons: type.endsWith('down') ? 1 : 0, pointerId: 1, pointerType: 'mouse', isPrimary: true,
    };
    if (detail != null) init.detail = detail;
    const C = MouseCtor(win, type);
    return el.dispatchEvent(new C(type, init));
  }
  const focusable = (el) => typeof el.focus === 'function';
  function focusQuietly(el) {
    if (focusable(el)) el.focus({ preventScroll: true });
  }
  function click(args) {
    const el = target(args);
    if (el.disabled === true) fail('the element is disabled');
    const r = bringIntoView(el);
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const n = clamp(Math.floor(num(args.clickCount, 1)), 1, 3);
    for (let i = 1; i <= n; i++) {
      mouse(el, 'pointerover', x, y);
      mouse(el, 'mouseover', x, y);
      mouse(el, 'pointerdown', x, y, i);
      mouse(el, 'mousedown', x, y, i);
      focusQuietly(el);
      mouse(el, 'pointerup', x, y, i);
      mouse(el, 'mouseup', x, y, i);
      mouse(el, 'click', x, y, i);
      if (i === 2) mouse(el, 'dblclick', x, y, 2);
    }
    return { clicked: true, ref: refFor(el), doc: DOC_ID, fingerprint: fingerprint(el) };
  }
  const isTextArea = (el) => el.localName === 'textarea';
  function checkTypable(el, allowPassword) {
    if (isPassword(el) && !allowPassword) {
      fail('typing into a password field is off. The user can enable it in Orvane \u2192 Settings \u2192 Developer \u2192 ' +
        '"Type into password fields"');
    }
    if (el.disabled === true || el.readOnly === true) fail('the element is disabled or read-only');
    if (!isInput(el) && !isTextArea(el) && !el.isContentEditable) fail('the element is not a text field (' + el.localName + ')');
  }
  function setNativeValue(el, v) {
    const win = winOf(el);
    const proto = isTextArea(el) ? win.HTMLTextAreaElement.prototype : win.HTMLInputElement.prototype;
    const d = Object.getOwnPropertyDescriptor(proto, 'value');
    if (d && d.set) d.set.call(el, v);
    else el.value = v;
  }
  function inputEvent(el, type, data) {
    const win = winOf(el);
    const C = win.InputEvent || win.Event;
    return el.dispatchEvent(new C(type, {
      bubbles: true, cancelable: type === 'beforeinput', composed: true, inputType: 'insertText', data,
    }));
  }
  function type(args) {
    const el = target(args);
    const t = text(args.text);
    checkTypable(el, args.allowPassword);
    bringIntoView(el);
    focusQuietly(el);
    if (isInput(el) || isTextArea(el)) {
      const v = args.append ? el.value + t : t;
      inputEvent(el, 'beforeinput', t);
      setNativeValue(el, v);
      inputEvent(el, 'input', t);
      el.dispatchEvent(new (winOf(el).Event)('change', { bubbles: true }));
    } else {
      const doc = el.ownerDocument;
      if (!args.append) doc.execCommand('selectAll');
      doc.execCommand('insertText', false, t);
    }
    let submitted = null;
    if (args.submit) {
      const form = el.form || el.closest('form');
      if (form && typeof form.requestSubmit === 'function') {
        form.requestSubmit();
        submitted = 'form';
      } else {
        key(el, 'Enter');
        submitted = 'enter';
      }
    }
    return { typed: t.length, submitted, ref: refFor(el), doc: DOC_ID, fingerprint: fingerprint(el) };
  }
  function rawValue(el) {
    if (isInput(el) || isTextArea(el)) return el.value;
    const t = text(el.innerText);
    return t.endsWith('\n') ? t.slice(0, -1) : t;
  }
  let pendingField = null;
  function focusField(args) {
    const el = target(args);
    let t = text(args.text);
    checkTypable(el, args.allowPassword);
    bringIntoView(el);
    focusQuietly(el);
    const multiline = isTextArea(el) || (!isInput(el) && el.isContentEditable);
    const before = rawValue(el);
    if (isInput(el) || isTextArea(el)) {
      try {
        if (args.append) {
          const n = el.value.length;
          el.setSelectionRange(n, n);
        } else {
          el.setSelectionRange(0, el.value.length);
        }
      } catch (e) {
        if (!args.append) el.select();
      }
    } else {
      try {
        const doc = el.ownerDocument;
        const range = doc.createRange();
        range.selectNodeContents(el);
        if (args.append) range.collapse(false);
        const sel = doc.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
      } catch (e) { /* no selection */ }
    }
    if (!multiline) t = t.replace(/[\r\n]+/g, '');
    pendingField = { el, before, expected: args.append ? before + t : t };
    armProbe(el);
    return {
      ref: refFor(el), doc: DOC_ID, url: location.href, multiline, focused: el.ownerDocument.activeElement === el,
      sensitive: isSensitive(el), fingerprint: fingerprint(el),
    };
  }
  function checkField() {
    const p = pendingField;
    if (!p || !p.el.isConnected) return { doc: DOC_ID, known: false };
    const now = rawValue(p.el);
    return {
      doc: DOC_ID, known: true, matches: now === p.expected, changed: now !== p.before, length: now.length,
      expectedLength: p.expected.length,
    };
  }
  function select(args) {
    const el = target(args);
    if (el.localName !== 'select') fail('the element is not a <select> (' + el.localName + ')');
    const wanted = (Array.isArray(args.values) ? args.values : [args.values]).map(text);
    const hits = [];
    for (const o of el.options) {
      const hit = wanted.includes(o.value) || wanted.includes(clean(o.label || o.text, 1000));
      if (el.multiple) {
        o.selected = hit;
      } else if (hit && !hits.length) {
        el.value = o.value;
      }
      if (hit) hits.push(o.value);
    }
    if (!hits.length) fail('no option matches ' + cut(JSON.stringify(wanted), 200));
    const E = winOf(el).Event;
    el.dispatchEvent(new E('input', { bubbles: true }));
    el.dispatchEvent(new E('change', { bubbles: true }));
    return {
      selected: el.multiple ? hits : el.value, ref: refFor(el), doc: DOC_ID, url: location.href,
      fingerprint: fingerprint(el),
    };
  }
  const KEY_RE = /^(?:(?:Shift|Control|Ctrl|Alt|Option|Meta|Cmd)\+){0,3}(?:[A-Za-z0-9]{1,12}|[^\r\n\u2028\u2029])$/u;
  function splitCombo(combo) {
    if (combo.length > 1 && combo.endsWith('++')) return { mods: combo.slice(0, -2).split('+'), k: '+' };
    if (combo === '+') return { mods: [], k: '+' };
    const parts = combo.split('+');
    return { k: parts.pop(), mods: parts };
  }
  function tabbables() {
    const sel = 'a[href],button,input,select,textarea,[tabindex],[contenteditable]';
    return Array.from(TOP_DOC.querySelectorAll(sel)).filter((e) => !e.disabled && e.tabIndex >= 0 && !isHidden(e));
  }
  function key(el, combo) {
    const { mods, k } = splitCombo(combo);
    const m = { shiftKey: false, ctrlKey: false, altKey: false, metaKey: false };
    for (const p of mods.map((x) => x.toLowerCase())) {
      if (p === 'shift') m.shiftKey = true;
      else if (p === 'control' || p === 'ctrl') m.ctrlKey = true;
      else if (p === 'alt' || p === 'option') m.altKey = true;
      else if (p === 'meta' || p === 'cmd') m.metaKey = true;
    }
    const one = [...k].length === 1;
    const win = winOf(el);
    const init = Object.assign({ key: k, code: one ? 'Key' + k.toUpperCase() : k, bubbles: true, cancelable: true,
      composed: true }, m);
    const down = el.dispatchEvent(new win.KeyboardEvent('keydown', init));
    if (down && one) el.dispatchEvent(new win.KeyboardEvent('keypress', init));
    let effect = null;
    if (down) {
      if (k === 'Enter' && isInput(el) && el.form && typeof el.form.requestSubmit === 'function') {
        el.form.requestSubmit();
        effect = 'submitted';
      } else if (k === 'Tab') {
        const list = tabbables();
        if (list.length) {
          const at = list.indexOf(TOP_DOC.activeElement);
          let next;
          if (at < 0) next = m.shiftKey ? list.length - 1 : 0;
          else next = (at + (m.shiftKey ? -1 : 1) + list.length) % list.length;
          list[next].focus();
          effect = 'focus-moved';
        }
      } else if (k === 'Escape' && TOP_DOC.activeElement) {
        effect = 'escape';
      }
    }
    el.dispatchEvent(new win.KeyboardEvent('keyup', init));
    return effect;
  }
  function pressKey(args) {
    const combo = text(args.key);
    if (!KEY_RE.test(combo)) fail('unsupported key: use names like Enter, Tab, Escape, ArrowDown, a, Shift+Tab');
    const given = hasTarget(args);
    const el = given ? target(args) : TOP_DOC.activeElement || TOP_DOC.body;
    const effect = key(el, combo);
    return { pressed: combo, effect, doc: DOC_ID, fingerprint: given ? fingerprint(el) : null };
  }
  function focusTarget(args) {
    let el = null;
    if (hasTarget(args)) {
      el = target(args);
      bringIntoView(el);
      focusQuietly(el);
    }
    armProbe(el || TOP_DOC.activeElement || null);
    return {
      doc: DOC_ID, url: location.href, ref: el ? refFor(el) : null, fingerprint: el ? fingerprint(el) : null,
      focused: el ? el.ownerDocument.activeElement === el : !!TOP_DOC.activeElement,
    };
  }
  function scroll(args) {
    let el = null;
    const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);
    if (hasTarget(args)) {
      el = target(args);
      if (args.dx || args.dy) el.scrollBy({ left: n(args.dx), top: n(args.dy), behavior: 'instant' });
      else el.scrollIntoView({ block: 'center', behavior: 'instant' });
    } else {
      const se = TOP_DOC.scrollingElement || TOP_DOC.documentElement;
      if (args.to === 'top') se.scrollTo({ top: 0, behavior: 'instant' });
      else if (args.to === 'bottom') se.scrollTo({ top: se.scrollHeight, behavior: 'instant' });
      else W.scrollBy({ left: n(args.dx), top: n(args.dy) || W.innerHeight * 0.8, behavior: 'instant' });
    }
    const se = TOP_DOC.scrollingElement || TOP_DOC.documentElement;
    return {
      scrollX: W.scrollX, scrollY: W.scrollY, scrollHeight: se.scrollHeight, viewportHeight: W.innerHeight, doc: DOC_ID,
      fingerprint: el ? fingerprint(el) : null,
    };
  }

  // ---- waits, checks, reading, marks ----
  async function poll(timeoutMs, test) {
    const deadline = Date.now() + clamp(Number(timeoutMs) || 0, 0, 30000);
    for (;;) {
      const r = withLabels(test);
      if (r.pass || Date.now() >= deadline) return r;
      await sleep(100);
    }
  }
  const bodyOf = () => TOP_DOC.body || TOP_DOC.documentElement;
  async function waitFor(args) {
    const timeout = clamp(num(args.timeoutMs, 5000), 50, 30000);
    const want = args.text != null ? text(args.text).toLowerCase() : null;
    const ref = args.ref != null ? text(args.ref) : null;
    const gone = !!args.gone;
    const test = () => {
      if (want != null) return text(bodyOf().innerText).toLowerCase().includes(want) !== gone;
      if (ref != null) {
        let there = false;
        try {
          there = !isHidden(resolve(ref));
        } catch (e) {
          there = false;
        }
        return there !== gone;
      }
      return true;
    };
    const start = Date.now();
    while (Date.now() - start < timeout) {
      if (test()) return { met: true, waitedMs: Date.now() - start };
      await sleep(100);
    }
    return { met: test(), waitedMs: timeout };
  }
  function innermostWith(wantLower) {
    const body = bodyOf();
    const walker = TOP_DOC.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(), i = 0; n && i < MAX_WALK; n = walker.nextNode(), i++) {
      if (!clean(n.data, 100000).toLowerCase().includes(wantLower)) continue;
      const p = n.parentElement;
      if (!p || !isVisible(p)) continue;
      for (let c = p; c && c !== body; c = c.parentElement) if (effectiveRole(c)) return c;
      return p;
    }
    return null;
  }
  // In exact mode the text counts as present only as the whole text of one element, hidden ones included.
  function wholeTextSomewhere(body, want) {
    const head = cut(want, 50);
    const walker = TOP_DOC.createTreeWalker(body, NodeFilter.SHOW_ELEMENT);
    for (let el = walker.nextNode(), i = 0; el && i < MAX_WALK; el = walker.nextNode(), i++) {
      const t = text(el.textContent);
      if (t.includes(head) && clean(t, 100000) === want) return true;
    }
    return false;
  }
  function verifyText(args) {
    const want = clean(args.text, 2000);
    if (!want) fail('`text` must not be empty');
    const lower = want.toLowerCase();
    const exact = !!args.exact;
    const test = () => {
      const body = bodyOf();
      if (exact) {
        const head = cut(want, 50);
        let i = 0;
        for (let el = body.firstElementChild, stack = []; el;) {
          if (++i > MAX_WALK) break;
          if (!SKIP_TAGS.has(el.localName) && text(el.textContent).includes(head) &&
            clean(el.innerText, 100000) === want && isVisible(el)) {
            return { pass: true, evidence: 'an element shows exactly this text: ' + brief(el) };
          }
          if (el.firstElementChild) {
            stack.push(el);
            el = el.firstElementChild;
            continue;
          }
          while (el && !el.nextElementSibling) el = stack.pop();
          el = el ? el.nextElementSibling : null;
        }
      } else if (clean(body.innerText, Infinity).toLowerCase().includes(lower)) {
        const at = innermostWith(lower);
        return { pass: true, evidence: 'visible' + (at ? ' in ' + brief(at) : ' in the page text') };
      }
      if (exact ? wholeTextSomewhere(body, want) : clean(body.textContent, Infinity).toLowerCase().includes(lower)) {
        return { pass: false, evidence: 'the text is in the DOM but not visible (hidden, collapsed or off-layout)' };
      }
      return { pass: false, evidence: 'the text is not on the page' + (exact ? ' as the whole text of one element' : '') };
    };
    return poll(args.timeoutMs, test);
  }
  const VERIFY_STATES = ['visible', 'hidden', 'enabled', 'disabled', 'checked', 'unchecked', 'focused'];
  function verifyElement(args) {
    const state = args.state != null ? text(args.state) : 'visible';
    if (!VERIFY_STATES.includes(state)) fail('state must be one of ' + VERIFY_STATES.join(', '));
    const loc = { role: args.role, name: args.name, text: args.text, exact: args.exact, nth: args.nth };
    if (!args.ref) readLocator(loc);
    const test = () => {
      let found = [];
      let why = null;
      if (args.ref) {
        try {
          found = [resolve(text(args.ref))];
        } catch (e) {
          why = e.message;
        }
      } else {
        found = findAll(loc);
        if (loc.nth != null) {
          const n = Math.floor(Number(loc.nth));
          found = n >= 0 && n < found.length ? [found[n]] : [];
        }
        if (!found.length) why = 'no visible element matches ' + locDesc(loc);
      }
      const vis = found.filter(isVisible);
      if (state === 'hidden') {
        if (vis.length) return { pass: false, evidence: 'visible: ' + brief(vis[0]) };
        return { pass: true, evidence: why || 'present but not visible' };
      }
      if (!vis.length) return { pass: false, evidence: why || 'present but not visible: ' + brief(found[0]) };
      const el = vis[0];
      let disabled = el.disabled === true || el.getAttribute('aria-disabled') === 'true';
      try {
        disabled = disabled || el.matches(':disabled');
      } catch (e) { /* not a form element */ }
      const checked = isInput(el) && (el.type === 'checkbox' || el.type === 'radio') ? el.checked
        : el.getAttribute('aria-checked') === 'true';
      const focused = el.ownerDocument.activeElement === el;
      const pass = state === 'visible' || (state === 'enabled' && !disabled) || (state === 'disabled' && disabled) ||
        (state === 'checked' && checked) || (state === 'unchecked' && !checked) || (state === 'focused' && focused);
      const facts = [disabled ? 'disabled' : 'enabled'];
      if (checked) facts.push('checked');
      if (focused) facts.push('focused');
      let evidence = brief(el) + ': visible, ' + facts.join(', ');
      if (vis.length > 1) evidence += ' (' + vis.length + ' matches; checked the first)';
      return { pass, evidence };
    };
    return poll(args.timeoutMs, test);
  }
  async function verifyValue(args) {
    const want = text(args.value);
    const exact = args.exact !== false;
    const same = (actual, w) => (exact ? actual === w : actual.toLowerCase().includes(w.toLowerCase()));
    let refused = false;
    const r = await poll(args.timeoutMs, () => {
      let el;
      try {
        el = target(args);
      } catch (e) {
        return { pass: false, evidence: e.message };
      }
      if (isSensitive(el)) {
        refused = true;
        return { pass: true };
      }
      let actual;
      const tag = el.localName;
      if (isInput(el) && (el.type === 'checkbox' || el.type === 'radio')) actual = el.checked ? 'on' : 'off';
      else if (isInput(el) || tag === 'textarea') actual = el.value;
      else if (tag === 'select') actual = Array.from(el.selectedOptions, (o) => o.value).join(', ');
      else if (el.isContentEditable) actual = rawValue(el);
      else actual = el.getAttribute('aria-valuetext') || el.getAttribute('aria-valuenow') || clean(textOf(el, 0), 1000);
      let pass = same(actual, want);
      if (!pass && tag === 'select') {
        const labels = Array.from(el.selectedOptions, (o) => clean(o.label || o.text, 200)).join(', ');
        if (same(labels, want)) {
          pass = true;
          actual = labels;
        }
      }
      return { pass, evidence: brief(el) + ' has ' + JSON.stringify(clean(actual, 200)) };
    });
    if (refused) fail('the value of a password or sensitive field is never read');
    return r;
  }
  function readable(args) {
    const maxText = clamp(num(args.maxText, 8000), 500, 50000);
    const maxLinks = clamp(num(args.maxLinks, 150), 0, 500);
    const body = bodyOf();
    let main = TOP_DOC.querySelector('main,[role="main"],article');
    if (!main || clean(main.innerText, Infinity).length < 200) {
      const score = new Map();
      for (const b of body.querySelectorAll('p,pre,blockquote,li')) {
        let len = clean(b.textContent, Infinity).length;
        if (len < 40) continue;
        for (const a of b.querySelectorAll('a')) len -= clean(a.textContent, Infinity).length;
        len = Math.max(0, len);
        let p = b.parentElement;
        for (const w of [1, 0.5, 0.25]) {
          if (!p) break;
          score.set(p, (score.get(p) || 0) + len * w);
          p = p.parentElement;
        }
      }
      let best = null;
      let top = -1;
      for (const [el, s] of score) {
        if (s > top) {
          top = s;
          best = el;
        }
      }
      main = best && clean(best.innerText, Infinity).length >= 200 ? best : body;
    }
    let t = text(main.innerText).replace(/[ \t]+/g, ' ').replace(/\n{3,}/g, '\n\n').trim();
    let truncated = false;
    if (t.length > maxText) {
      t = cut(t, maxText - 1) + '\u2026';
      truncated = true;
    }
    const headings = [];
    for (const h of body.querySelectorAll('h1,h2,h3,h4,h5,h6,[role="heading"]')) {
      if (headings.length >= 60) break;
      if (!isVisible(h)) continue;
      const a = Number(h.getAttribute('aria-level'));
      const m = /^h([1-6])$/.exec(h.localName);
      const level = a ? a : m ? Number(m[1]) : 2;
      const ht = clean(h.innerText || h.textContent, 160);
      if (ht) headings.push({ level, text: ht });
    }
    const links = [];
    const seen = new Set();
    let linksTotal = 0;
    for (const a of TOP_DOC.links) {
      let u;
      try {
        u = new URL(a.getAttribute('href'), location.href);
      } catch (e) {
        continue;
      }
      if (u.protocol !== 'http:' && u.protocol !== 'https:') continue;
      const lt = clean(a.innerText || a.getAttribute('aria-label') || a.getAttribute('title'), 120);
      if (!lt) continue;
      const k = lt + '\n' + u.href;
      if (seen.has(k)) continue;
      seen.add(k);
      linksTotal++;
      if (links.length < maxLinks && isVisible(a)) links.push({ text: lt, href: clean(u.href, MAX_URL) });
    }
    return { url: location.href, title: TOP_DOC.title, text: t, truncated, headings, links, linksTotal };
  }
  const SECRET_NAME = /token|csrf|xsrf|secret|key|nonce|auth|session|pass/i;
  function html() {
    const copyRoot = TOP_DOC.documentElement.cloneNode(true);
    for (const i of copyRoot.querySelectorAll('input')) {
      const t = (i.getAttribute('type') || '').toLowerCase();
      const secret = t === 'password' ||
        (t === 'hidden' && SECRET_NAME.test((i.getAttribute('name') || '') + ' ' + (i.getAttribute('id') || ''))) ||
        SENSITIVE_AUTOCOMPLETE.test(i.getAttribute('autocomplete') || '');
      if (secret) i.removeAttribute('value');
    }
    for (const m of copyRoot.querySelectorAll('meta')) {
      if (SECRET_NAME.test(m.getAttribute('name') || '')) m.removeAttribute('content');
    }
    let out = '<!doctype html>' + copyRoot.outerHTML;
    let truncated = false;
    if (out.length > MAX_HTML) {
      out = cut(out, MAX_HTML);
      truncated = true;
    }
    return { url: location.href, title: TOP_DOC.title, html: out, truncated };
  }
  async function evaluate(args) {
    let v = (0, eval)(text(args.expression));
    if (v && typeof v.then === 'function') v = await v;
    let j;
    try {
      j = JSON.stringify(v === undefined ? null : v);
    } catch (e) {
      j = JSON.stringify(String(v));
    }
    if (j === undefined) j = 'null';
    if (j.length > 100000) j = JSON.stringify(cut(j, 100000) + '\u2026 [truncated]');
    return { result: JSON.parse(j) };
  }

  const MARK_CSS = ':host{all:initial}' +
    '.box{position:fixed;border:3px solid #ff3b6b;border-radius:6px;box-shadow:0 0 0 4px rgba(255,59,107,.25);' +
    'transition:opacity .3s}' +
    '.dot{position:fixed;width:18px;height:18px;margin:-9px 0 0 -9px;border-radius:50%;background:#ff3b6b;' +
    'box-shadow:0 0 0 3px #fff}' +
    '.ring{position:fixed;width:18px;height:18px;margin:-9px 0 0 -9px;border-radius:50%;border:3px solid #ff3b6b;' +
    'box-sizing:border-box;animation:orvane-ripple 1s ease-out infinite}' +
    '@keyframes orvane-ripple{from{transform:scale(1);opacity:1}to{transform:scale(4);opacity:0}}' +
    '.caption{position:fixed;max-width:60vw;padding:6px 10px;border-radius:8px;background:rgba(20,20,28,.92);' +
    'color:#fff;font:600 13px/1.3 system-ui,sans-serif;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;' +
    'box-shadow:0 4px 14px rgba(0,0,0,.35)}' +
    '.caption::after{content:attr(data-caption)}';
  const marker = { host: null, root: null, timer: 0 };
  function markPart(cls, style) {
    const d = TOP_DOC.createElement('div');
    d.className = cls;
    Object.assign(d.style, style);
    marker.root.appendChild(d);
    return d;
  }
  function markAction(args) {
    let el = null;
    let sensitive = false;
    let rect = null;
    if (hasTarget(args)) {
      try {
        el = target(args);
      } catch (e) {
        el = null;
      }
    }
    if (el) {
      sensitive = isSensitive(el);
      if (el.ownerDocument === TOP_DOC) {
        bringIntoView(el);
        const r = el.getBoundingClientRect();
        if (r.width > 0 || r.height > 0) rect = r;
      }
    }
    if (!marker.host || !marker.host.isConnected) {
      const host = TOP_DOC.createElement('orvane-test-marker');
      host.setAttribute('aria-hidden', 'true');
      host.setAttribute('style', 'position:fixed!important;inset:0!important;pointer-events:none!important;' +
        'z-index:2147483647!important;display:block!important;');
      marker.root = host.attachShadow({ mode: 'closed' });
      (TOP_DOC.body || TOP_DOC.documentElement).appendChild(host);
      marker.host = host;
    }
    marker.root.replaceChildren();
    const style = TOP_DOC.createElement('style');
    style.textContent = MARK_CSS;
    marker.root.appendChild(style);
    const vw = W.innerWidth;
    const vh = W.innerHeight;
    let x = null;
    let y = null;
    if (rect) {
      x = Math.round(rect.left + rect.width / 2);
      y = Math.round(rect.top + rect.height / 2);
      markPart('box', { left: rect.left - 4 + 'px', top: rect.top - 4 + 'px', width: rect.width + 8 + 'px',
        height: rect.height + 8 + 'px' });
      if (args.pointer !== false) {
        markPart('ring', { left: x + 'px', top: y + 'px' });
        markPart('dot', { left: x + 'px', top: y + 'px' });
      }
    }
    const typed = sensitive ? '\u2022'.repeat(6) : cut(text(args.typed), 60);
    const caption = cut(text(args.caption).replace('{text}', () => typed), 160);
    if (caption) {
      let top = 12;
      let left = 12;
      if (rect) {
        top = rect.bottom + 44 < vh ? rect.bottom + 12 : Math.max(8, rect.top - 40);
        left = Math.max(8, Math.min(rect.left, vw - 320));
      }
      markPart('caption', { left: left + 'px', top: top + 'px' }).setAttribute('data-caption', caption);
    }
    clearTimeout(marker.timer);
    marker.timer = setTimeout(clearMarks, clamp(num(args.holdMs, 2500), 300, 15000));
    return {
      found: !!rect, sensitive, x, y, vw, vh,
      box: rect ? { x: Math.round(rect.left), y: Math.round(rect.top), w: Math.round(rect.width),
        h: Math.round(rect.height) } : null,
    };
  }
  function clearMarks() {
    clearTimeout(marker.timer);
    marker.timer = 0;
    if (marker.host) marker.host.remove();
    marker.host = null;
    marker.root = null;
    return { cleared: true };
  }

  // ---- resource timing and performance ----
  let PERF_TYPES = [];
  try {
    PERF_TYPES = Array.from(PerformanceObserver.supportedEntryTypes || []).slice(0, 40).map(String);
  } catch (e) {
    PERF_TYPES = [];
  }
  const supports = (t) => PERF_TYPES.includes(t);
  let resources = [];
  let dropped = 0;
  let lastResourceAt = LOADED_AT;
  const summary = new Map();
  let navRecorded = false;
  const perf = {
    phase: 'loading', fp: null, fcp: null, lcp: null, lcpEl: null, lcpStopped: false,
    cls: { cls: 0, sum: 0, first: 0, last: 0 }, inp: { longest: [], seen: new Set(), count: 0 },
    longTasks: { count: 0, total: 0, max: 0, blocking: 0 }, lastJson: null,
  };
  const phase = (b, a, timed) => (timed && a > 0 && b >= a ? b - a : 0);
  function isTimed(e) {
    return e.requestStart > 0 || e.responseStart > e.startTime;
  }
  function resourceRecord(e, isDoc) {
    const timed = isTimed(e);
    const status = typeof e.responseStatus === 'number' ? e.responseStatus : 0;
    return {
      url: text(e.name), initiatorType: isDoc ? 'navigation' : text(e.initiatorType),
      startTime: e.startTime, duration: isDoc ? Math.max(0, e.responseEnd - e.startTime) : e.duration,
      dns: phase(e.domainLookupEnd, e.domainLookupStart, timed), connect: phase(e.connectEnd, e.connectStart, timed),
      tls: timed && e.secureConnectionStart > 0 ? Math.max(0, e.connectEnd - e.secureConnectionStart) : 0,
      ttfb: phase(e.responseStart, e.requestStart, timed), download: phase(e.responseEnd, e.responseStart, timed),
      queue: phase(e.domainLookupStart, e.fetchStart, timed) +
        phase(e.requestStart, e.connectEnd || e.domainLookupEnd, timed),
      transferSize: e.transferSize || 0, encodedBodySize: e.encodedBodySize || 0, decodedBodySize: e.decodedBodySize || 0,
      nextHopProtocol: text(e.nextHopProtocol), responseStatus: status, detailedTiming: timed,
      ts: Math.round(performance.timeOrigin + e.startTime),
    };
  }
  function recordResource(e, isDoc) {
    try {
      lastResourceAt = Date.now();
      if (resources.length >= MAX_RESOURCES) {
        resources.shift();
        dropped++;
      }
      if (!isDoc) {
        let k = cut(text(e.initiatorType), 32) || 'other';
        if (!summary.has(k) && summary.size >= 30) k = 'other';
        const s = summary.get(k) || { count: 0, transfer: 0, decoded: 0, restricted: 0 };
        s.count++;
        s.transfer += e.transferSize || 0;
        s.decoded += e.decodedBodySize || 0;
        if (!isTimed(e) && !(e.transferSize > 0) && !(e.decodedBodySize > 0)) s.restricted++;
        summary.set(k, s);
      }
      resources.push(resourceRecord(e, isDoc));
    } catch (err) { /* one entry */ }
  }
  function recordDocument() {
    try {
      if (navRecorded) return;
      const n = performance.getEntriesByType('navigation')[0];
      if (n && n.responseEnd > 0) {
        navRecorded = true;
        recordResource(n, true);
      }
    } catch (e) { /* no timeline */ }
  }
  function clsAdd(st, shift) {
    const t = shift.startTime;
    if (st.sum !== 0 && t - st.last < 1000 && t - st.first < 5000) {
      st.sum += shift.value;
    } else {
      st.sum = shift.value;
      st.first = t;
    }
    st.last = t;
    if (st.sum > st.cls) st.cls = st.sum;
    return st;
  }
  function inpAdd(st, entry) {
    const id = entry.interactionId;
    if (!id) return st;
    const known = st.longest.find((x) => x.id === id);
    if (known) {
      known.duration = Math.max(known.duration, entry.duration);
    } else {
      if (!st.seen.has(id)) {
        if (st.seen.size < 10000) st.seen.add(id);
        st.count++;
      }
      st.longest.push({ id, duration: entry.duration });
    }
    st.longest.sort((a, b) => b.duration - a.duration);
    if (st.longest.length > 10) st.longest.length = 10;
    return st;
  }
  function inpValue(st) {
    if (!st.count || !st.longest.length) return null;
    const i = Math.min(Math.floor(st.count / 50), st.longest.length - 1);
    return st.longest[i].duration;
  }
  function navRecord() {
    const n = performance.getEntriesByType('navigation')[0];
    if (!n) return null;
    const span = (a, b) => (a > 0 && b >= a ? b - a : null);
    const pos = (v) => (v > 0 ? v : null);
    return {
      type: text(n.type), redirect: span(n.redirectStart, n.redirectEnd), dns: span(n.domainLookupStart, n.domainLookupEnd),
      connect: span(n.connectStart, n.connectEnd),
      tls: n.secureConnectionStart > 0 ? span(n.secureConnectionStart, n.connectEnd) : null,
      wait: span(n.requestStart, n.responseStart), ttfb: pos(n.responseStart), download: span(n.responseStart, n.responseEnd),
      domInteractive: pos(n.domInteractive), dcl: pos(n.domContentLoadedEventEnd), load: pos(n.loadEventEnd),
      transfer: n.transferSize || 0, encoded: n.encodedBodySize || 0, decoded: n.decodedBodySize || 0,
      protocol: cut(text(n.nextHopProtocol), 16),
    };
  }
  function perfSnapshot() {
    let nav = null;
    try {
      nav = navRecord();
    } catch (e) {
      nav = null;
    }
    if (perf.phase === 'loading' && nav && nav.load != null) perf.phase = 'loaded';
    let mem = null;
    try {
      const m = performance.memory;
      const mib = (v) => Math.round(v / 1048576) * 1048576;
      if (m && m.usedJSHeapSize) mem = { used: mib(m.usedJSHeapSize), total: mib(m.totalJSHeapSize), limit: mib(m.jsHeapSizeLimit) };
    } catch (e) {
      mem = null;
    }
    const res = {};
    for (const [k, v] of summary) res[k] = Object.assign({}, v);
    const lcpEl = perf.lcpEl ? perf.lcpEl.trim() : '';
    return {
      doc: DOC_ID, url: cut(location.href, 2048), timeOrigin: Math.round(performance.timeOrigin), phase: perf.phase,
      types: PERF_TYPES, nav, fp: perf.fp, fcp: perf.fcp, lcp: perf.lcp, lcpEl: lcpEl || null,
      cls: supports('layout-shift') ? perf.cls.cls : null, inp: inpValue(perf.inp), interactions: perf.inp.count,
      longTasks: supports('longtask') ? Object.assign({}, perf.longTasks) : null, res, mem,
    };
  }
  function perfDrain() {
    try {
      const snap = perfSnapshot();
      const j = stringify(snap);
      if (j === perf.lastJson) return null;
      perf.lastJson = j;
      return snap;
    } catch (e) {
      return null;
    }
  }
  function drainResources() {
    const out = { resources, dropped, lastResourceMsAgo: Date.now() - lastResourceAt, perf: perfDrain() };
    resources = [];
    dropped = 0;
    return out;
  }
  function observe(type, fn, opts) {
    if (!supports(type)) return;
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          try {
            fn(e);
          } catch (err) { /* one entry */ }
        }
      }).observe(Object.assign({ type, buffered: true }, opts || {}));
    } catch (e) { /* not supported here */ }
  }
  function paint(e) {
    if (e.name === 'first-paint' && perf.fp == null) perf.fp = e.startTime;
    if (e.name === 'first-contentful-paint' && perf.fcp == null) perf.fcp = e.startTime;
  }
  (function startTimeline() {
    try {
      for (const e of performance.getEntriesByType('resource')) recordResource(e, false);
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) recordResource(e, false);
      }).observe({ type: 'resource' });
    } catch (e) { /* no resource timing */ }
    try {
      if (TOP_DOC.readyState === 'loading') TOP_DOC.addEventListener('DOMContentLoaded', recordDocument, { once: true });
      else recordDocument();
      W.addEventListener('load', () => setTimeout(recordDocument, 0), { once: true });
    } catch (e) { /* no document entry */ }
    try {
      for (const e of performance.getEntriesByType('paint')) paint(e);
    } catch (e) { /* no paint timing */ }
    observe('paint', paint);
    observe('largest-contentful-paint', (e) => {
      if (perf.lcpStopped) return;
      perf.lcp = e.startTime || e.renderTime || e.loadTime || 0;
      perf.lcpEl = ((e.element ? e.element.localName : '') + ' ' + cut(text(e.url), 2048));
    });
    observe('layout-shift', (e) => {
      if (!e.hadRecentInput) clsAdd(perf.cls, e);
    });
    observe('event', (e) => inpAdd(perf.inp, e), { durationThreshold: 40 });
    observe('first-input', (e) => inpAdd(perf.inp, e));
    observe('longtask', (e) => {
      const lt = perf.longTasks;
      lt.count++;
      lt.total += e.duration;
      lt.max = Math.max(lt.max, e.duration);
      if (e.duration - 50 > 0) lt.blocking += e.duration - 50;
    });
    try {
      const stop = () => {
        perf.lcpStopped = true;
      };
      for (const t of ['keydown', 'pointerdown', 'mousedown']) W.addEventListener(t, stop, { capture: true, once: true });
      const fin = () => {
        perf.phase = 'final';
      };
      W.addEventListener('pagehide', fin, true);
      TOP_DOC.addEventListener('visibilitychange', () => {
        if (TOP_DOC.visibilityState === 'hidden') fin();
      }, true);
    } catch (e) { /* no listeners */ }
  })();
  try {
    listenProbe(W);
  } catch (e) { /* no probe */ }

  // Once a page has loaded, the tab's nodes are visited in short slices (so the
  // page never stalls) and a bounded dry run of the snapshot steps follows
  // (no refs issued): the first real snapshot of the document then finds its
  // node wrappers made and its code compiled.
  function warm() {
    let walker;
    try {
      walker = TOP_DOC.createTreeWalker(pageRoot(), NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    } catch (e) {
      return;
    }
    const slice = () => {
      try {
        const end = performance.now() + 4;
        for (let n = walker.nextNode(), i = 0; n; n = walker.nextNode(), i++) {
          if (n.nodeType === 1 && HAS_CV) n.checkVisibility(CV_OPTS);
          if ((i & 63) === 0 && performance.now() > end) return setTimeout(slice, 0);
        }
        const st = { iframes: 0, opaqueIframes: 0, cursors: new Map(), budget: 4000 };
        const items = [];
        withLabels(() => collect(pageRoot(), false, 0, items, st));
        serialize(shape(items, {}), DEFAULT_MAX_CHARS, 0, '', { peek: () => null, issue() {} });
      } catch (e) { /* best effort */ }
      return undefined;
    };
    slice();
  }
  try {
    if (TOP_DOC.readyState === 'complete') setTimeout(warm, 50);
    else W.addEventListener('load', () => setTimeout(warm, 50), { once: true });
  } catch (e) { /* no warm-up */ }

  // ---- the operation table ----
  const OPS = {
    snapshot, find, info, point, click, type, focusField, checkField, select, pressKey, focusTarget, scroll, probe,
    waitFor, verifyText, verifyElement, verifyValue, readable, html, evaluate, markAction, clearMarks, drainResources,
  };
  async function call(op, argsJson) {
    try {
      const name = text(op);
      if (!Object.prototype.hasOwnProperty.call(OPS, name)) fail('unknown op ' + cut(name, 40));
      let args = typeof argsJson === 'string' && argsJson !== '' ? JSON.parse(argsJson) : {};
      if (!args) args = {};
      const value = await OPS[name](args);
      return stringify(value === undefined ? { ok: true } : { ok: true, value });
    } catch (e) {
      let m;
      try {
        m = e && typeof e.message === 'string' && e.message ? e.message : String(e);
      } catch (err) {
        m = 'failed';
      }
      return stringify({ ok: false, error: cut(m, 700) });
    }
  }
  const api = { call };
  if (globalThis.__ORVANE_DEVMCP_TEST__ === true) {
    api.__test = Object.freeze({
      shape, onlyInteractive, serialize, mergeTexts, describe, fnv1a, stableToken, matchText, KEY_RE, inpAdd, inpValue,
      clsAdd, perfSnapshot, clean, cut,
    });
  }
  return Object.freeze(api);
})();

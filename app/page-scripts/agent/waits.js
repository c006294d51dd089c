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

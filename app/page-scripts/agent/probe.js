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

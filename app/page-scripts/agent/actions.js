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
  function refusePassword(el, allowPassword) {
    if (el && isPassword(el) && !allowPassword) {
      fail('typing into a password field is off. The user can enable it in Orvane \u2192 Settings \u2192 Developer \u2192 ' +
        '"Type into password fields"');
    }
  }
  function checkTypable(el, allowPassword) {
    refusePassword(el, allowPassword);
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
  // A credential goes only into a connected sensitive field of the expected origin, checked in the same turn
  // that sets it: the name of the failed check, or null.
  function credentialRefusal(el, args) {
    const originOf = (doc) => {
      try { return doc.defaultView.location.origin; } catch (e) { return null; }
    };
    if (typeof args.expectOrigin === 'string' &&
        (originOf(TOP_DOC) !== args.expectOrigin || originOf(el.ownerDocument) !== args.expectOrigin)) return 'origin';
    if (args.requireSensitive && !(el.isConnected && isSensitive(el))) return 'sensitive';
    return null;
  }
  function type(args) {
    const el = target(args);
    const t = text(args.text);
    const refused = credentialRefusal(el, args);
    if (refused) return { refused, doc: DOC_ID };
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
    // A key that edits text goes where the focus is.
    if (args.typing) refusePassword(el || TOP_DOC.activeElement, args.allowPassword);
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

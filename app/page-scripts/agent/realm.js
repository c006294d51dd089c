  // ---- storage and cookies are not for agents ----
  const seenWins = new WeakSet();
  function deny(name) {
    const thrower = () => {
      throw new Error(name + ' is not available to the Orvane developer agent');
    };
    return { configurable: false, get: thrower, set: thrower };
  }
  // Agent code reads password, one-time-code and card fields as empty; the
  // library's own synchronous work (libraryDepth > 0) and the page see real values.
  let libraryDepth = 0;
  function maskSensitive(win) {
    for (const C of [win.HTMLInputElement, win.HTMLTextAreaElement]) {
      const d = C && Object.getOwnPropertyDescriptor(C.prototype, 'value');
      if (!d || !d.get || !d.configurable) continue;
      const get = d.get;
      try {
        Object.defineProperty(C.prototype, 'value', {
          configurable: false, enumerable: d.enumerable, set: d.set,
          get() {
            return libraryDepth === 0 && isSensitive(this) ? '' : get.call(this);
          },
        });
      } catch (e) { /* best effort */ }
    }
    const FD = win.FormData;
    if (typeof FD !== 'function') return;
    const Masked = function FormData(form, submitter) {
      const fd = arguments.length === 0 ? new FD() : new FD(form, submitter);
      if (libraryDepth === 0 && form && form.elements) {
        for (const el of form.elements) if (el.name && isSensitive(el)) fd.set(el.name, '');
      }
      return fd;
    };
    Masked.prototype = FD.prototype;
    try {
      Object.defineProperty(win, 'FormData', { configurable: false, writable: false, value: Masked });
    } catch (e) { /* best effort */ }
  }
  function neuterRealm(win) {
    maskSensitive(win);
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

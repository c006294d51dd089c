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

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
      // Agent code (evaluate) never runs as the library.
      const own = name !== 'evaluate';
      if (own) libraryDepth++;
      let pending;
      try {
        pending = OPS[name](args);
      } finally {
        if (own) libraryDepth--;
      }
      const value = await pending;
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

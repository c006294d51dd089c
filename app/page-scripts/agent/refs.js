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
  let sweepAt = REF_SWEEP;
  function refFor(el) {
    let r = elToRef.get(el);
    if (r) return r;
    r = 'e' + nextRef++;
    elToRef.set(el, r);
    refToEl.set(r, new WeakRef(el));
    if (refToEl.size > sweepAt) {
      for (const [k, w] of refToEl) {
        const e = w.deref();
        if (!e || !e.isConnected) refToEl.delete(k);
      }
      // The next sweep waits until the table has doubled, so each ref pays a constant share.
      sweepAt = Math.max(REF_SWEEP, 2 * refToEl.size);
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

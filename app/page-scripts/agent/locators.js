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

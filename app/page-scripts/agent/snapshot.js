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

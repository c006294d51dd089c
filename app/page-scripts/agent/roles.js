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

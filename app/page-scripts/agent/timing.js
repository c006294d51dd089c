  // ---- resource timing and performance ----
  let PERF_TYPES = [];
  try {
    PERF_TYPES = Array.from(PerformanceObserver.supportedEntryTypes || []).slice(0, 40).map(String);
  } catch (e) {
    PERF_TYPES = [];
  }
  const supports = (t) => PERF_TYPES.includes(t);
  let resources = [];
  let dropped = 0;
  let lastResourceAt = LOADED_AT;
  const summary = new Map();
  let navRecorded = false;
  const perf = {
    phase: 'loading', fp: null, fcp: null, lcp: null, lcpEl: null, lcpStopped: false,
    cls: { cls: 0, sum: 0, first: 0, last: 0 }, inp: { longest: [], seen: new Set(), count: 0 },
    longTasks: { count: 0, total: 0, max: 0, blocking: 0 }, lastJson: null,
  };
  const phase = (b, a, timed) => (timed && a > 0 && b >= a ? b - a : 0);
  function isTimed(e) {
    return e.requestStart > 0 || e.responseStart > e.startTime;
  }
  function resourceRecord(e, isDoc) {
    const timed = isTimed(e);
    const status = typeof e.responseStatus === 'number' ? e.responseStatus : 0;
    return {
      url: text(e.name), initiatorType: isDoc ? 'navigation' : text(e.initiatorType),
      startTime: e.startTime, duration: isDoc ? Math.max(0, e.responseEnd - e.startTime) : e.duration,
      dns: phase(e.domainLookupEnd, e.domainLookupStart, timed), connect: phase(e.connectEnd, e.connectStart, timed),
      tls: timed && e.secureConnectionStart > 0 ? Math.max(0, e.connectEnd - e.secureConnectionStart) : 0,
      ttfb: phase(e.responseStart, e.requestStart, timed), download: phase(e.responseEnd, e.responseStart, timed),
      queue: phase(e.domainLookupStart, e.fetchStart, timed) +
        phase(e.requestStart, e.connectEnd || e.domainLookupEnd, timed),
      transferSize: e.transferSize || 0, encodedBodySize: e.encodedBodySize || 0, decodedBodySize: e.decodedBodySize || 0,
      nextHopProtocol: text(e.nextHopProtocol), responseStatus: status, detailedTiming: timed,
      ts: Math.round(performance.timeOrigin + e.startTime),
    };
  }
  function recordResource(e, isDoc) {
    try {
      lastResourceAt = Date.now();
      if (resources.length >= MAX_RESOURCES) {
        resources.shift();
        dropped++;
      }
      if (!isDoc) {
        let k = cut(text(e.initiatorType), 32) || 'other';
        if (!summary.has(k) && summary.size >= 30) k = 'other';
        const s = summary.get(k) || { count: 0, transfer: 0, decoded: 0, restricted: 0 };
        s.count++;
        s.transfer += e.transferSize || 0;
        s.decoded += e.decodedBodySize || 0;
        if (!isTimed(e) && !(e.transferSize > 0) && !(e.decodedBodySize > 0)) s.restricted++;
        summary.set(k, s);
      }
      resources.push(resourceRecord(e, isDoc));
    } catch (err) { /* one entry */ }
  }
  function recordDocument() {
    try {
      if (navRecorded) return;
      const n = performance.getEntriesByType('navigation')[0];
      if (n && n.responseEnd > 0) {
        navRecorded = true;
        recordResource(n, true);
      }
    } catch (e) { /* no timeline */ }
  }
  function clsAdd(st, shift) {
    const t = shift.startTime;
    if (st.sum !== 0 && t - st.last < 1000 && t - st.first < 5000) {
      st.sum += shift.value;
    } else {
      st.sum = shift.value;
      st.first = t;
    }
    st.last = t;
    if (st.sum > st.cls) st.cls = st.sum;
    return st;
  }
  function inpAdd(st, entry) {
    const id = entry.interactionId;
    if (!id) return st;
    const known = st.longest.find((x) => x.id === id);
    if (known) {
      known.duration = Math.max(known.duration, entry.duration);
    } else {
      if (!st.seen.has(id)) {
        if (st.seen.size < 10000) st.seen.add(id);
        st.count++;
      }
      st.longest.push({ id, duration: entry.duration });
    }
    st.longest.sort((a, b) => b.duration - a.duration);
    if (st.longest.length > 10) st.longest.length = 10;
    return st;
  }
  function inpValue(st) {
    if (!st.count || !st.longest.length) return null;
    const i = Math.min(Math.floor(st.count / 50), st.longest.length - 1);
    return st.longest[i].duration;
  }
  function navRecord() {
    const n = performance.getEntriesByType('navigation')[0];
    if (!n) return null;
    const span = (a, b) => (a > 0 && b >= a ? b - a : null);
    const pos = (v) => (v > 0 ? v : null);
    return {
      type: text(n.type), redirect: span(n.redirectStart, n.redirectEnd), dns: span(n.domainLookupStart, n.domainLookupEnd),
      connect: span(n.connectStart, n.connectEnd),
      tls: n.secureConnectionStart > 0 ? span(n.secureConnectionStart, n.connectEnd) : null,
      wait: span(n.requestStart, n.responseStart), ttfb: pos(n.responseStart), download: span(n.responseStart, n.responseEnd),
      domInteractive: pos(n.domInteractive), dcl: pos(n.domContentLoadedEventEnd), load: pos(n.loadEventEnd),
      transfer: n.transferSize || 0, encoded: n.encodedBodySize || 0, decoded: n.decodedBodySize || 0,
      protocol: cut(text(n.nextHopProtocol), 16),
    };
  }
  function perfSnapshot() {
    let nav = null;
    try {
      nav = navRecord();
    } catch (e) {
      nav = null;
    }
    if (perf.phase === 'loading' && nav && nav.load != null) perf.phase = 'loaded';
    let mem = null;
    try {
      const m = performance.memory;
      const mib = (v) => Math.round(v / 1048576) * 1048576;
      if (m && m.usedJSHeapSize) mem = { used: mib(m.usedJSHeapSize), total: mib(m.totalJSHeapSize), limit: mib(m.jsHeapSizeLimit) };
    } catch (e) {
      mem = null;
    }
    const res = {};
    for (const [k, v] of summary) res[k] = Object.assign({}, v);
    const lcpEl = perf.lcpEl ? perf.lcpEl.trim() : '';
    return {
      doc: DOC_ID, url: cut(location.href, 2048), timeOrigin: Math.round(performance.timeOrigin), phase: perf.phase,
      types: PERF_TYPES, nav, fp: perf.fp, fcp: perf.fcp, lcp: perf.lcp, lcpEl: lcpEl || null,
      cls: supports('layout-shift') ? perf.cls.cls : null, inp: inpValue(perf.inp), interactions: perf.inp.count,
      longTasks: supports('longtask') ? Object.assign({}, perf.longTasks) : null, res, mem,
    };
  }
  function perfDrain() {
    try {
      const snap = perfSnapshot();
      const j = stringify(snap);
      if (j === perf.lastJson) return null;
      perf.lastJson = j;
      return snap;
    } catch (e) {
      return null;
    }
  }
  function drainResources() {
    const out = { resources, dropped, lastResourceMsAgo: Date.now() - lastResourceAt, perf: perfDrain() };
    resources = [];
    dropped = 0;
    return out;
  }
  function observe(type, fn, opts) {
    if (!supports(type)) return;
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          try {
            fn(e);
          } catch (err) { /* one entry */ }
        }
      }).observe(Object.assign({ type, buffered: true }, opts || {}));
    } catch (e) { /* not supported here */ }
  }
  function paint(e) {
    if (e.name === 'first-paint' && perf.fp == null) perf.fp = e.startTime;
    if (e.name === 'first-contentful-paint' && perf.fcp == null) perf.fcp = e.startTime;
  }
  (function startTimeline() {
    try {
      for (const e of performance.getEntriesByType('resource')) recordResource(e, false);
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) recordResource(e, false);
      }).observe({ type: 'resource' });
    } catch (e) { /* no resource timing */ }
    try {
      if (TOP_DOC.readyState === 'loading') TOP_DOC.addEventListener('DOMContentLoaded', recordDocument, { once: true });
      else recordDocument();
      W.addEventListener('load', () => setTimeout(recordDocument, 0), { once: true });
    } catch (e) { /* no document entry */ }
    try {
      for (const e of performance.getEntriesByType('paint')) paint(e);
    } catch (e) { /* no paint timing */ }
    observe('paint', paint);
    observe('largest-contentful-paint', (e) => {
      if (perf.lcpStopped) return;
      perf.lcp = e.startTime || e.renderTime || e.loadTime || 0;
      perf.lcpEl = ((e.element ? e.element.localName : '') + ' ' + cut(text(e.url), 2048));
    });
    observe('layout-shift', (e) => {
      if (!e.hadRecentInput) clsAdd(perf.cls, e);
    });
    observe('event', (e) => inpAdd(perf.inp, e), { durationThreshold: 40 });
    observe('first-input', (e) => inpAdd(perf.inp, e));
    observe('longtask', (e) => {
      const lt = perf.longTasks;
      lt.count++;
      lt.total += e.duration;
      lt.max = Math.max(lt.max, e.duration);
      if (e.duration - 50 > 0) lt.blocking += e.duration - 50;
    });
    try {
      const stop = () => {
        perf.lcpStopped = true;
      };
      for (const t of ['keydown', 'pointerdown', 'mousedown']) W.addEventListener(t, stop, { capture: true, once: true });
      const fin = () => {
        perf.phase = 'final';
      };
      W.addEventListener('pagehide', fin, true);
      TOP_DOC.addEventListener('visibilitychange', () => {
        if (TOP_DOC.visibilityState === 'hidden') fin();
      }, true);
    } catch (e) { /* no listeners */ }
  })();
  try {
    listenProbe(W);
  } catch (e) { /* no probe */ }

  // Once a page has loaded, the tab's nodes are visited in short slices (so the
  // page never stalls) and a bounded dry run of the snapshot steps follows
  // (no refs issued): the first real snapshot of the document then finds its
  // node wrappers made and its code compiled.
  function warm() {
    let walker;
    try {
      walker = TOP_DOC.createTreeWalker(pageRoot(), NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    } catch (e) {
      return;
    }
    const slice = () => {
      try {
        const end = performance.now() + 4;
        for (let n = walker.nextNode(), i = 0; n; n = walker.nextNode(), i++) {
          if (n.nodeType === 1 && HAS_CV) n.checkVisibility(CV_OPTS);
          if ((i & 63) === 0 && performance.now() > end) return setTimeout(slice, 0);
        }
        const st = { iframes: 0, opaqueIframes: 0, cursors: new Map(), budget: 4000 };
        const items = [];
        withLabels(() => collect(pageRoot(), false, 0, items, st));
        serialize(shape(items, {}), DEFAULT_MAX_CHARS, 0, '', { peek: () => null, issue() {} });
      } catch (e) { /* best effort */ }
      return undefined;
    };
    slice();
  }
  try {
    if (TOP_DOC.readyState === 'complete') setTimeout(warm, 50);
    else W.addEventListener('load', () => setTimeout(warm, 50), { once: true });
  } catch (e) { /* no warm-up */ }

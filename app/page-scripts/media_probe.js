// The media probe of streaming surfaces: runs in every frame at document
// start, follows the frame's playing media, merges what nested frames post,
// reports from the top frame through the core's invoke function, and exposes
// the controls on window.__orvaneMedia.
(function () {
  'use strict';
  var w = window;
  try {
    if (Object.prototype.hasOwnProperty.call(w, '__orvaneMedia')) return;
  } catch (e) {
    return;
  }
  var DEBOUNCE_MS = 150, PERIODIC_MS = 1000, SEEK_STEP = 10;
  var AREA_CAP = 1e11, SOURCE = 1e12, AUDIBLE = 4e12, MUTED = 2e12;
  var stringify = JSON.stringify, setT = w.setTimeout.bind(w), clearT = w.clearTimeout.bind(w);
  var setI = w.setInterval.bind(w), clearI = w.clearInterval.bind(w);
  var isTop = false;
  try { isTop = w.top === w; } catch (e) { isTop = false; }
  var invoke = null;
  function takeInvoke() {
    try { if (typeof w.__orvaneIpc === 'function') invoke = w.__orvaneIpc; } catch (e) { /* none */ }
  }
  if (isTop) takeInvoke();

  var known = new Set(), handlers = new Map(), children = new Map();
  var activeVia = null, lastKey = '', timer = null, pendingForce = false, periodic = null;
  var miniOn = false, miniTarget = null, miniSaved = [], miniStyle = null, miniObserver = null, applying = false;
  var NO_MEDIA = { has: false };
  var EVENTS = ['play', 'playing', 'pause', 'ended', 'emptied', 'loadedmetadata', 'durationchange', 'seeked',
    'volumechange', 'ratechange'];
  var HIDE_REST_CSS = 'html[data-orvane-mini],html[data-orvane-mini] body{background:#000!important;overflow:hidden!important}' +
    'html[data-orvane-mini] body *{visibility:hidden!important}' +
    'html[data-orvane-mini] [data-orvane-mini-target],html[data-orvane-mini] [data-orvane-mini-target] *{visibility:visible!important}';
  var CHAIN_PROPS = [['transform', 'none'], ['translate', 'none'], ['rotate', 'none'], ['scale', 'none'],
    ['perspective', 'none'], ['filter', 'none'], ['backdrop-filter', 'none'], ['-webkit-backdrop-filter', 'none'],
    ['contain', 'none'], ['container-type', 'normal'], ['will-change', 'auto'], ['content-visibility', 'visible'],
    ['clip-path', 'none'], ['mask', 'none'], ['-webkit-mask', 'none'], ['opacity', '1'], ['transition', 'none'],
    ['visibility', 'visible']];
  var TARGET_PROPS = [['position', 'fixed'], ['inset', '0px'], ['top', '0px'], ['left', '0px'], ['right', 'auto'],
    ['bottom', 'auto'], ['width', '100vw'], ['height', '100vh'], ['max-width', 'none'], ['max-height', 'none'],
    ['min-width', '0px'], ['min-height', '0px'], ['margin', '0px'], ['padding', '0px'], ['border', '0px'],
    ['transform', 'none'], ['translate', 'none'], ['rotate', 'none'], ['scale', 'none'], ['object-fit', 'contain'],
    ['background', '#000'], ['z-index', '2147483647'], ['opacity', '1'], ['visibility', 'visible'],
    ['display', 'block'], ['transition', 'none']];

  function area(el) {
    try {
      var r = el.getBoundingClientRect();
      return Math.max(0, r.width) * Math.max(0, r.height);
    } catch (e) { return 0; }
  }
  function hasSource(el) { return !!(el.currentSrc || el.srcObject || el.readyState > 0); }
  function plays(el) { return !el.paused && !el.ended && el.readyState > 2; }
  function isMuted(el) { return !!el.muted || el.volume === 0; }
  function score(el) {
    var s = Math.min(area(el), AREA_CAP);
    if (hasSource(el)) s += SOURCE;
    if (plays(el)) s += isMuted(el) ? MUTED : AUDIBLE;
    return s;
  }

  function listen(el) {
    for (var i = 0; i < EVENTS.length; i++) el.addEventListener(EVENTS[i], onMediaEvent, true);
  }
  function onMediaEvent() { soon(false); }

  function collect() {
    var list = [];
    try { list = Array.prototype.slice.call(document.querySelectorAll('video,audio')); } catch (e) { list = []; }
    known.forEach(function (el) {
      if (!el.isConnected) known.delete(el);
      else if (list.indexOf(el) < 0) list.push(el);
    });
    return list;
  }
  function pick() {
    var best = null, bestScore = -1, list = collect();
    for (var i = 0; i < list.length; i++) {
      var s = score(list[i]);
      if (s > bestScore) { best = list[i]; bestScore = s; }
    }
    return best;
  }

  function largestArtwork(art) {
    var best = '', bestSize = -1;
    if (!art) return '';
    for (var i = 0; i < art.length; i++) {
      var a = art[i];
      if (!a || !a.src) continue;
      var size = 0, tokens = String(a.sizes || '').split(/\s+/);
      for (var j = 0; j < tokens.length; j++) {
        var p = tokens[j].toLowerCase().split('x');
        var wd = parseInt(p[0], 10) || 0, ht = parseInt(p[1], 10) || 0;
        size = Math.max(size, wd * ht);
      }
      if (size > bestSize) { best = String(a.src); bestSize = size; }
    }
    return best;
  }
  function sessionMeta() {
    try {
      var m = navigator.mediaSession && navigator.mediaSession.metadata;
      if (!m || !m.title) return null;
      return { title: String(m.title), artist: String(m.artist || m.album || ''), artwork: largestArtwork(m.artwork) };
    } catch (e) { return null; }
  }
  function docTitle() { try { return String(document.title || ''); } catch (e) { return ''; } }

  function localState() {
    var el = pick();
    if (!el || !hasSource(el)) return null;
    var meta = sessionMeta(), d = el.duration, t = el.currentTime;
    return {
      has: true,
      title: meta ? meta.title : docTitle(),
      artist: meta ? meta.artist : '',
      artwork: meta ? meta.artwork : '',
      fromSession: !!meta,
      playing: plays(el),
      muted: isMuted(el),
      position: isFinite(t) ? t : null,
      duration: isFinite(d) ? d : null,
      live: d === Infinity,
      hasVideo: el.tagName === 'VIDEO' && (el.videoWidth > 0 || area(el) > 0),
      score: score(el)
    };
  }

  function frameElementOf(win) {
    var frames;
    try { frames = document.querySelectorAll('iframe,frame'); } catch (e) { return null; }
    for (var i = 0; i < frames.length; i++) if (frames[i].contentWindow === win) return frames[i];
    return null;
  }
  // A nested frame's claimed score counts only when it is one a frame can
  // compute, and its area part never exceeds what its frame element shows.
  function trustedScore(state, frameEl) {
    var s = state.score;
    if (typeof s !== 'number' || !isFinite(s) || s < SOURCE) return -1;
    var flags = Math.floor(s / SOURCE) * SOURCE, part = s - flags;
    if ((flags !== SOURCE && flags !== SOURCE + MUTED && flags !== SOURCE + AUDIBLE) || part > AREA_CAP) return -1;
    return flags + Math.min(part, area(frameEl));
  }
  function combined() {
    var own = localState(), best = own, bestScore = own ? own.score : -1, via = null;
    children.forEach(function (state, win) {
      var el = frameElementOf(win);
      if (!el) { children.delete(win); return; }
      if (!state || state.has !== true) return;
      var s = trustedScore(state, el);
      if (s > bestScore) { best = state; bestScore = s; via = win; }
    });
    activeVia = via;
    if (via && best && !best.fromSession) {
      var copy = {};
      for (var k in best) copy[k] = best[k];
      var meta = sessionMeta();
      if (meta) {
        copy.title = meta.title;
        copy.artist = meta.artist;
        if (meta.artwork) copy.artwork = meta.artwork;
        copy.fromSession = true;
      } else if (docTitle()) {
        copy.title = docTitle();
      }
      copy.score = bestScore;
      best = copy;
    }
    return best;
  }

  function soon(force) {
    if (force) pendingForce = true;
    if (timer !== null) return;
    timer = setT(function () {
      timer = null;
      var f = pendingForce;
      pendingForce = false;
      flush(f);
    }, DEBOUNCE_MS);
  }
  function keyOf(s) {
    return stringify(s ? [s.has, s.title, s.artist, s.artwork, s.playing, s.muted, s.duration, s.live, s.hasVideo] : 0);
  }
  function flush(force) {
    var state = null;
    try { state = combined(); } catch (e) { state = null; }
    var key = keyOf(state);
    if (miniOn) { try { applyMini(); } catch (e) { /* the page keeps its look */ } }
    if (state && state.playing && activeVia === null) {
      if (periodic === null) periodic = setI(function () { soon(true); }, PERIODIC_MS);
    } else if (periodic !== null) {
      clearI(periodic);
      periodic = null;
    }
    if (!force && key === lastKey) return;
    lastKey = key;
    send(state);
  }
  function report(state) {
    if (!state) return NO_MEDIA;
    return { has: true, title: state.title, artist: state.artist, artwork: state.artwork, playing: state.playing,
      muted: state.muted, position: state.position, duration: state.duration, live: state.live,
      hasVideo: state.hasVideo };
  }
  function send(state) {
    try {
      if (isTop) {
        if (!invoke) takeInvoke();
        if (invoke) invoke('streaming_media_report', stringify({ report: report(state) }), function () {});
      } else {
        w.parent.postMessage({ __orvaneMedia: 1, kind: 'report', state: state || NO_MEDIA }, '*');
      }
    } catch (e) { /* the next report replaces it */ }
  }

  function seekTo(el, t) {
    t = Number(t);
    if (!isFinite(t)) return;
    t = Math.max(0, t);
    if (isFinite(el.duration)) t = Math.min(t, el.duration);
    try { el.currentTime = t; } catch (e) { /* not seekable */ }
  }
  function callHandler(name, details) {
    var h = handlers.get(name);
    if (typeof h !== 'function') return false;
    var arg = { action: name };
    for (var k in details) arg[k] = details[k];
    try { h(arg); return true; } catch (e) { return false; }
  }
  function relay(win, cmd, arg) {
    try { win.postMessage({ __orvaneMedia: 1, kind: 'cmd', cmd: cmd, arg: arg }, '*'); } catch (e) { /* gone */ }
  }
  function act(cmd, arg) {
    try { combined(); } catch (e) { /* keep the last */ }
    if (cmd === 'mini') {
      setMini(!!arg);
      if (activeVia) relay(activeVia, 'mini', !!arg);
      return;
    }
    if (cmd === 'next' && callHandler('nexttrack', {})) return;
    if (cmd === 'prev' && callHandler('previoustrack', {})) return;
    if (activeVia && frameElementOf(activeVia)) { relay(activeVia, cmd, arg); return; }
    var el = pick();
    if (!el) return;
    try {
      if (cmd === 'toggle') {
        if (el.paused || el.ended) play(el); else el.pause();
      } else if (cmd === 'play') {
        play(el);
      } else if (cmd === 'pause') {
        el.pause();
      } else if (cmd === 'prev') {
        seekTo(el, el.currentTime - SEEK_STEP);
      } else if (cmd === 'seek') {
        if (!callHandler('seekto', { seekTime: Number(arg), fastSeek: false })) seekTo(el, arg);
      } else if (cmd === 'seekBy') {
        var n = Number(arg);
        if (isFinite(n)) seekTo(el, el.currentTime + n);
      }
    } catch (e) { /* the page refused */ }
    soon(false);
  }
  function play(el) {
    try {
      var p = el.play();
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) { /* refused */ }
  }

  function currentTarget() {
    if (activeVia) {
      var f = frameElementOf(activeVia);
      if (f) return f;
    }
    var el = pick();
    return el && el.tagName === 'VIDEO' ? el : null;
  }
  function setStyle(el, prop, value) {
    var st = el.style;
    miniSaved.push([el, prop, st.getPropertyValue(prop), st.getPropertyPriority(prop)]);
    st.setProperty(prop, value, 'important');
  }
  function applyMini() {
    if (applying) return;
    var target = currentTarget();
    if (target && target === miniTarget && target.isConnected) return;
    applying = true;
    try {
      clearMini();
      if (!miniStyle) {
        miniStyle = document.createElement('style');
        miniStyle.setAttribute('data-orvane-mini-style', '');
        miniStyle.textContent = HIDE_REST_CSS;
      }
      if (!miniStyle.isConnected) (document.head || document.documentElement).appendChild(miniStyle);
      document.documentElement.setAttribute('data-orvane-mini', '');
      if (!target) return;
      miniTarget = target;
      target.setAttribute('data-orvane-mini-target', '');
      for (var p = parentOf(target); p; p = parentOf(p))
        for (var i = 0; i < CHAIN_PROPS.length; i++) setStyle(p, CHAIN_PROPS[i][0], CHAIN_PROPS[i][1]);
      for (var j = 0; j < TARGET_PROPS.length; j++) setStyle(target, TARGET_PROPS[j][0], TARGET_PROPS[j][1]);
      // Compared as the engine reads them back ("#000" reads "rgb(0, 0, 0)"), so
      // setting a declaration back never triggers itself again.
      var applied = [];
      for (var q = 0; q < TARGET_PROPS.length; q++) applied.push(target.style.getPropertyValue(TARGET_PROPS[q][0]));
      miniObserver = new MutationObserver(function () {
        if (applying || !miniTarget) return;
        var st = miniTarget.style;
        for (var k = 0; k < TARGET_PROPS.length; k++) {
          var name = TARGET_PROPS[k][0];
          if (st.getPropertyValue(name) !== applied[k] || st.getPropertyPriority(name) !== 'important')
            st.setProperty(name, TARGET_PROPS[k][1], 'important');
        }
      });
      miniObserver.observe(target, { attributes: true, attributeFilter: ['style'] });
    } finally {
      applying = false;
    }
  }
  function parentOf(el) {
    if (el.parentElement) return el.parentElement;
    var root = el.getRootNode && el.getRootNode();
    return root && root.host ? root.host : null;
  }
  function clearMini() {
    if (miniObserver) { miniObserver.disconnect(); miniObserver = null; }
    for (var i = miniSaved.length - 1; i >= 0; i--) {
      var s = miniSaved[i];
      try {
        if (s[2]) s[0].style.setProperty(s[1], s[2], s[3]); else s[0].style.removeProperty(s[1]);
      } catch (e) { /* gone */ }
    }
    miniSaved = [];
    if (miniTarget) { try { miniTarget.removeAttribute('data-orvane-mini-target'); } catch (e) { /* gone */ } }
    miniTarget = null;
    try { document.documentElement.removeAttribute('data-orvane-mini'); } catch (e) { /* gone */ }
  }
  function setMini(on) {
    miniOn = on;
    try {
      if (on) {
        applyMini();
      } else {
        clearMini();
        if (miniStyle && miniStyle.parentNode) miniStyle.parentNode.removeChild(miniStyle);
      }
    } catch (e) { /* the page keeps its look */ }
  }

  function onMessage(ev) {
    var d = ev.data;
    if (!d || d.__orvaneMedia !== 1) return;
    if (d.kind === 'report') {
      if (!ev.source || !frameElementOf(ev.source)) return;
      children.set(ev.source, d.state && typeof d.state === 'object' ? d.state : NO_MEDIA);
      soon(true);
    } else if (d.kind === 'cmd') {
      if (isTop || ev.source !== w.parent) return;
      act(String(d.cmd), d.arg);
    }
  }

  // Set-up.
  try {
    var MS = w.MediaSession && w.MediaSession.prototype;
    if (MS && typeof MS.setActionHandler === 'function') {
      var origSet = MS.setActionHandler;
      MS.setActionHandler = function (action, handler) {
        try { handlers.set(String(action), typeof handler === 'function' ? handler : null); } catch (e) { /* keep */ }
        return origSet.apply(this, arguments);
      };
    }
  } catch (e) { /* no media session */ }
  try {
    var ME = w.HTMLMediaElement && w.HTMLMediaElement.prototype;
    if (ME) {
      var origPlay = ME.play;
      ME.play = function () {
        try {
          if (!known.has(this)) { known.add(this); listen(this); }
          soon(false);
        } catch (e) { /* keep playing */ }
        return origPlay.apply(this, arguments);
      };
    }
  } catch (e) { /* no media elements */ }
  try { listen(document); } catch (e) { /* no document */ }
  try {
    w.addEventListener('message', onMessage);
    w.addEventListener('pagehide', function () {
      if (!isTop) { try { w.parent.postMessage({ __orvaneMedia: 1, kind: 'report', state: NO_MEDIA }, '*'); } catch (e) { /* gone */ } }
    });
  } catch (e) { /* no window events */ }
  try {
    var controls = Object.freeze({
      toggle: function () { act('toggle'); },
      play: function () { act('play'); },
      pause: function () { act('pause'); },
      next: function () { act('next'); },
      prev: function () { act('prev'); },
      seek: function (t) { act('seek', Number(t)); },
      seekBy: function (d) { act('seekBy', Number(d)); },
      mini: function (on) { act('mini', !!on); },
      debug: function () {
        var s = null;
        try { s = combined(); } catch (e) { s = null; }
        return { state: s, via: activeVia ? 'child-frame' : 'self', mini: miniOn, frames: children.size };
      }
    });
    Object.defineProperty(w, '__orvaneMedia', { value: controls, enumerable: false, configurable: false, writable: false });
  } catch (e) { /* defined by someone else */ }
  try {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', function () { soon(false); });
    else soon(false);
  } catch (e) { /* no document */ }
})();

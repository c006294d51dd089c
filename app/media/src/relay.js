(() => {
  const block = document.getElementById('orvane-relay');
  const frame = document.getElementById('orvane-player');
  if (!block || !frame) return;
  const playerOrigin = block.dataset.playerOrigin;
  const appOrigins = (block.dataset.appOrigins || '').split(' ').filter(Boolean);
  const vimeo = block.dataset.protocol === 'vimeo';
  const EVENTS = ['ready', 'loaded', 'play', 'pause', 'ended', 'seeked', 'timeupdate', 'volumechange'];
  const METHODS = ['addEventListener', 'removeEventListener', 'play', 'pause', 'setCurrentTime', 'getCurrentTime',
    'getDuration', 'getPaused', 'setVolume', 'getVolume', 'setPlaybackRate', 'ping'];
  const FUNCS = ['playVideo', 'pauseVideo', 'stopVideo', 'seekTo', 'mute', 'unMute', 'setVolume', 'setPlaybackRate'];
  let appOrigin = null, ready = false, timer = null;
  const wanted = [], registered = [];
  const scalar = (v) => typeof v === 'number' || typeof v === 'boolean';
  const toPlayer = (msg) => {
    try { frame.contentWindow.postMessage(vimeo ? msg : JSON.stringify(msg), playerOrigin); } catch (e) {}
  };
  const toApp = (msg) => {
    if (appOrigin === null) return;
    try { window.parent.postMessage(msg, appOrigin); } catch (e) {}
  };
  const stopPolling = () => { if (timer !== null) { clearInterval(timer); timer = null; } };
  const poll = (msg) => {
    if (timer !== null) return;
    let n = 0;
    timer = setInterval(() => {
      if (ready || ++n > 40) return stopPolling();
      toPlayer(msg);
    }, 250);
  };
  const vimeoReady = () => {
    if (!ready) { ready = true; stopPolling(); }
    for (const e of wanted) {
      if (registered.includes(e)) continue;
      registered.push(e);
      toPlayer({method: 'addEventListener', value: e});
    }
  };
  const fromPlayer = (m) => {
    if (!vimeo) {
      if (m.event === 'onReady' || m.event === 'initialDelivery') {
        if (!ready) { ready = true; stopPolling(); toApp({orvane: 'ready'}); }
      } else if (m.event === 'infoDelivery' && m.info && typeof m.info === 'object') {
        const out = {orvane: 'info'};
        let any = false;
        for (const k of ['currentTime', 'duration', 'playerState', 'volume', 'muted', 'playbackRate'])
          if (scalar(m.info[k])) { out[k] = m.info[k]; any = true; }
        if (any) toApp(out);
      }
      return;
    }
    if (EVENTS.includes(m.event)) {
      if (m.event === 'ready') vimeoReady();
      const out = {event: m.event};
      const data = {};
      let any = false;
      if (m.data && typeof m.data === 'object')
        for (const k of ['seconds', 'duration', 'percent', 'volume', 'playbackRate'])
          if (typeof m.data[k] === 'number') { data[k] = m.data[k]; any = true; }
      if (any) out.data = data;
      toApp(out);
    } else if (m.method === 'ping') {
      vimeoReady();
    } else if (METHODS.includes(m.method) && scalar(m.value)) {
      toApp({method: m.method, value: m.value});
    }
  };
  const fromApp = (m, origin) => {
    if (!vimeo) {
      if (m.orvane === 'subscribe') {
        appOrigin = origin;
        toApp({orvane: 'subscribed'});
        if (ready) toApp({orvane: 'ready'});
        else poll({event: 'listening', id: 1, channel: 'widget'});
      } else if (m.orvane === 'cmd' && FUNCS.includes(m.func)) {
        const args = Array.isArray(m.args) ? m.args : [];
        if (args.length > 2 || !args.every(scalar)) return;
        toPlayer({event: 'command', func: m.func, args, id: 1, channel: 'widget'});
      }
      return;
    }
    if (!METHODS.includes(m.method)) return;
    appOrigin = origin;
    if (m.method === 'removeEventListener' && EVENTS.includes(m.value)) {
      for (const list of [wanted, registered]) { const i = list.indexOf(m.value); if (i >= 0) list.splice(i, 1); }
      toPlayer({method: 'removeEventListener', value: m.value});
    } else if (m.method === 'addEventListener' && EVENTS.includes(m.value)) {
      if (!wanted.includes(m.value)) wanted.push(m.value);
      if (ready) vimeoReady();
      else poll({method: 'ping'});
    } else if (m.method !== 'addEventListener' && m.method !== 'removeEventListener') {
      if (typeof m.value === 'number') toPlayer({method: m.method, value: m.value});
      else if (m.value === undefined || m.value === null) toPlayer({method: m.method});
    }
  };
  window.addEventListener('message', (ev) => {
    let m = ev.data;
    if (ev.source === frame.contentWindow) {
      if (ev.origin !== playerOrigin) return;
      if (typeof m === 'string') { try { m = JSON.parse(m); } catch (e) { return; } }
      if (m && typeof m === 'object') fromPlayer(m);
    } else if (ev.source === window.parent) {
      if (!appOrigins.includes(ev.origin)) return;
      if (m && typeof m === 'object') fromApp(m, ev.origin);
    }
  });
})();

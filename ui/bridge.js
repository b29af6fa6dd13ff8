'use strict';
// The page's only way to reach the program: invoke(cmd, args) -> Promise of the answer value
// (rejected with an Error whose message is the program's error text), and
// listen(event, handler) -> Promise of an unlisten function. The transport is chosen once, at load.
//
// Native window contract (WebKitGTK shell):
//   page  -> shell: window.webkit.messageHandlers.lumerra.postMessage(JSON.stringify({id, cmd, args}))
//   shell -> page:  window.__lumerraReply(id, ok, valueOrErrorText)   exactly once per id
//   shell -> page:  window.__lumerraEvent(name, payload)               payload is the event's JSON value
//
// Loopback bridge (page served over http by `lumerra --serve`):
//   POST /api/invoke/<cmd>, header X-Lumerra-Token, body = JSON of args
//     -> {"ok":true,"value":...} | {"ok":false,"error":"..."}
//   GET /api/events?token=... as server-sent events, "event:" the name, "data:" its JSON.
const Bridge = (() => {
  const handlers = new Map();  // event name -> Set of handlers

  function dispatch(name, payload) {
    const set = handlers.get(name);
    if (!set) return;
    for (const h of set) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  }

  function addHandler(name, handler) {
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name).add(handler);
    return () => handlers.get(name).delete(handler);
  }

  function nativeTransport(channel) {
    const pending = new Map();
    let nextId = 1;
    window.__lumerraReply = (id, ok, value) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(new Error(String(value)));
    };
    window.__lumerraEvent = (name, payload) => dispatch(name, payload);
    return {
      invoke(cmd, args) {
        return new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          try {
            channel.postMessage(JSON.stringify({ id, cmd, args: args || {} }));
          } catch (e) {
            pending.delete(id);
            reject(new Error(String(e && e.message || e)));
          }
        });
      },
      async listen(name, handler) { return addHandler(name, handler); },
    };
  }

  function loopbackTransport(token) {
    let source = null;
    const attached = new Set();  // event names with a listener on the current EventSource

    function attach(name) {
      source.addEventListener(name, (ev) => {
        let payload;
        try { payload = JSON.parse(ev.data); } catch (e) { payload = ev.data; }
        dispatch(name, payload);
      });
      attached.add(name);
    }

    function connect() {
      attached.clear();
      source = new EventSource('/api/events?token=' + encodeURIComponent(token));
      for (const name of handlers.keys()) attach(name);
      // EventSource retries by itself after a dropped stream, but gives up for good after a
      // refused one (readyState CLOSED); then a fresh stream is opened after a pause.
      source.onerror = () => {
        if (source.readyState === EventSource.CLOSED) {
          source = null;
          setTimeout(connect, 1000);
        }
      };
    }

    return {
      async invoke(cmd, args) {
        let res;
        try {
          res = await fetch('/api/invoke/' + encodeURIComponent(cmd), {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Lumerra-Token': token },
            body: JSON.stringify(args || {}),
          });
        } catch (e) {
          throw new Error('无法连接到程序：' + (e && e.message || e));
        }
        let body;
        try { body = await res.json(); } catch (e) { throw new Error('程序的回答无法读取（HTTP ' + res.status + '）'); }
        if (body && body.ok === true) return body.value;
        throw new Error(body && typeof body.error === 'string' ? body.error : '程序的回答无法读取（HTTP ' + res.status + '）');
      },
      async listen(name, handler) {
        const off = addHandler(name, handler);
        if (!source) connect();
        else if (!attached.has(name)) attach(name);
        return off;
      },
    };
  }

  // Opened as a plain file (layout previews): no program behind the page.
  function absentTransport() {
    return {
      invoke() { return Promise.reject(new Error('未连接到程序')); },
      async listen(name, handler) { return addHandler(name, handler); },
    };
  }

  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumerra;
  let transport;
  if (channel) {
    transport = nativeTransport(channel);
  } else if (location.protocol === 'http:' || location.protocol === 'https:') {
    transport = loopbackTransport(new URLSearchParams(location.search).get('token') || '');
  } else {
    transport = absentTransport();
  }
  return transport;
})();

function invoke(cmd, args) { return Bridge.invoke(cmd, args); }
function listen(name, handler) { return Bridge.listen(name, handler); }

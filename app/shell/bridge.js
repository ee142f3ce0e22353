// The page's way to the shell: window.__velmora.invoke(name, args) -> Promise of the
// command's value, and window.__velmora.listen(channel, fn) for channel messages.
// Inside the window the messages go through the web view's script handler; in a
// browser they go over HTTP to the loopback server that served the page.
(function () {
  if (window.__velmora) return;
  const native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  // The token of the loopback page: from the address, kept for later pages of this tab.
  let token = new URLSearchParams(window.location.search).get('token');
  try {
    if (token) window.sessionStorage.setItem('velmora-token', token);
    else token = window.sessionStorage.getItem('velmora-token');
  } catch (e) { /* storage unavailable: the address must carry the token */ }
  const pending = new Map();
  const listeners = new Map();
  let next = 1;

  function settle(reply, resolve, reject) {
    if (reply && reply.ok) resolve(reply.value);
    else reject(new Error(reply && reply.error ? reply.error : 'no reply'));
  }

  function invoke(cmd, args) {
    const message = { cmd: String(cmd), args: args === undefined ? {} : args };
    if (native) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        native.postMessage(JSON.stringify(Object.assign({ id }, message)));
      });
    }
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers['X-Velmora-Token'] = token;
    return fetch('/__velmora/invoke', { method: 'POST', headers, body: JSON.stringify(message), credentials: 'same-origin' })
      .then((r) => r.json())
      .then((reply) => new Promise((resolve, reject) => settle(reply, resolve, reject)));
  }

  // An upload with the file's own bytes: `request` is the record without a body (path,
  // method, headers), `form` the FormData of the parameters and the file. Over HTTP only:
  // the page server takes it up to the upload limit and answers a larger one at once.
  function upload(request, form) {
    const headers = { 'X-Velmora-Request': JSON.stringify(request) };
    if (token) headers['X-Velmora-Token'] = token;
    return fetch('/__velmora/upload', { method: 'POST', headers, body: form, credentials: 'same-origin' })
      .then((r) => r.json())
      .then((reply) => new Promise((resolve, reject) => settle(reply, resolve, reject)));
  }

  function listen(channel, fn) {
    if (!listeners.has(channel)) listeners.set(channel, new Set());
    listeners.get(channel).add(fn);
    return () => listeners.get(channel).delete(fn);
  }

  function emit(message) {
    const fns = listeners.get(message.channel);
    if (fns) fns.forEach((fn) => { try { fn(message.payload); } catch (e) { console.error(e); } });
  }

  function resolveReply(id, reply) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    settle(reply, p.resolve, p.reject);
  }

  if (!native && window.EventSource) {
    const events = new EventSource('/__velmora/events' + (token ? '?token=' + encodeURIComponent(token) : ''));
    events.onmessage = (e) => { try { emit(JSON.parse(e.data)); } catch (err) { console.error(err); } };
  }

  window.__velmora = { invoke, upload, listen, __resolve: resolveReply, __emit: emit };
})();

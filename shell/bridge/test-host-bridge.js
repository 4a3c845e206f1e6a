// The page bridge of the test host: the same global object the window provides, carried over
// HTTP. The page cannot tell the two hosts apart.
//
//   __KARDELO__.invoke(name, args)          -> Promise of the command's answer; rejects with its error text
//   __KARDELO__.listen(event, handler)      -> Promise of an unlisten function; handler({event, payload})
//   __KARDELO__.dialog.open({multiple, filters:[{name, extensions}]})  -> Promise of paths or null
//   __KARDELO__.dialog.save({defaultPath, filters})                    -> Promise of a path or null
//   __KARDELO__.dialog.confirm(message, {title, kind})                 -> Promise of true/false
//   __KARDELO__.dialog.message(message, {title, kind})                 -> Promise resolved when closed
//   __KARDELO__.onDragDrop(handler)         -> Promise of an unlisten function;
//                                              handler({type: "enter"|"over"|"drop"|"leave", paths})
// window.confirm and window.alert answer asynchronously (Promises), as the window's do.
(function () {
  "use strict";
  const listeners = new Map();
  let source = null;

  function ensureEvents() {
    if (source) return;
    source = new EventSource("/__bridge/events");
    source.onmessage = (msg) => {
      let frame;
      try { frame = JSON.parse(msg.data); } catch (_) { return; }
      const set = listeners.get(frame.event);
      if (!set) return;
      for (const handler of Array.from(set)) {
        try { handler({ event: frame.event, payload: frame.payload }); } catch (e) { console.error(e); }
      }
    };
  }

  function addListener(event, handler) {
    ensureEvents();
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => { const set = listeners.get(event); if (set) set.delete(handler); });
  }

  async function invoke(name, args) {
    let res;
    try {
      res = await fetch("/ipc/" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args === undefined ? {} : args),
        credentials: "same-origin",
      });
    } catch (_) {
      // The host is gone (the program ended or restarts): as in the window, whose page ends
      // with its program, the call never settles.
      return new Promise(() => {});
    }
    const body = await res.json();
    if (body.ok) return body.value;
    throw body.error;
  }

  async function dialog(kind, request) {
    const res = await fetch("/__bridge/dialog", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(Object.assign({ kind }, request)),
      credentials: "same-origin",
    });
    return (await res.json()).answer;
  }

  const bridge = Object.freeze({
    invoke,
    listen: addListener,
    dialog: Object.freeze({
      open: (options) => dialog("open", { options: options || {} }),
      save: (options) => dialog("save", { options: options || {} }),
      confirm: (message, options) => dialog("confirm", { message: String(message), options: options || {} }).then(Boolean),
      message: (message, options) => dialog("message", { message: String(message), options: options || {} }).then(() => undefined),
    }),
    onDragDrop: (handler) => addListener("__drag-drop", (e) => handler(e.payload)),
  });
  Object.defineProperty(window, "__KARDELO__", { value: bridge, writable: false, configurable: false });
  window.confirm = (message) => bridge.dialog.confirm(message, {});
  window.alert = (message) => bridge.dialog.message(message, {});
})();

// The page bridge of the window: the same global object the test host provides, carried over
// WebKit's script message handler "kardelo" (each message is answered through its reply) and
// events pushed by the window into the page. The page cannot tell the two hosts apart.
//
//   __KARDELO__.invoke(name, args)          -> Promise of the command's answer; rejects with its error text
//   __KARDELO__.listen(event, handler)      -> Promise of an unlisten function; handler({event, payload})
//   __KARDELO__.dialog.open({multiple, filters:[{name, extensions}]})  -> Promise of paths or null
//   __KARDELO__.dialog.save({defaultPath, filters})                    -> Promise of a path or null
//   __KARDELO__.dialog.confirm(message, {title, kind})                 -> Promise of true/false
//   __KARDELO__.dialog.message(message, {title, kind})                 -> Promise resolved when closed
//   __KARDELO__.onDragDrop(handler)         -> Promise of an unlisten function;
//                                              handler({type: "enter"|"over"|"drop"|"leave", paths})
// window.confirm and window.alert answer asynchronously (Promises), as the test host's do.
(function () {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kardelo;
  const listeners = new Map();

  // Sends one request to the window and answers its parsed reply.
  async function send(request) {
    if (!channel) throw "bridge unavailable";
    const text = await channel.postMessage(JSON.stringify(request));
    return JSON.parse(text);
  }

  // The window calls this for every event it pushes: {event, payload}.
  function deliver(frame) {
    const set = listeners.get(frame.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler({ event: frame.event, payload: frame.payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__KARDELO_DELIVER__", { value: deliver, writable: false, configurable: false, enumerable: false });

  function addListener(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => { const set = listeners.get(event); if (set) set.delete(handler); });
  }

  async function invoke(name, args) {
    let body;
    try {
      body = await send({ type: "invoke", name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      throw String(e);
    }
    if (body.ok) return body.value;
    throw body.error;
  }

  async function dialog(kind, request) {
    const body = await send(Object.assign({ type: "dialog", kind }, request));
    return body.answer;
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

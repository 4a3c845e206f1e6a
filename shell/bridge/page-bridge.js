// The page bridge: the one global object the page talks to, the same in every host. A host
// gives the page this script and its own transport script in one function scope (see
// page_bridge_script in shell/src/assets/embedded_assets.h); the transport calls
// installPageBridge once, so the page cannot tell the hosts apart.
//
//   __KARDELO__.invoke(name, args)          -> Promise of the command's answer; rejects with its error text
//   __KARDELO__.listen(event, handler)      -> Promise of an unlisten function; handler({event, payload})
//   __KARDELO__.dialog.open({multiple, filters:[{name, extensions}]})  -> Promise of paths or null
//   __KARDELO__.dialog.save({defaultPath, filters})                    -> Promise of a path or null
//   __KARDELO__.dialog.confirm(message, {title, kind})                 -> Promise of true/false
//   __KARDELO__.dialog.message(message, {title, kind})                 -> Promise resolved when closed
//   __KARDELO__.onDragDrop(handler)         -> Promise of an unlisten function;
//                                              handler({type: "enter"|"over"|"drop"|"leave", paths})
// window.confirm and window.alert answer asynchronously (Promises), in every host.
//
// The transport carries the requests and the events:
//   transport.invoke(name, args)   -> Promise of the command's reply {ok: true, value} or {ok: false, error};
//                                     when the host cannot be reached it rejects with what the page's
//                                     call rejects with, or never settles
//   transport.dialog(kind, request) -> Promise of the dialog's reply {answer}
//   transport.start(deliver)        -> called once, before __KARDELO__ exists; the host's events are
//                                      handed to deliver({event, payload}) in the order they come
//   transport.listening()           -> called each time the page adds a listener (before it is added)

// Builds window.__KARDELO__ (read-only, not configurable) and the asynchronous window.confirm and
// window.alert over `transport`.
function installPageBridge(transport) {
  const listeners = new Map();

  // Hands one event to the listeners of its name, each in the order it was added; a handler
  // that throws does not keep the event from the others.
  function deliver(frame) {
    const set = listeners.get(frame.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler({ event: frame.event, payload: frame.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  transport.start(deliver);

  function addListener(event, handler) {
    transport.listening();
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(handler);
    });
  }

  async function invoke(name, args) {
    const body = await transport.invoke(name, args === undefined ? {} : args);
    if (body.ok) return body.value;
    throw body.error;
  }

  async function dialog(kind, request) {
    const body = await transport.dialog(kind, request);
    return body.answer;
  }

  const bridge = Object.freeze({
    invoke,
    listen: addListener,
    dialog: Object.freeze({
      open: (options) => dialog("open", { options: options || {} }),
      save: (options) => dialog("save", { options: options || {} }),
      confirm: (message, options) =>
        dialog("confirm", { message: String(message), options: options || {} }).then(Boolean),
      message: (message, options) =>
        dialog("message", { message: String(message), options: options || {} }).then(() => undefined),
    }),
    onDragDrop: (handler) => addListener("__drag-drop", (e) => handler(e.payload)),
  });
  Object.defineProperty(window, "__KARDELO__", { value: bridge, writable: false, configurable: false });
  window.confirm = (message) => bridge.dialog.confirm(message, {});
  window.alert = (message) => bridge.dialog.message(message, {});
}

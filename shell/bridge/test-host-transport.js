// The test host's transport of the page bridge, over HTTP on the page's own origin: commands
// are posted to /ipc/<name>, dialogs to /__bridge/dialog (answered by the test), and events come
// as server-sent events from /__bridge/events, opened when the page first listens.
installPageBridge(
  (function () {
    let deliver = null;
    let source = null;

    function post(path, body) {
      return fetch(path, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
        credentials: "same-origin",
      });
    }

    return {
      async invoke(name, args) {
        let res;
        try {
          res = await post("/ipc/" + encodeURIComponent(name), args);
        } catch (_) {
          // The host is gone (the program ended or restarts): as in the window, whose page ends
          // with its program, the call never settles.
          return new Promise(() => {});
        }
        return res.json();
      },
      async dialog(kind, request) {
        const res = await post("/__bridge/dialog", Object.assign({ kind }, request));
        return res.json();
      },
      start(handler) {
        deliver = handler;
      },
      listening() {
        if (source) return;
        source = new EventSource("/__bridge/events");
        source.onmessage = (msg) => {
          let frame;
          try {
            frame = JSON.parse(msg.data);
          } catch (_) {
            return;
          }
          deliver(frame);
        };
      },
    };
  })(),
);

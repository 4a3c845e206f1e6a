// The window's transport of the page bridge: WebKit's script message handler "kardelo" (each
// message is answered through its reply) and the events the window pushes into the page by
// calling window.__KARDELO_DELIVER__({event, payload}).
installPageBridge(
  (function () {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kardelo;

    // Sends one request to the window and answers its parsed reply.
    async function send(request) {
      if (!channel) throw "bridge unavailable";
      const text = await channel.postMessage(JSON.stringify(request));
      return JSON.parse(text);
    }

    return {
      // A request that cannot reach the window rejects with its reason as text.
      async invoke(name, args) {
        try {
          return await send({ type: "invoke", name: String(name), args });
        } catch (e) {
          throw String(e);
        }
      },
      dialog: (kind, request) => send(Object.assign({ type: "dialog", kind }, request)),
      // The window may push an event as soon as the page exists, listened to or not.
      start(deliver) {
        Object.defineProperty(window, "__KARDELO_DELIVER__", {
          value: deliver,
          writable: false,
          configurable: false,
          enumerable: false,
        });
      },
      listening() {},
    };
  })(),
);

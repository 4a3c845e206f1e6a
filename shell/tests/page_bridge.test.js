// The page bridge and both hosts' transports, run in a fresh global scope per page with the
// host faked: the window's script message handler, or the test host's fetch and EventSource.
// The scripts are put together as the program does (page_bridge_script): the bridge, then the
// transport, in one strict function scope.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const BRIDGE_DIR = path.join(__dirname, "..", "bridge");
const read = (name) => fs.readFileSync(path.join(BRIDGE_DIR, name), "utf8");
const BRIDGE = read("page-bridge.js");
const TRANSPORTS = { window: read("window-transport.js"), "test host": read("test-host-transport.js") };
// A transport script that hands the bridge the fake transport the test put on the page.
const FAKE_TRANSPORT = "installPageBridge(window.fakeTransport);";

// Values from the page's realm, compared as plain data.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// A fresh page whose global object is `window`, holding `globals`; answers the page and the
// errors it logged.
function newPage(globals = {}) {
  const errors = [];
  const page = vm.createContext({ console: { error: (e) => errors.push(e) }, ...globals });
  vm.runInContext("globalThis.window = globalThis;", page);
  return { page, errors };
}

function inject(page, transportSource) {
  vm.runInContext('(function () {\n"use strict";\n' + BRIDGE + "\n" + transportSource + "\n})();\n", page);
}

// Resolves to "pending" when `promise` has not settled after a while.
async function settledWithin(promise, ms = 150) {
  let timer;
  const pending = new Promise((resolve) => (timer = setTimeout(() => resolve("pending"), ms)));
  try {
    return await Promise.race([promise.then((v) => ({ value: v }), (e) => ({ error: e })), pending]);
  } finally {
    clearTimeout(timer);
  }
}

// A transport that records every request and answers from `replies` (a function of the request).
function fakeTransport(replies) {
  const calls = [];
  const transport = {
    starts: 0,
    listenings: 0,
    deliver: null,
    bridgeAtStart: "unset",
    invoke: async (name, args) => {
      calls.push({ invoke: name, args: plain(args) });
      return replies({ invoke: name, args });
    },
    dialog: async (kind, request) => {
      calls.push({ dialog: kind, request: plain(request) });
      return replies({ dialog: kind, request });
    },
    start(deliver) {
      transport.starts += 1;
      transport.deliver = deliver;
    },
    listening() {
      transport.listenings += 1;
    },
  };
  return { transport, calls };
}

// The fake test host: fetch answers from `answer(url, body)`; every EventSource is recorded.
function fakeHttpHost(answer) {
  const requests = [];
  const sources = [];
  class EventSource {
    constructor(url) {
      this.url = url;
      sources.push(this);
    }
  }
  async function fetch(url, init) {
    requests.push({ url, init: plain(init), body: JSON.parse(init.body) });
    const reply = await answer(url, JSON.parse(init.body));
    return { json: async () => reply };
  }
  return { globals: { fetch, EventSource }, requests, sources };
}

// The fake window: the message handler "kardelo" answering each posted text through `answer`.
function fakeWindowHost(answer) {
  const posted = [];
  const kardelo = {
    postMessage: async (text) => {
      posted.push(JSON.parse(text));
      return answer(JSON.parse(text));
    },
  };
  return { globals: { webkit: { messageHandlers: { kardelo } } }, posted };
}

test("the page gains only the read-only __KARDELO__, confirm and alert (and the window's event entry)", () => {
  const cases = [
    { host: "window", globals: {}, added: ["__KARDELO_DELIVER__", "__KARDELO__", "alert", "confirm"] },
    { host: "test host", globals: fakeHttpHost(() => ({})).globals, added: ["__KARDELO__", "alert", "confirm"] },
  ];
  for (const c of cases) {
    const { page } = newPage(c.globals);
    const before = new Set(Object.getOwnPropertyNames(page));
    inject(page, TRANSPORTS[c.host]);
    const added = Object.getOwnPropertyNames(page).filter((n) => !before.has(n));
    assert.deepEqual(added.sort(), c.added, c.host);

    for (const name of ["__KARDELO__", "__KARDELO_DELIVER__"].filter((n) => c.added.includes(n))) {
      const d = Object.getOwnPropertyDescriptor(page, name);
      assert.deepEqual([d.writable, d.configurable, d.enumerable], [false, false, false], c.host + " " + name);
    }
    const bridge = page.__KARDELO__;
    assert.ok(Object.isFrozen(bridge) && Object.isFrozen(bridge.dialog), c.host);
    assert.deepEqual(Object.keys(bridge), ["invoke", "listen", "dialog", "onDragDrop"], c.host);
    assert.deepEqual(Object.keys(bridge.dialog), ["open", "save", "confirm", "message"], c.host);
    assert.throws(() => vm.runInContext('"use strict"; window.__KARDELO__ = {};', page), { name: "TypeError" }, c.host);
    assert.equal(page.__KARDELO__, bridge, c.host);
  }
});

test("invoke answers the command's value, rejects with its error text and sends {} for no arguments", async () => {
  const { transport, calls } = fakeTransport(({ invoke }) =>
    invoke === "get_status" ? { ok: true, value: { status: "done" } } : { ok: false, error: "Command " + invoke + " not found" },
  );
  const { page } = newPage({ fakeTransport: transport });
  inject(page, FAKE_TRANSPORT);
  const bridge = page.__KARDELO__;

  assert.deepEqual(plain(await bridge.invoke("get_status", { projectId: "p1" })), { status: "done" });
  await assert.rejects(bridge.invoke("nope"), (e) => e === "Command nope not found");
  assert.deepEqual(calls, [
    { invoke: "get_status", args: { projectId: "p1" } },
    { invoke: "nope", args: {} },
  ]);
  // A failure of the transport itself reaches the page as the transport gave it.
  transport.invoke = () => Promise.reject("bridge unavailable");
  await assert.rejects(bridge.invoke("get_status"), (e) => e === "bridge unavailable");
});

test("dialogs send their kind, text and options and answer in the page's terms", async () => {
  const cases = [
    { call: (b) => b.dialog.open(), answer: null, kind: "open", request: { options: {} }, want: null },
    {
      call: (b) => b.dialog.open({ multiple: true }),
      answer: ["/a.jpg", "/b.png"],
      kind: "open",
      request: { options: { multiple: true } },
      want: ["/a.jpg", "/b.png"],
    },
    {
      call: (b) => b.dialog.save({ defaultPath: "台北團.csv" }),
      answer: "/home/u/台北團.csv",
      kind: "save",
      request: { options: { defaultPath: "台北團.csv" } },
      want: "/home/u/台北團.csv",
    },
    {
      call: (b) => b.dialog.confirm("刪除此專案？", { kind: "warning" }),
      answer: true,
      kind: "confirm",
      request: { message: "刪除此專案？", options: { kind: "warning" } },
      want: true,
    },
    { call: (b) => b.dialog.confirm(42), answer: null, kind: "confirm", request: { message: "42", options: {} }, want: false },
    {
      call: (b) => b.dialog.message("已匯出", { title: "匯出" }),
      answer: "ignored",
      kind: "message",
      request: { message: "已匯出", options: { title: "匯出" } },
      want: undefined,
    },
    { call: (_, w) => w.confirm("捨棄？"), answer: 1, kind: "confirm", request: { message: "捨棄？", options: {} }, want: true },
    { call: (_, w) => w.alert("完成"), answer: null, kind: "message", request: { message: "完成", options: {} }, want: undefined },
  ];
  for (const [i, c] of cases.entries()) {
    const { transport, calls } = fakeTransport(() => ({ answer: c.answer }));
    const { page } = newPage({ fakeTransport: transport });
    inject(page, FAKE_TRANSPORT);
    const got = await c.call(page.__KARDELO__, page);
    assert.deepEqual(plain(got), c.want, "case " + i);
    assert.deepEqual(calls, [{ dialog: c.kind, request: c.request }], "case " + i);
  }
});

test("events reach the listeners of their name in order; a throwing handler and unlisten spare the others", async () => {
  const { transport } = fakeTransport(() => ({}));
  transport.start = (deliver) => {
    transport.starts += 1;
    transport.deliver = deliver;
    transport.bridgeAtStart = typeof page.__KARDELO__;
  };
  const { page, errors } = newPage({ fakeTransport: transport });
  inject(page, FAKE_TRANSPORT);
  const bridge = page.__KARDELO__;
  // The transport is started once, before the page can see the bridge, and told of every listener.
  assert.equal(transport.starts, 1);
  assert.equal(transport.bridgeAtStart, "undefined");
  assert.equal(transport.listenings, 0);

  const seen = [];
  const offFirst = await bridge.listen("progress", (e) => {
    seen.push(["first", e.event, plain(e.payload)]);
    if (e.payload.n === 1) throw new Error("handler failed");
  });
  await bridge.listen("progress", (e) => seen.push(["second", e.event, plain(e.payload)]));
  await bridge.listen("other", (e) => seen.push(["other", e.event, plain(e.payload)]));
  const offDrop = await bridge.onDragDrop((p) => seen.push(["drop", plain(p)]));
  assert.equal(transport.listenings, 4);

  transport.deliver({ event: "progress", payload: { n: 1 } });
  transport.deliver({ event: "nobody", payload: {} });
  transport.deliver({ event: "__drag-drop", payload: { type: "drop", paths: ["/p.jpg"] } });
  transport.deliver({ event: "other", payload: null });
  offFirst();
  offFirst();
  offDrop();
  transport.deliver({ event: "progress", payload: { n: 2 } });
  transport.deliver({ event: "__drag-drop", payload: { type: "leave", paths: [] } });

  assert.deepEqual(seen, [
    ["first", "progress", { n: 1 }],
    ["second", "progress", { n: 1 }],
    ["drop", { type: "drop", paths: ["/p.jpg"] }],
    ["other", "other", null],
    ["second", "progress", { n: 2 }],
  ]);
  assert.equal(errors.length, 1);
  assert.equal(errors[0].message, "handler failed");
});

test("window: without its message handler every request fails with 'bridge unavailable'", async () => {
  const { page } = newPage();
  inject(page, TRANSPORTS.window);
  await assert.rejects(page.__KARDELO__.invoke("get_status", {}), (e) => e === "bridge unavailable");
  await assert.rejects(page.__KARDELO__.dialog.confirm("?"), (e) => e === "bridge unavailable");
  await assert.rejects(page.confirm("?"), (e) => e === "bridge unavailable");
});

test("window: requests are JSON messages to the handler and its replies are read back", async () => {
  const host = fakeWindowHost((request) => {
    if (request.name === "broken") return "not json";
    if (request.name === "gone") return Promise.reject(new Error("page closed"));
    if (request.type === "dialog") return JSON.stringify({ answer: ["/x.jpg"] });
    return JSON.stringify(request.name === "get_status" ? { ok: true, value: "done" } : { ok: false, error: "不行" });
  });
  const { page } = newPage(host.globals);
  inject(page, TRANSPORTS.window);
  const bridge = page.__KARDELO__;

  assert.equal(await bridge.invoke("get_status", { projectId: "p" }), "done");
  await assert.rejects(bridge.invoke("lock"), (e) => e === "不行");
  // A reply that cannot be read, or a message the window refused, rejects with its text.
  await assert.rejects(bridge.invoke("broken"), (e) => typeof e === "string" && e.startsWith("SyntaxError"));
  await assert.rejects(bridge.invoke("gone"), (e) => e === "Error: page closed");
  assert.deepEqual(plain(await bridge.dialog.open({ multiple: true })), ["/x.jpg"]);
  assert.deepEqual(host.posted, [
    { type: "invoke", name: "get_status", args: { projectId: "p" } },
    { type: "invoke", name: "lock", args: {} },
    { type: "invoke", name: "broken", args: {} },
    { type: "invoke", name: "gone", args: {} },
    { type: "dialog", kind: "open", options: { multiple: true } },
  ]);
});

test("window: events pushed through __KARDELO_DELIVER__ from the start reach listeners in push order", async () => {
  const { page } = newPage(fakeWindowHost(() => "{}").globals);
  inject(page, TRANSPORTS.window);
  // The window pushes as soon as the page exists: an event before any listener is simply unheard.
  vm.runInContext('window.__KARDELO_DELIVER__({ event: "progress", payload: 0 });', page);
  const seen = [];
  await page.__KARDELO__.listen("progress", (e) => seen.push(e.payload));
  await page.__KARDELO__.onDragDrop((p) => seen.push(p.type));
  vm.runInContext(
    'for (let i = 1; i <= 3; i++) window.__KARDELO_DELIVER__({ event: "progress", payload: i });' +
      'window.__KARDELO_DELIVER__({ event: "__drag-drop", payload: { type: "enter", paths: [] } });',
    page,
  );
  assert.deepEqual(seen, [1, 2, 3, "enter"]);
});

test("test host: commands and dialogs are posted to its routes; when it is gone a command never settles", async () => {
  let reachable = true;
  const host = fakeHttpHost((url) => {
    if (!reachable) return Promise.reject(new TypeError("Failed to fetch"));
    if (url === "/__bridge/dialog") return { answer: "/home/u/out.xlsx" };
    return url === "/ipc/get_status" ? { ok: true, value: 7 } : { ok: false, error: "錯誤" };
  });
  const { page } = newPage(host.globals);
  inject(page, TRANSPORTS["test host"]);
  const bridge = page.__KARDELO__;

  assert.equal(await bridge.invoke("get_status", { projectId: "p" }), 7);
  await assert.rejects(bridge.invoke("a/b c"), (e) => e === "錯誤");
  assert.equal(await bridge.dialog.save({ defaultPath: "out.xlsx" }), "/home/u/out.xlsx");
  const init = { method: "POST", headers: { "Content-Type": "application/json" }, credentials: "same-origin" };
  assert.deepEqual(
    host.requests.map((r) => [r.url, r.body]),
    [
      ["/ipc/get_status", { projectId: "p" }],
      ["/ipc/a%2Fb%20c", {}],
      ["/__bridge/dialog", { kind: "save", options: { defaultPath: "out.xlsx" } }],
    ],
  );
  for (const r of host.requests) {
    const { body, ...rest } = r.init;
    assert.deepEqual(rest, init, r.url);
  }

  reachable = false;
  assert.equal(await settledWithin(bridge.invoke("get_status")), "pending");
  // A dialog has no such rule: it fails as the request failed.
  const failed = await settledWithin(bridge.dialog.confirm("?"));
  assert.equal(failed.error && failed.error.message, "Failed to fetch");
});

test("test host: the event stream opens at the first listener, once, and hands on its frames in order", async () => {
  const host = fakeHttpHost(() => ({}));
  const { page } = newPage(host.globals);
  inject(page, TRANSPORTS["test host"]);
  assert.equal(host.sources.length, 0);

  const seen = [];
  await page.__KARDELO__.listen("progress", (e) => seen.push(e.payload));
  await page.__KARDELO__.onDragDrop((p) => seen.push(p.type));
  assert.deepEqual(
    host.sources.map((s) => s.url),
    ["/__bridge/events"],
  );
  const push = (data) => host.sources[0].onmessage({ data });
  push(JSON.stringify({ event: "progress", payload: 1 }));
  push("not json");
  push(JSON.stringify({ event: "__drag-drop", payload: { type: "over", paths: [] } }));
  push(JSON.stringify({ event: "progress", payload: 2 }));
  assert.deepEqual(seen, [1, "over", 2]);
});

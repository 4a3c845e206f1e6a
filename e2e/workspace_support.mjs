// Helpers of the workspace page tests: the test host's dialog answers, drops and dialog log,
// the command bodies the page sends, and the folder where screenshots are kept.
import { mkdirSync } from "node:fs";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startHost, openPage, setupPin, call } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// Screenshots for a person to look at: KARDELO_ARTIFACTS, else build/test-artifacts of the tree.
export function artifactsDir() {
  const dir = process.env.KARDELO_ARTIFACTS || resolve(here, "..", "build", "test-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

async function testPost(host, path, body) {
  const token = new URL(host.url).searchParams.get("token");
  const res = await fetch(`${host.origin}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kardelo-Token": token },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: HTTP ${res.status}`);
}

// Queues the answer of the next dialog of `kind` ("open", "save", "confirm", "message").
export const answerDialog = (host, kind, answer) => testPost(host, "/__test/dialog-answer", { kind, answer });

// Sends a drag-and-drop event of the window to the page.
export const dragDrop = (host, type, paths = []) => testPost(host, "/__test/drag-drop", { type, paths });

// Every dialog the page asked for, in order.
export async function dialogLog(host) {
  const token = new URL(host.url).searchParams.get("token");
  const res = await fetch(`${host.origin}/__test/dialogs`, { headers: { "X-Kardelo-Token": token } });
  return res.json();
}

// Starts the program, opens the page, sets the PIN and waits for the frame. `before(host)`
// runs first (project set-up through the commands). `calls` collects {name, args} of every
// command the page sends.
export async function workspacePage(chromium, { before, width = 1280, height = 800 } = {}) {
  const host = await startHost();
  if (before) await before(host);
  const opened = await openPage(chromium.browser, host, { width, height });
  const calls = [];
  opened.page.on("request", (req) => {
    const u = new URL(req.url());
    if (!u.pathname.startsWith("/ipc/")) return;
    let args = null;
    try {
      args = JSON.parse(req.postData() || "null");
    } catch (_) {
      args = null;
    }
    calls.push({ name: decodeURIComponent(u.pathname.slice(5)), args });
  });
  await opened.page.locator("#lockOverlay[data-mode=setup]").waitFor();
  await setupPin(opened.page);
  await opened.page.locator("#topnav .nav-tab").first().waitFor();
  return {
    host,
    calls,
    ...opened,
    named: (name) => calls.filter((c) => c.name === name),
    async close() {
      await opened.close();
      await host.stop();
    },
  };
}

// The text of every toast shown so far (the page keeps each for 2.8 s; this watches them all).
export async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver((list) => {
      for (const m of list) {
        for (const n of m.addedNodes) {
          if (n.classList && n.classList.contains("toast")) {
            window.__toasts.push({ text: n.querySelector(".toast-text").textContent, kind: n.className.replace(/^toast toast-/, "") });
          }
        }
      }
    }).observe(document.getElementById("toastStack"), { childList: true });
  });
  return {
    all: () => page.evaluate(() => window.__toasts.slice()),
    waitFor: (text) =>
      page.waitForFunction((t) => window.__toasts.some((x) => x.text === t), text, { timeout: 600000 }),
  };
}

export { call };

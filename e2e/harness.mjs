// Shared setup of the browser tests: the real program in test-host mode over a temporary data
// folder, and Debian's Chromium driven by playwright-core. Every command the page sends is
// logged from the /ipc requests it makes.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { startXvfb, until, x } from "./xvfb.mjs";

export const KARDELO_BIN = process.env.KARDELO_BIN;
export const CHROMIUM = process.env.KARDELO_CHROMIUM || "/usr/bin/chromium";
const HERE = dirname(fileURLToPath(import.meta.url));

// Starts `kardelo --test-host` with XDG_DATA_HOME in a fresh folder (or `dataHome`).
// A folder starts with the first-run tour marked as seen, so that it does not cover the
// page under test; `{ tour: true }` leaves it unseen. Answers {url, origin, dataHome, stop()}.
export async function startHost(dataHome, { tour = false } = {}) {
  if (!KARDELO_BIN) throw new Error("KARDELO_BIN is not set");
  const home = dataHome || mkdtempSync(join(tmpdir(), "kardelo-ui-"));
  const tourSeen = join(home, "com.zelvor.desktop", ".pref_onboarding_done");
  if (!tour && !existsSync(tourSeen)) {
    mkdirSync(join(home, "com.zelvor.desktop"), { recursive: true });
    writeFileSync(tourSeen, "1");
  }
  const child = spawn(KARDELO_BIN, ["--test-host"], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const onData = (d) => {
      out += d;
      const m = /KARDELO_TEST_HOST_URL=(\S+)/.exec(out);
      if (m) {
        child.stdout.off("data", onData);
        resolve(m[1]);
      }
    };
    child.stdout.on("data", onData);
    child.once("exit", (code) => reject(new Error(`kardelo exited early (${code}): ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  return {
    url,
    origin: new URL(url).origin,
    dataHome: home,
    stderr: () => stderr,
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null) child.kill("SIGTERM");
      const result = await exited;
      if (!keepData && !dataHome) rmSync(home, { recursive: true, force: true });
      return result;
    },
  };
}

// The ids of the visible windows named "Kardelo" on the display of `env`.
export async function visibleKardeloWindows(env) {
  return (await x(env, "xdotool", ["search", "--onlyvisible", "--name", "^Kardelo$"])).trim().split(/\s+/).filter(Boolean);
}

// Starts a private Xvfb display and the real window program on it, with XDG_DATA_HOME `dataHome`
// and the variables of `extraEnv`, and waits for its visible window. Answers {env, window, child,
// stderr(), requestClose(), exitWithin(ms), stop()}: requestClose() asks the window manager to
// close the window (tools/close-window.py); exitWithin() answers {code, signal} once the process
// has ended, or null after `ms`; stop() kills a process still running and stops Xvfb. The data
// folder stays the caller's.
export async function startWindow(dataHome, extraEnv = {}) {
  if (!KARDELO_BIN) throw new Error("KARDELO_BIN is not set");
  const xvfb = await startXvfb();
  const env = { ...process.env, DISPLAY: xvfb.display, XDG_DATA_HOME: dataHome, NO_AT_BRIDGE: "1", ...extraEnv };
  delete env.WAYLAND_DISPLAY;
  const child = spawn(KARDELO_BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const stop = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    xvfb.stop();
  };
  try {
    const window = await until("the window", async () => (await visibleKardeloWindows(env))[0]);
    return {
      env,
      window,
      child,
      stderr: () => stderr,
      requestClose: () => promisify(execFile)("python3", [join(HERE, "tools", "close-window.py"), window], { env }),
      async exitWithin(ms = 30000) {
        let timer;
        const end = await Promise.race([exited, new Promise((r) => (timer = setTimeout(() => r(null), ms)))]);
        clearTimeout(timer);
        return end;
      },
      stop,
    };
  } catch (e) {
    stop();
    throw e;
  }
}

// Launches Chromium headless with a fresh profile (its --user-data-dir). Answers
// {browser, stop()}; `browser` is the profile's context, in which the tests open pages.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "kardelo-chromium-"));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    async stop() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page of `host` in a new page of `browser`; `ipc` collects command names in order.
export async function openPage(browser, host, { width = 1280, height = 800 } = {}) {
  const page = await browser.newPage();
  await page.setViewportSize({ width, height });
  const ipc = [];
  page.on("request", (req) => {
    const u = new URL(req.url());
    if (u.pathname.startsWith("/ipc/")) ipc.push(decodeURIComponent(u.pathname.slice(5)));
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(host.url);
  return { page, ipc, errors, close: () => page.close() };
}

// Calls a command directly through the host's bridge endpoint (for test set-up).
export async function call(host, name, args = {}) {
  const token = new URL(host.url).searchParams.get("token");
  const res = await fetch(`${host.origin}/ipc/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kardelo-Token": token },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (!body.ok) throw new Error(body.error);
  return body.value;
}

// The lock screen moves the focus into its first field shortly after it appears; typing
// before that would race the focus change.
export async function waitForPinFocus(page) {
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === "lockPin");
}

// Fills the setup screen and enters the application.
export async function setupPin(page, pin = "1234") {
  await waitForPinFocus(page);
  await page.locator("#lockPin").fill(pin);
  await page.locator("#lockPin2").fill(pin);
  await page.locator("#lockSubmit").click();
  await page.locator("#lockOverlay").waitFor({ state: "detached" });
}

export const LOCK_SCREEN_COMMANDS = new Set(["auth_status", "setup_pin", "verify_pin", "biometric_unlock"]);

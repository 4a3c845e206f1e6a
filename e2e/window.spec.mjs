// The real window under Xvfb: a normal start opens the window "Kardelo" showing the PIN setup
// screen (a screenshot proves it is not blank), typing a PIN goes through the WebKit bridge to
// the core and back (the hash file appears and the lock screen goes away), and closing the
// window ends the process with status 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { sleep, until, startXvfb, x } from "./xvfb.mjs";
import { KARDELO_BIN } from "./harness.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
// Screenshots are kept for a person to look at: in KARDELO_ARTIFACTS, else a temporary folder.
const artifacts = process.env.KARDELO_ARTIFACTS || mkdtempSync(join(tmpdir(), "kardelo-window-"));

async function screenshot(env, name) {
  const file = join(artifacts, name);
  await run("import", ["-window", "root", file], { env });
  const { stdout } = await run("convert", [file, "-format", "%k", "info:"]);
  return { file, colours: Number(stdout.trim()) };
}

test("the window shows the PIN setup screen, answers through the bridge and closes with status 0", async () => {
  assert.ok(KARDELO_BIN, "KARDELO_BIN is not set");
  mkdirSync(artifacts, { recursive: true });
  const xvfb = await startXvfb();
  const dataHome = mkdtempSync(join(tmpdir(), "kardelo-window-data-"));
  const env = { ...process.env, DISPLAY: xvfb.display, XDG_DATA_HOME: dataHome, NO_AT_BRIDGE: "1" };
  delete env.WAYLAND_DISPLAY;
  let child;
  try {
    child = spawn(KARDELO_BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

    const window = await until("the window", async () => {
      const ids = (await x(env, "xdotool", ["search", "--onlyvisible", "--name", "^Kardelo$"])).trim().split(/\s+/).filter(Boolean);
      return ids[0];
    });
    const geometry = await x(env, "xdotool", ["getwindowgeometry", window]);
    assert.match(geometry, /Geometry: 1280x800/, geometry);

    // The page draws the lock card: many colours (text, gradient), not a blank surface.
    const setup = await until("the PIN setup screen", async () => {
      const shot = await screenshot(env, "window-setup.png");
      return shot.colours > 200 ? shot : null;
    });
    console.log("# screenshot of the setup screen: " + setup.file + " (" + setup.colours + " colours)");

    // A command round trip: typing the PIN twice and Enter sends setup_pin through the bridge.
    await x(env, "xdotool", ["windowfocus", "--sync", window]);
    await sleep(300);
    await x(env, "xdotool", ["type", "--delay", "60", "2580"]);
    await x(env, "xdotool", ["key", "Tab"]);
    await x(env, "xdotool", ["type", "--delay", "60", "2580"]);
    await x(env, "xdotool", ["key", "Return"]);
    const pinFile = join(dataHome, "com.zelvor.desktop", ".pin_hash");
    await until("the PIN hash written by setup_pin", async () => existsSync(pinFile), 30000);

    // The answer came back: the lock card is gone and the frame is shown.
    const home = await until("the unlocked frame", async () => {
      const shot = await screenshot(env, "window-home.png");
      // compare prints the count of differing pixels on stderr (exit status 1 when they differ).
      const diff = await run("compare", ["-metric", "AE", setup.file, shot.file, "null:"]).then(
        (r) => Number(r.stderr),
        (e) => Number(String(e.stderr).trim()),
      );
      return diff > 10000 ? shot : null;
    }, 30000);
    console.log("# screenshot after unlocking: " + home.file);

    await run("python3", [join(here, "tools", "close-window.py"), window], { env });
    let timer;
    const end = await Promise.race([exited, new Promise((r) => (timer = setTimeout(() => r(null), 30000)))]);
    clearTimeout(timer);
    assert.ok(end, "the process did not end after its window closed");
    assert.deepEqual(end, { code: 0, signal: null }, stderr);
    child = null;
  } finally {
    if (child && child.exitCode === null) child.kill("SIGKILL");
    xvfb.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

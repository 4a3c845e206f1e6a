// The real window under Xvfb: a normal start opens the window "Kardelo" showing the PIN setup
// screen (a screenshot proves it is not blank), typing a PIN goes through the WebKit bridge to
// the core and back (the hash file appears and the lock screen goes away), and closing the
// window ends the process with status 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { sleep, until, x } from "./xvfb.mjs";
import { KARDELO_BIN, startWindow } from "./harness.mjs";

const run = promisify(execFile);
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
  const dataHome = mkdtempSync(join(tmpdir(), "kardelo-window-data-"));
  let win;
  try {
    win = await startWindow(dataHome);
    const { env, window } = win;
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

    await win.requestClose();
    const end = await win.exitWithin(30000);
    assert.ok(end, "the process did not end after its window closed");
    assert.deepEqual(end, { code: 0, signal: null }, win.stderr());
  } finally {
    win?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

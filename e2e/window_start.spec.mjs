// How the real window starts, under Xvfb: its first colour is the page's, dark when the desktop
// asks for a dark theme however it says so (GTK_THEME, the prefer-dark setting, a theme named
// "…-dark"), and the page that follows is dark too; a second start on the same data folder
// shows no window of its own but brings the running one forward; a start beside a program that
// holds the folder without a window (the test host) shows only a dialog that says why. Colours
// are sampled from screenshots of the display, as the operator would see them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { sleep, until, x } from "./xvfb.mjs";
import { KARDELO_BIN, call, startHost, startWindow, visibleKardeloWindows } from "./harness.mjs";
import { artifactsDir } from "./workspace_support.mjs";

const run = promisify(execFile);

// The window's position and size on the display.
async function geometry(env, window) {
  const text = await x(env, "xdotool", ["getwindowgeometry", "--shell", window]);
  const value = (key) => Number(new RegExp(`^${key}=(\\d+)$`, "m").exec(text)[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

// A screenshot of the display: the colour at each of `points` ({x, y}) as [r, g, b], and the
// number of colours in the picture.
async function sample(env, file, points) {
  await run("import", ["-window", "root", file], { env });
  const format = points.map((p) => `%[pixel:p{${p.x},${p.y}}] `).join("") + "%k";
  const { stdout } = await run("convert", [file, "-depth", "8", "-format", format, "info:"]);
  const parts = stdout.trim().split(/\s+/);
  const colours = Number(parts.pop());
  const rgb = parts.map((t) => {
    const m = /\((\d+),(\d+),(\d+)/.exec(t);
    if (m) return [Number(m[1]), Number(m[2]), Number(m[3])];
    const named = { white: [255, 255, 255], black: [0, 0, 0], red: [255, 0, 0] }[t];
    if (!named) throw new Error("unreadable colour " + t);
    return named;
  });
  return { rgb, colours };
}

const isDark = ([r, g, b]) => Math.max(r, g, b) < 80;
const isLight = ([r, g, b]) => Math.min(r, g, b) > 200;

const DARK_STARTS = [
  { what: "GTK_THEME=Adwaita:dark", env: { GTK_THEME: "Adwaita:dark" }, dark: true },
  { what: "GTK_THEME=Adwaita-dark", env: { GTK_THEME: "Adwaita-dark" }, dark: true },
  { what: "the prefer-dark setting", settings: "gtk-application-prefer-dark-theme=1", dark: true },
  { what: "a light desktop", dark: false },
];

test("the window's first colour is the page's: dark on a dark desktop however it says so", async () => {
  assert.ok(KARDELO_BIN, "KARDELO_BIN is not set");
  assert.equal(process.env.GTK_THEME, undefined, "the tests' own GTK_THEME would decide every case");
  for (const start of DARK_STARTS) {
    const dataHome = mkdtempSync(join(tmpdir(), "kardelo-start-data-"));
    // A settings file of its own for each start (and none of the machine's).
    const config = join(dataHome, "config");
    mkdirSync(join(config, "gtk-3.0"), { recursive: true });
    writeFileSync(join(config, "gtk-3.0", "settings.ini"), "[Settings]\n" + (start.settings || "") + "\n");
    let win;
    try {
      win = await startWindow(dataHome, { XDG_CONFIG_HOME: config, ...(start.env || {}) });
      const { env, window } = win;
      const g = await geometry(env, window);
      // Inside the window, away from the lock card: page background from the first frame on.
      const points = [
        { x: g.x + 12, y: g.y + 12 },
        { x: g.x + g.width - 12, y: g.y + g.height - 12 },
      ];
      const samples = [];
      const shot = join(artifactsDir(), `window-start-${start.dark ? "dark" : "light"}.png`);
      // From the moment the window is visible until the PIN card is drawn.
      await until("the PIN setup card", async () => {
        const s = await sample(env, shot, points);
        samples.push(...s.rgb);
        return s.colours > 200;
      });
      const wrong = samples.filter((c) => !(start.dark ? isDark(c) : isLight(c)));
      assert.deepEqual(wrong, [], `${start.what}: colours of the wrong theme among ${samples.length} samples`);
      console.log(`# ${start.what}: ${samples.length} samples, all ${start.dark ? "dark" : "light"}; ${shot}`);
    } finally {
      win?.stop();
      rmSync(dataHome, { recursive: true, force: true });
    }
  }
});

// Starts the window program once more on the display and data folder of `env`. Answers
// {exited: Promise<{code, signal}>, stderr()}.
function startAgain(env) {
  const child = spawn(KARDELO_BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  return { child, exited, stderr: () => stderr };
}

test("a second start brings the running window forward and shows no window of its own", async () => {
  assert.ok(KARDELO_BIN, "KARDELO_BIN is not set");
  const dataHome = mkdtempSync(join(tmpdir(), "kardelo-second-data-"));
  let win;
  let cover;
  try {
    win = await startWindow(dataHome, { GTK_THEME: "Adwaita:dark" });
    const { env, window } = win;
    const g = await geometry(env, window);
    const centre = { x: g.x + 20, y: g.y + Math.round(g.height / 2) };
    const shot = join(artifactsDir(), "window-second-start.png");
    await until("the PIN setup card", async () => (await sample(env, shot, [centre])).colours > 200);

    // Another program's window covers it and has the focus.
    cover = spawn("xlogo", ["-bg", "red", "-geometry", "1400x900+0+0", "-name", "cover"], { env, stdio: "ignore" });
    const coverId = await until("the covering window", async () =>
      (await x(env, "xdotool", ["search", "--onlyvisible", "--classname", "cover"])).trim().split(/\s+/)[0],
    );
    await x(env, "xdotool", ["windowfocus", "--sync", coverId]);
    await until("the window covered", async () => {
      const [c] = (await sample(env, shot, [centre])).rgb;
      return c[0] > 200 && c[1] < 60 ? c : null;
    });

    // The second start: never a second window, and it ends at once with status 0.
    const second = startAgain(env);
    let most = 0;
    let ended = null;
    second.exited.then((e) => (ended = e));
    const deadline = Date.now() + 30000;
    while (!ended && Date.now() < deadline) {
      most = Math.max(most, (await visibleKardeloWindows(env)).length);
      await sleep(50);
    }
    assert.ok(ended, "the second start did not end");
    assert.deepEqual(ended, { code: 0, signal: null }, second.stderr());
    assert.equal(most, 1, "a second window showed");
    assert.match(second.stderr(), /its window was brought forward/);

    // The running window is on top again, and has the focus.
    await until("the window in front", async () => isDark((await sample(env, shot, [centre])).rgb[0]));
    assert.equal((await x(env, "xdotool", ["getwindowfocus"])).trim(), window);
    assert.deepEqual(await visibleKardeloWindows(env), [window]);
    assert.equal(win.child.exitCode, null, "the running window ended");
    console.log("# the window brought forward: " + shot);

    await win.requestClose();
    assert.deepEqual(await win.exitWithin(30000), { code: 0, signal: null }, win.stderr());
  } finally {
    cover?.kill("SIGTERM");
    win?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

test("a start beside a program that holds the data folder without a window shows only why", async () => {
  assert.ok(KARDELO_BIN, "KARDELO_BIN is not set");
  const dataHome = mkdtempSync(join(tmpdir(), "kardelo-held-data-"));
  const host = await startHost(dataHome);
  let win;
  try {
    // The window program's start: the one window it shows is the dialog, not the 1280 x 800 one.
    win = await startWindow(dataHome);
    const { env, window } = win;
    const g = await geometry(env, window);
    assert.ok(g.width < 900 && g.height < 600, `a window of ${g.width} x ${g.height} showed`);
    assert.deepEqual(await visibleKardeloWindows(env), [window]);
    const shot = join(artifactsDir(), "window-start-refused.png");
    await run("import", ["-window", "root", shot], { env });
    console.log("# the refusal: " + shot);
    await x(env, "xdotool", ["windowfocus", "--sync", window]);
    await x(env, "xdotool", ["key", "Return"]);
    const end = await win.exitWithin(30000);
    assert.deepEqual(end, { code: 1, signal: null }, win.stderr());
    assert.match(win.stderr(), /Kardelo 已經在使用資料夾 .*（另一個 Kardelo 正在執行）/);
    // The program that holds the folder goes on serving.
    assert.equal(typeof (await call(host, "auth_status")).pin_set, "boolean");
  } finally {
    win?.stop();
    await host.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

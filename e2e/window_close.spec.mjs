// Closing the real window under Xvfb with unsaved edits: the window asks first, with the
// page's own Traditional Chinese buttons even though the system locale is not Chinese; staying
// keeps the window and the process, discarding closes it with status 0. A row is recognised
// through the test host on the same data folder beforehand (the real PP-OCR engine), and the
// position of its first field is measured in Chromium on the same page at the window's size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { sleep, until, x } from "./xvfb.mjs";
import { KARDELO_BIN, startHost, startBrowser, startWindow, visibleKardeloWindows, openPage, call } from "./harness.mjs";
import { writePassportPhotos } from "./documents.mjs";
import { artifactsDir } from "./workspace_support.mjs";

const run = promisify(execFile);
const PIN = "2580";

let chromium;
let photos;
before(async () => {
  chromium = await startBrowser();
  photos = mkdtempSync(join(tmpdir(), "kardelo-close-photos-"));
});
after(async () => {
  await chromium.stop();
  rmSync(photos, { recursive: true, force: true });
});

// Takes a screenshot into the artifacts and answers its number of distinct colours.
async function colours(env, name) {
  const file = join(artifactsDir(), name);
  await run("import", ["-window", "root", file], { env });
  const { stdout } = await run("convert", [file, "-format", "%k", "info:"]);
  return Number(stdout.trim());
}

const visibleKardelo = visibleKardeloWindows;

test("closing the window with unsaved edits asks first; staying keeps it, discarding closes it", async () => {
  assert.ok(KARDELO_BIN, "KARDELO_BIN is not set");
  const dataHome = mkdtempSync(join(tmpdir(), "kardelo-close-data-"));
  // A project with one recognised row, through the test host.
  const [photo] = await writePassportPhotos(chromium.browser, photos, [
    {
      name: "lin.jpg",
      person: {
        surname: "LIN", givenNames: "MEI LING", chineseName: "林美玲", passportNumber: "312345678",
        birth: "850715", sex: "F", expiry: "320308", personalNumber: "A123456789",
      },
    },
  ]);
  const host = await startHost(dataHome);
  let target;
  try {
    await call(host, "setup_pin", { pin: PIN });
    const projectId = (await call(host, "create_project", { name: "關閉團" })).id;
    await call(host, "upload_files", { projectId, filePaths: [photo] });
    await call(host, "start_processing", { projectId });
    await until("the recognised row", async () => (await call(host, "get_status", { projectId })).status === "done", 300000);
    assert.equal((await call(host, "get_results", { projectId })).length, 1);

    // Where the first editable field sits at the window's size.
    const opened = await openPage(chromium.browser, host, { width: 1280, height: 800 });
    try {
      // This program was unlocked by setup_pin above: the page goes straight in.
      const input = opened.page.locator('#workspace .field-input[data-key="english_name"]');
      await input.waitFor();
      const box = await input.boundingBox();
      target = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    } finally {
      await opened.close();
    }
  } finally {
    await host.stop({ keepData: true });
  }

  let win;
  try {
    // A locale that is not Chinese: the buttons must still be the page's own texts.
    win = await startWindow(dataHome, { LC_ALL: "C.UTF-8", LANGUAGE: "en" });
    const { env, window, child } = win;

    // Unlock once the lock screen is drawn, wait for the workspace with its photo, then edit the
    // English name and leave the field (the edit is recorded).
    await until("the lock screen", async () => (await colours(env, "window-close-lock.png")) > 200, 120000);
    await sleep(300);
    await x(env, "xdotool", ["windowfocus", "--sync", window]);
    await x(env, "xdotool", ["type", "--delay", "60", PIN]);
    await x(env, "xdotool", ["key", "Return"]);
    await until("the workspace with its photo", async () => (await colours(env, "window-close-workspace.png")) > 2000, 120000);
    await sleep(500);
    await x(env, "xdotool", ["mousemove", "--window", window, String(target.x), String(target.y), "click", "1"]);
    await sleep(300);
    await x(env, "xdotool", ["key", "End"]);
    await x(env, "xdotool", ["type", "--delay", "60", "X"]);
    await x(env, "xdotool", ["key", "Tab"]);
    await sleep(500);
    const edited = join(artifactsDir(), "window-unsaved-edit.png");
    await run("import", ["-window", "root", edited], { env });
    console.log("# screenshot of the edited workspace: " + edited);

    const question = async () => {
      await win.requestClose();
      return until("the close question", async () => (await visibleKardelo(env)).find((id) => id !== window), 15000);
    };

    // First close: the question; Escape answers "stay".
    const dialog = await question();
    await sleep(500);
    const shot = join(artifactsDir(), "window-close-question.png");
    await run("import", ["-window", "root", shot], { env });
    console.log("# screenshot of the close question: " + shot);
    assert.equal(child.exitCode, null, "the window stays open while the question is shown");
    await x(env, "xdotool", ["windowfocus", "--sync", dialog]);
    await x(env, "xdotool", ["key", "Escape"]);
    await until("the question gone", async () => (await visibleKardelo(env)).length === 1, 15000);
    await sleep(500);
    assert.equal(child.exitCode, null, "staying keeps the process");
    assert.deepEqual(await visibleKardelo(env), [window]);

    // Second close: the destructive button (next after the focused 留下) closes the window.
    const again = await question();
    await sleep(300);
    await x(env, "xdotool", ["windowfocus", "--sync", again]);
    await x(env, "xdotool", ["key", "Tab"]);
    await x(env, "xdotool", ["key", "space"]);
    assert.deepEqual(await win.exitWithin(30000), { code: 0, signal: null }, win.stderr());
  } catch (e) {
    console.log("# kardelo stderr: " + (win ? win.stderr() : ""));
    throw e;
  } finally {
    win?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

// A real file dropped on the real window under Xvfb: the project prepared through the test
// host, the window unlocked by typing the PIN, then a drag source speaking XDND (as a file
// manager does) drops a passport photo on the window. The page hands the path to
// `upload_files`: the photo is imported into the project (its hash is listed) and recognised.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { sleep, until, x } from "./xvfb.mjs";
import { KARDELO_BIN, startHost, startBrowser, startWindow, call } from "./harness.mjs";
import { writePassportPhotos } from "./documents.mjs";
import { artifactsDir } from "./workspace_support.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

let photo;
let photos;
before(async () => {
  photos = mkdtempSync(join(tmpdir(), "kardelo-drop-photos-"));
  const chromium = await startBrowser();
  try {
    [photo] = await writePassportPhotos(chromium.browser, photos, [
      {
        name: "dropped passport.jpg",
        person: {
          surname: "LIN", givenNames: "MEI LING", chineseName: "林美玲", passportNumber: "312345678",
          birth: "850715", sex: "F", expiry: "320308", personalNumber: "A123456789",
        },
      },
    ]);
  } finally {
    await chromium.stop();
  }
});
after(() => rmSync(photos, { recursive: true, force: true }));

test("a file dropped on the real window is uploaded into the open project", async () => {
  assert.ok(KARDELO_BIN, "KARDELO_BIN is not set");
  const dataHome = mkdtempSync(join(tmpdir(), "kardelo-drop-data-"));
  // The PIN and a project, through the test host on the same data folder.
  const setup = await startHost(dataHome);
  let projectId;
  try {
    await call(setup, "setup_pin", { pin: "2580" });
    projectId = (await call(setup, "create_project", { name: "拖放團" })).id;
  } finally {
    await setup.stop({ keepData: true });
  }
  const images = join(dataHome, "com.zelvor.desktop", "projects", projectId, "images");
  const table = join(dataHome, "com.zelvor.desktop", "projects", projectId, "data.csv");
  const tableSize = () => (existsSync(table) ? statSync(table).size : 0);
  const emptyTableSize = tableSize();
  const hashes = () => (existsSync(join(images, ".hashes")) ? readFileSync(join(images, ".hashes"), "utf8").trim() : "");
  assert.equal(hashes(), "");

  let win;
  try {
    win = await startWindow(dataHome);
    const { env, window } = win;

    // Unlock: the window is on screen before its page; type once the PIN field has the focus,
    // which its focus ring in the middle of the window shows.
    await until("the focused PIN field", async () => {
      const file = join(artifactsDir(), "window-lock.png");
      await run("import", ["-window", "root", file], { env });
      const { stdout } = await run("convert", [file, "-crop", "1x800+700+50", "txt:-"]);
      return /#ECF6F3/i.test(stdout);
    });
    await x(env, "xdotool", ["windowfocus", "--sync", window]);
    await x(env, "xdotool", ["type", "--delay", "60", "2580"]);
    await x(env, "xdotool", ["key", "Return"]);
    await sleep(1500);

    // Drop until the page has opened the project and takes it (a drop before that is ignored).
    const shot = join(artifactsDir(), "window-drop.png");
    await until(
      "the dropped photo in the project",
      async () => {
        if (hashes() !== "") return true;
        await run("python3", [join(here, "tools", "xdnd-drop.py"), window, "640", "500", photo], { env }).catch((e) => {
          throw new Error("xdnd-drop: " + (e.stderr || e.message));
        });
        await sleep(1000);
        return hashes() !== "";
      },
      60000,
    );
    assert.equal(hashes().split("\n").length, 1, "one photo imported");
    assert.equal(readdirSync(images).filter((n) => !n.startsWith(".")).length >= 1, true);

    // The upload started recognition: the result table grows once the run has merged its row.
    await until("the recognised row", async () => tableSize() > emptyTableSize, 300000);
    await sleep(2000);
    await run("import", ["-window", "root", shot], { env });
    console.log("# screenshot after the drop: " + shot);

    await win.requestClose();
    assert.deepEqual(await win.exitWithin(30000), { code: 0, signal: null }, win.stderr());
  } finally {
    win?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

// A batch of thirteen rows in the smallest window (900 x 600), in Chromium against the real
// program with the real stylesheet: the mouse wheel scrolls the tile strip, the tile chosen
// from the keyboard is in view, the strip stays where the operator scrolled it while rows are
// reloaded, and nothing on the screen moves when a run starts, goes on and ends. The run is
// the page's own (the header's 辨識 button, the status poll, the reloads, the finished band
// held and then put away); the test answers its commands (`start_processing`, `get_status`,
// `get_results`, `count_pending_images`, `get_image_data`) so that each phase is held while it
// is measured. Screenshots during the run, at its end (the finished band) and after it, in both
// themes, go to the artifacts folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, call } from "./harness.mjs";
import { workspacePage, artifactsDir } from "./workspace_support.mjs";
import { writePassportPhotos } from "./documents.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

const PEOPLE = [
  ["林美玲", "LIN MEI LING"], ["王大明", "WANG DA MING"], ["陳怡婷", "CHEN YI TING"], ["黃志明", "HUANG CHIH MING"],
  ["張雅婷", "CHANG YA TING"], ["李建宏", "LEE CHIEN HUNG"], ["吳淑芬", "WU SHU FEN"], ["劉家豪", "LIU CHIA HAO"],
  ["蔡佩君", "TSAI PEI CHUN"], ["楊宗翰", "YANG TSUNG HAN"], ["許雅雯", "HSU YA WEN"], ["鄭文傑", "CHENG WEN CHIEH"],
  ["謝欣怡", "HSIEH HSIN YI"],
];

// Thirteen passport rows, a few of them waiting for a check (amber tiles).
function batchRows() {
  return PEOPLE.map(([chinese, english], i) => {
    const row = {
      row_id: "b" + String(i + 1).padStart(7, "0"),
      chinese_name: chinese,
      english_name: english,
      sex: i % 2 ? "M" : "F",
      date_of_birth: "19" + (70 + i) + "0" + ((i % 9) + 1) + "1" + (i % 10),
      id_number: "A12345" + String(6780 + i).slice(-4),
      passport_number: "3" + String(12345600 + i),
      passport_expiry_date: "20320308",
      mrz_validated: "true",
      passport_source: "p" + (i + 1) + ".jpg",
    };
    if (i === 3 || i === 9) row.mrz_validated = "false";
    if (i === 6) row.name_review = "1";
    return row;
  });
}

// The two travel permits of the run fill in two rows of people already in the batch.
function withPermit(row, n) {
  return Object.assign({}, row, { taibaozheng_number: "0" + String(1234560 + n), taibaozheng_valid_until: "20300101", taibaozheng_source: "t" + n + ".jpg" });
}

// Answers the page's commands of the open project from `state` ({rows, pending, status}).
async function answerRun(page, state, photo) {
  const answer = (value) => ({ contentType: "application/json", body: JSON.stringify({ ok: true, value }) });
  await page.route("**/ipc/get_results", (route) => route.fulfill(answer(state.rows)));
  await page.route("**/ipc/count_pending_images", (route) => route.fulfill(answer(state.pending)));
  await page.route("**/ipc/get_status", (route) => route.fulfill(answer(state.status)));
  await page.route("**/ipc/start_processing", (route) => route.fulfill(answer({ total: state.pending })));
  await page.route("**/ipc/get_image_data", (route) => route.fulfill(answer(photo)));
}

// Where everything of the home screen is: the header's parts, the strip, each tile in the
// strip, the photos and the first fields. Tiles are measured inside the strip, whose scroll
// position is reported on its own.
const layout = (page) =>
  page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
    };
    const all = (sel) => Array.from(document.querySelectorAll(sel)).map(box);
    const strip = document.getElementById("tileStrip");
    // The counts and the band share a line: the counts' text grows during a run, so only their
    // line (top and height) and the counts' start are compared.
    const line = (el) => box(el).filter((_, i) => i % 2 === 1);
    return {
      title: all("#projectTitle"),
      counts: [box($("wsCounts")).slice(0, 2), line($("wsCounts"))[1]],
      band: line($("progressBar")),
      buttons: ["wsUpload", "wsSave", "wsExport"].map((id) => box(document.getElementById(id))),
      strip: box(strip),
      tiles: Array.from(strip.querySelectorAll(".tile")).map((t) => [t.offsetLeft, t.offsetTop, t.offsetWidth, t.offsetHeight]),
      workspace: all("#workspace"),
      slots: all("#workspace .photo-slot"),
      banners: all("#workspace .banner"),
      fields: all("#workspace .field-input").slice(0, 3),
    };
  });

const bandText = (page) => page.locator("#progressBar").evaluate((b) => (b.classList.contains("idle") ? "idle" : b.querySelector(".progress-label").textContent + " " + b.querySelector(".progress-counter").textContent));

async function screenshots(page, moment) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    const shot = join(artifactsDir(), `batch-13-${moment.replace(/ /g, "-")}-900x600-${scheme}.png`);
    await page.screenshot({ path: shot });
    console.log(`# screenshot of a batch of 13 rows ${moment} a run at 900 x 600 (${scheme}): ${shot}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

test("900 x 600, thirteen rows: the wheel scrolls the strip, nothing moves as a run starts, goes on and ends", async () => {
  const dir = mkdtempSync(join(tmpdir(), "kardelo-batch-"));
  const [photoPath] = await writePassportPhotos(chromium.browser, dir, [
    { name: "p.jpg", person: { surname: "LIN", givenNames: "MEI LING", chineseName: "林美玲", passportNumber: "312345600", birth: "700111", sex: "F", expiry: "320308", personalNumber: "A123456780" } },
  ]);
  const photo = "data:image/jpeg;base64," + readFileSync(photoPath).toString("base64");
  rmSync(dir, { recursive: true, force: true });
  const w = await workspacePage(chromium, { width: 900, height: 600, before: (host) => call(host, "create_project", { name: "四月入境團" }) });
  const { page } = w;
  try {
    const rows = batchRows();
    const state = { rows, pending: 2, status: { status: "idle", total: 0, preprocessed: 0, processed: 0, skipped: 0, failed: 0 } };
    await answerRun(page, state, photo);
    await page.evaluate(() => selectProject(currentProject));
    await page.locator("#tileStrip .tile").nth(12).waitFor();
    await page.locator('.photo-slot[data-slot="P"] img.photo-img').waitFor();
    assert.equal(await page.locator("#wsRecognize").textContent(), "辨識(2)");

    // The tiles run past the strip's edge; the mouse wheel scrolls the strip sideways and
    // nothing else.
    const strip = page.locator("#tileStrip");
    const room = await strip.evaluate((s) => s.scrollWidth - s.clientWidth);
    assert.ok(room > 0, "thirteen tiles do not fit at 900 px");
    const s = await strip.boundingBox();
    await page.mouse.move(s.x + s.width / 2, s.y + s.height / 2);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => $("tileStrip").scrollLeft > 0);
    for (let i = 0; i < 20; i++) await page.mouse.wheel(0, 120);
    await page.waitForFunction((room) => $("tileStrip").scrollLeft >= room - 1, room);
    await page.mouse.wheel(0, -240);
    await page.waitForFunction((room) => $("tileStrip").scrollLeft <= room - 200, room);
    assert.deepEqual(
      await page.evaluate(() => [document.scrollingElement.scrollTop, $("mainContent").scrollTop, $("workspace").scrollTop]),
      [0, 0, 0],
      "the wheel over the strip scrolls nothing else",
    );
    // Over the workspace the wheel still scrolls the workspace.
    const ws = await page.locator("#workspace").boundingBox();
    await page.mouse.move(ws.x + ws.width / 2, ws.y + ws.height / 2);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => $("workspace").scrollTop > 0);
    await page.evaluate(() => ($("workspace").scrollTop = 0));

    // The tile chosen from the keyboard is in view: the thirteenth, reached with Tab from the
    // first tile and chosen with Enter.
    await strip.evaluate((el) => (el.scrollLeft = 0));
    await page.locator("#tileStrip .tile").first().focus();
    const last = rows[12].row_id;
    for (let i = 0; i < 40; i++) {
      if ((await page.evaluate(() => document.activeElement.dataset.rowId || null)) === last) break;
      await page.keyboard.press("Tab");
    }
    await page.keyboard.press("Enter");
    await page.waitForFunction((id) => activeRowId === id, last);
    const tileInView = () =>
      page.evaluate(() => {
        const strip = $("tileStrip").getBoundingClientRect();
        const t = document.querySelector("#tileStrip .tile.active").getBoundingClientRect();
        return t.left >= strip.left && t.right <= strip.right;
      });
    assert.ok(await tileInView(), "the chosen tile is in view");
    assert.equal(await page.locator("#tileStrip .tile.active .tile-name").textContent(), "謝欣怡");
    // A rebuild keeps it in view, and keeps the strip where it was.
    const kept = await strip.evaluate((el) => el.scrollLeft);
    await page.evaluate(() => render());
    assert.ok(await tileInView(), "the active tile is in view after a rebuild");
    assert.equal(await strip.evaluate((el) => el.scrollLeft), kept);
    // Back to the first row, the strip scrolled on by the wheel: reloads during the run leave
    // it there (they do not bring the first tile back).
    await page.locator("#tileStrip .tile").first().click();
    await page.waitForFunction(() => $("tileStrip").scrollLeft === 0);
    await page.mouse.move(s.x + s.width / 2, s.y + s.height / 2);
    await page.mouse.wheel(0, 240);
    await page.waitForFunction(() => $("tileStrip").scrollLeft >= 200);
    const scrolled = await strip.evaluate((el) => el.scrollLeft);
    await page.mouse.move(5, 590);

    // The run: before, preprocessing, recognising (a reload with a filled-in row), finished
    // (the band held), and after the band was put away. Everything keeps its place.
    const before = await layout(page);
    assert.equal(await bandText(page), "idle");
    state.status = { status: "processing", total: 2, preprocessed: 1, processed: 0, skipped: 0, failed: 0 };
    await page.locator("#wsRecognize").click();
    await page.waitForFunction(() => !$("progressBar").classList.contains("idle") && $("progressBar").dataset.phase === "pp" && $("progressBar").querySelector(".progress-counter").textContent === "1 / 2");
    assert.equal(await page.locator("#wsRecognize").count(), 0, "the 辨識 button is gone while the run is followed");
    const preprocessing = await layout(page);

    state.rows = rows.map((r, i) => (i === 4 ? withPermit(r, 1) : r));
    state.pending = 1;
    state.status = { status: "processing", total: 2, preprocessed: 2, processed: 1, skipped: 0, failed: 0 };
    await page.waitForFunction(() => $("progressBar").querySelector(".progress-counter").textContent === "1 / 2" && $("progressBar").dataset.phase === "ocr");
    await page.waitForFunction(() => results[4] && results[4].taibaozheng_number);
    const recognising = await layout(page);
    assert.equal(await bandText(page), "辨識中... 1 / 2");
    await screenshots(page, "during");

    state.rows = state.rows.map((r, i) => (i === 8 ? withPermit(r, 2) : r));
    state.pending = 0;
    state.status = { status: "done", total: 2, preprocessed: 2, processed: 2, skipped: 0, failed: 0 };
    await page.waitForFunction(() => $("progressBar").dataset.phase === "done");
    await page.waitForFunction(() => results[8] && results[8].taibaozheng_number);
    const finished = await layout(page);
    assert.equal(await bandText(page), "辨識完成 2 / 2");
    await screenshots(page, "at the end of");
    await page.locator("#progressBar.idle").waitFor({ state: "attached", timeout: 10000 });
    const afterRun = await layout(page);
    await screenshots(page, "after");

    for (const [name, seen] of Object.entries({ preprocessing, recognising, finished, after: afterRun })) {
      assert.deepEqual(seen, before, `${name}: every element where it was before the run`);
    }
    assert.ok(before.band[1] > 0, "the band's place is kept while no run is followed");
    assert.equal(await strip.evaluate((el) => el.scrollLeft), scrolled, "the strip stayed where the wheel put it");
    // The first field is wholly in the window and in the workspace's view.
    const first = before.fields[0];
    const view = before.workspace[0];
    assert.ok(first[1] >= 0 && first[1] + first[3] <= Math.min(600, view[1] + view[3]), `first field at ${first}, view ${view}`);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

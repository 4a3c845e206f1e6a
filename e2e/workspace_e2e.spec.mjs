// The operator's whole round in Chromium against the real program with the real PP-OCR
// engine: passport photos drawn by the test are added through the file dialog, the progress
// bar goes through its phases to the end, the rows appear with their photos beside the fields,
// two rows are edited and saved, a confirmation is declined, a row is removed, another is
// recognised again, and dropped files are filtered to the images. A screenshot of a
// recognised passport row is kept in the test artifacts. A photo that is no document waits
// for the operator; a field review is finished by correcting the field it names.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, copyFileSync, writeFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost, openPage, waitForPinFocus } from "./harness.mjs";
import { writePassportPhotos, writeReceiptPhoto } from "./documents.mjs";
import { workspacePage, recordToasts, answerDialog, dragDrop, dialogLog, artifactsDir, call } from "./workspace_support.mjs";

const LIN = {
  surname: "LIN", givenNames: "MEI LING", chineseName: "林美玲", passportNumber: "312345678",
  birth: "850715", sex: "F", expiry: "320308", personalNumber: "A123456789",
};
const CHEN = {
  surname: "CHEN", givenNames: "YI TING", chineseName: "陳怡婷", passportNumber: "398765432",
  birth: "920101", sex: "F", expiry: "301231", personalNumber: "B223456789",
};
const WANG = {
  surname: "WANG", givenNames: "TA WEI", chineseName: "王大偉", passportNumber: "367890123",
  birth: "880808", sex: "M", expiry: "310101", personalNumber: "A223456789",
};
const HUANG = {
  surname: "HUANG", givenNames: "CHIH MING", chineseName: "黃志明", passportNumber: "356789012",
  birth: "780203", sex: "M", expiry: "290615", personalNumber: "F123456789",
};
// WANG's passport with an ID number that fails the Taiwan checksum; the zone's check digit is
// computed over it, so the zone passes.
const WANG_BAD_ID = Object.assign({}, WANG, { personalNumber: "A223456788" });
const RUN_TIMEOUT = 600000;

let chromium;
let photos;
let files;
before(async () => {
  chromium = await startBrowser();
  photos = mkdtempSync(join(tmpdir(), "kardelo-photos-"));
  const [lin, chen, wang, huangPng, wangBadId] = await writePassportPhotos(chromium.browser, photos, [
    { name: "lin.jpg", person: LIN },
    { name: "chen.jpeg", person: CHEN },
    { name: "wang.jpg", person: WANG, shift: 10 },
    { name: "HUANG.PNG", person: HUANG },
    { name: "wang-bad-id.jpg", person: WANG_BAD_ID, shift: 10 },
  ]);
  const linCopy = join(photos, "lin-copy.jpg");
  copyFileSync(lin, linCopy);
  const pdf = join(photos, "scan.pdf");
  writeFileSync(pdf, "%PDF-1.4\n%%EOF\n");
  const receipt = await writeReceiptPhoto(chromium.browser, photos, "receipt.jpg");
  files = { lin, chen, wang, linCopy, huangPng, pdf, receipt, wangBadId };
});
after(async () => {
  await chromium.stop();
  rmSync(photos, { recursive: true, force: true });
});

// Watches the progress bar's label and counter texts as the page draws them.
async function recordBar(page) {
  await page.evaluate(() => {
    window.__bar = [];
    const note = () => {
      const bar = document.getElementById("progressBar");
      if (!bar || bar.classList.contains("idle")) return;
      const entry = bar.querySelector(".progress-label").textContent + " " + bar.querySelector(".progress-counter").textContent;
      if (window.__bar[window.__bar.length - 1] !== entry) window.__bar.push(entry);
    };
    new MutationObserver(note).observe(document.getElementById("mainContent"), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  return () => page.evaluate(() => window.__bar.slice());
}

const toasts_ = (page) => page.evaluate(() => window.__toasts);
const tiles = (page) => page.locator("#tileStrip .tile-name").allTextContents();
const field = (page, key) => page.locator(`#workspace .field-input[data-key="${key}"]`);

test("recognition round: upload, progress, rows with photos, edit and save, remove, re-recognise, drop", async () => {
  const w = await workspacePage(chromium);
  const { page, host } = w;
  try {
    await page.locator(".empty-title").waitFor();
    const toasts = await recordToasts(page);
    const bar = await recordBar(page);
    await page.locator("#newProjectBtn").click();
    await page.locator("#projectNameInput").fill("三月入境團");
    await page.locator("#projectNameInput").press("Enter");
    await page.locator("#dropZone").waitFor();

    // Four photos through the file dialog, one a copy of another.
    await answerDialog(host, "open", [files.lin, files.chen, files.linCopy, files.wang]);
    await page.locator("#wsUpload").click();
    await toasts.waitFor("已上傳 3 張照片（1 張重複已略過）");
    // The stored photos are announced at once, before recognition has produced any row.
    await page.locator("#dropZone.waiting .dz-title", { hasText: "3 張照片等待辨識" }).waitFor();
    await toasts.waitFor("開始辨識 3 張照片");
    await page.locator("#progressBar:not(.idle)").waitFor();
    await toasts.waitFor("辨識完成！");
    const ended = (await toasts.all()).find((t) => t.text.startsWith("辨識完成！"));
    assert.deepEqual(ended, { text: "辨識完成！", kind: "success" });
    const seen = await bar();
    // From its start the bar counts the photos the run took.
    assert.equal(seen[0], "預處理中... 0 / 3", seen.join(" | "));
    assert.ok(seen.some((s) => s.startsWith("辨識中... ")), "the recognition phase was drawn: " + seen.join(" | "));
    assert.equal(seen[seen.length - 1], "辨識完成 3 / 3");
    assert.ok(await page.locator("#progressBar .progress-fill.done").isVisible());
    assert.equal(await page.locator("#progressBar .progress-dot.pulsing").count(), 0);
    // The finished bar stays for a moment and is then hidden.
    await page.locator("#progressBar").waitFor({ state: "hidden", timeout: 10000 });
    assert.equal(await page.evaluate(() => _phaseState), null);

    // The rows, with the passport photo beside the recognised fields.
    await page.waitForFunction(() => document.querySelectorAll("#tileStrip .tile").length === 3);
    assert.deepEqual((await tiles(page)).sort(), ["林美玲", "陳怡婷", "王大偉"].sort());
    assert.equal(await page.locator("#wsRecognize").count(), 0, "nothing pending");
    await page.locator("#tileStrip .tile", { hasText: "林美玲" }).click();
    await page.locator('.photo-slot[data-slot="P"] img.photo-img').waitFor();
    const src = await page.locator('.photo-slot[data-slot="P"] img.photo-img').getAttribute("src");
    assert.ok(src.startsWith("data:image/"), src.slice(0, 40));
    assert.equal(await field(page, "passport_number").inputValue(), "312345678");
    assert.equal(await field(page, "date_of_birth").inputValue(), "1985/07/15");
    assert.equal(await field(page, "sex").inputValue(), "F");
    assert.equal(await field(page, "passport_expiry_date").inputValue(), "2032/03/08");
    assert.ok(await page.locator('#workspace .field[data-key="passport_number"] .field-lock').isVisible(), "MRZ-verified number is locked");
    assert.match(await page.locator("#wsCounts").textContent(), /^3 筆記錄 · 已辨識 3 張/);
    const shot = join(artifactsDir(), "workspace-passport-row.png");
    await page.screenshot({ path: shot });
    console.log("# screenshot of the workspace: " + shot);

    // The lightbox shows the photo and closes on a click.
    await page.locator('.photo-slot[data-slot="P"] img.photo-img').click();
    assert.ok(await page.locator("#lightbox.active").isVisible());
    await page.locator("#lightbox").click();
    assert.equal(await page.locator("#lightbox.active").count(), 0);

    // Edit two fields of one row and one field of the other: two update_result calls.
    await field(page, "english_name").fill("LIN MEI-LING");
    await field(page, "english_name").press("Tab");
    await field(page, "chinese_name").fill("林美玲");
    await field(page, "id_number").click();
    await page.locator("#tileStrip .tile", { hasText: "陳怡婷" }).click();
    await field(page, "chinese_name").fill("陳怡亭");
    await field(page, "chinese_name").press("Enter");
    assert.equal(await page.locator("#wsSave .ws-badge").textContent(), "2");
    assert.equal(w.named("update_result").length, 0);
    await page.locator("#wsSave").click();
    await toasts.waitFor("已儲存修改");
    const saves = w.named("update_result");
    assert.equal(saves.length, 2);
    assert.deepEqual(saves[0].args.updates, { english_name: "LIN MEI-LING" }, "an unchanged value is not an edit");
    assert.deepEqual(saves[1].args.updates, { chinese_name: "陳怡亭" });
    assert.equal(await page.locator("#wsSave").isDisabled(), true);
    const stored = await call(host, "get_results", { projectId: saves[0].args.projectId });
    assert.deepEqual(stored.map((r) => r.chinese_name).sort(), ["林美玲", "王大偉", "陳怡亭"].sort());
    assert.ok(stored.some((r) => r.english_name === "LIN MEI-LING"));

    // A declined confirmation removes nothing.
    const chenTile = page.locator("#tileStrip .tile", { hasText: "陳怡亭" });
    await chenTile.hover();
    await chenTile.locator(".tile-remove").click();
    await page.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await dialogLog(host)).filter((d) => d.kind === "confirm").length, 1);
    assert.deepEqual(w.named("delete_result"), []);
    assert.equal(await page.locator("#tileStrip .tile").count(), 3);

    // Removing the row with its photo.
    await answerDialog(host, "confirm", true);
    await chenTile.hover();
    await chenTile.locator(".tile-remove").click();
    await page.waitForFunction(() => document.querySelectorAll("#tileStrip .tile").length === 2);
    assert.equal(w.named("delete_result").length, 1);
    assert.equal(await call(host, "count_pending_images", { projectId: saves[0].args.projectId }), 0, "its photo went with it");

    // Re-recognising a row: removed, queued, recognised again.
    await page.locator("#tileStrip .tile", { hasText: "林美玲" }).click();
    await answerDialog(host, "confirm", true);
    await page.locator("#reOcrBtn").click();
    await toasts.waitFor("已加入重新辨識佇列");
    assert.deepEqual(w.named("delete_row").length, 1);
    await page.waitForFunction(() => window.__toasts.filter((t) => t.text.startsWith("辨識完成！")).length === 2, null, { timeout: RUN_TIMEOUT });
    await page.waitForFunction(() => document.querySelectorAll("#tileStrip .tile").length === 2);
    assert.deepEqual((await tiles(page)).sort(), ["林美玲", "王大偉"].sort());
    // The re-read row is the one shown again, not the first row of the list.
    await page.waitForFunction(() => document.querySelector("#tileStrip .tile.active .tile-name").textContent === "林美玲");
    assert.equal(await field(page, "chinese_name").inputValue(), "林美玲");
    const again = (await call(host, "get_results", { projectId: saves[0].args.projectId })).find((r) => r.chinese_name === "林美玲");
    assert.notEqual(again.english_name, "LIN MEI-LING", "the edit went with the old result");

    // Drops: the tile strip lights up while files hover; only the images are uploaded.
    await dragDrop(host, "enter", [files.huangPng]);
    await page.locator("#tileStrip.drop-target").waitFor();
    await dragDrop(host, "leave");
    await page.locator("#tileStrip:not(.drop-target)").waitFor();
    await dragDrop(host, "enter", [files.huangPng, files.chen, files.pdf]);
    await dragDrop(host, "drop", [files.huangPng, files.chen, files.pdf]);
    await page.locator("#tileStrip:not(.drop-target)").waitFor();
    await toasts.waitFor("已上傳 2 張照片；略過非圖片檔案：scan.pdf");
    // Re-recognising while this run goes on is refused before anything is removed.
    await page.waitForFunction(() => pollTimer !== null);
    const confirmsBefore = (await dialogLog(host)).filter((d) => d.kind === "confirm").length;
    const kept = await page.evaluate(() => activeRowId);
    await page.locator("#reOcrBtn").click();
    await toasts.waitFor("重新辨識失敗：此專案正在辨識中，請等待目前批次完成後再試");
    assert.equal(w.named("delete_row").length, 1, "no row removed");
    assert.equal((await dialogLog(host)).filter((d) => d.kind === "confirm").length, confirmsBefore, "nothing asked");
    const stillThere = await call(host, "get_results", { projectId: saves[0].args.projectId });
    assert.ok(stillThere.some((r) => r.row_id === kept), "the row is kept");
    assert.ok(await page.locator(`#tileStrip .tile[data-row-id="${kept}"]`).isVisible());
    const uploads = w.named("upload_files");
    assert.deepEqual(uploads[uploads.length - 1].args.filePaths, [files.huangPng, files.chen]);
    await page.waitForFunction(() => window.__toasts.filter((t) => t.text.startsWith("辨識完成！")).length === 3, null, { timeout: RUN_TIMEOUT });
    const third = (await toasts_(page)).filter((t) => t.text.startsWith("辨識完成！"))[2];
    assert.deepEqual(third, { text: "辨識完成！", kind: "success" });
    await page.waitForFunction(() => document.querySelectorAll("#tileStrip .tile").length === 4);
    const names = await tiles(page);
    assert.ok(names.includes("林美玲") && names.includes("陳怡婷") && names.includes("王大偉"), names.join(","));
    // The recogniser's dictionary reads 黃 in its simplified form.
    assert.ok(names.some((n) => /^[黃黄]志明$/.test(n)), names.join(","));

    // Dropping photos that are all present already starts nothing.
    const starts = w.named("start_processing").length;
    await dragDrop(host, "drop", [files.huangPng, files.lin]);
    await toasts.waitFor("已上傳 0 張照片（2 張重複已略過）");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(w.named("start_processing").length, starts);
    assert.deepEqual(w.errors, []);
  } catch (e) {
    console.log("# toasts: " + JSON.stringify(await toasts_(page)));
    console.log("# calls: " + w.calls.map((c) => c.name).join(","));
    throw e;
  } finally {
    await w.close();
  }
});

// A photo that is no passport or travel permit is skipped by its run and then waits for the
// operator, not for the next run: not pending (no "辨識(n)", no count), shown with its thumbnail
// behind "1 張非證件照片", left out of later runs also after the program starts again, read
// again on purpose, and removed with its file.
test("a photo that is no document: not pending after its run, shown, read again, removed, also after a restart", async () => {
  let projectId = null;
  const w = await workspacePage(chromium, {
    before: async (host) => {
      projectId = (await call(host, "create_project", { name: "收據混入" })).id;
    },
  });
  let host = w.host;
  let page = w.page;
  let reopened = null;
  const images = () => join(host.dataHome, "com.zelvor.desktop", "projects", projectId, "images");
  try {
    const toasts = await recordToasts(page);
    await page.locator("#dropZone").waitFor();
    await answerDialog(host, "open", [files.receipt, files.wang]);
    await page.locator("#wsUpload").click();
    await toasts.waitFor("開始辨識 2 張照片");
    await toasts.waitFor("辨識完成！（1 張非護照/台胞證已跳過）");
    await page.waitForFunction(() => document.querySelectorAll("#tileStrip .tile").length === 1 && !pollTimer);
    await page.locator("#skippedEntry").waitFor();
    assert.equal((await page.locator("#skippedEntry").textContent()).trim(), "1 張非證件照片");
    assert.equal(await page.locator("#wsRecognize").count(), 0, "no primary 辨識 button");
    assert.equal(await page.locator("#pendingChip").count(), 0, "no pending count");
    assert.equal(await call(host, "count_pending_images", { projectId }), 0);
    const [skipped] = await call(host, "list_skipped_images", { projectId });
    assert.match(skipped, /^[0-9a-f]{8}\.jpg$/);

    // The dialog shows its thumbnail; Escape closes it.
    await page.locator("#skippedEntry").click();
    await page.locator("#skippedModal.active .skipped-card img").waitFor();
    assert.equal(await page.locator("#skippedModal .modal-title").textContent(), "非證件照片");
    assert.equal(await page.locator("#skippedModal .skipped-card").getAttribute("data-file"), skipped);
    assert.ok((await page.locator("#skippedModal .skipped-card img").getAttribute("src")).startsWith("data:image/"));
    const shot = join(artifactsDir(), "workspace-non-document-photos.png");
    await page.screenshot({ path: shot });
    console.log("# screenshot of the photos found to be no document: " + shot);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#skippedModal.active").count(), 0);

    // The program starts again over the same data: still not pending, still shown.
    await w.page.close();
    await host.stop({ keepData: true });
    host = await startHost(w.host.dataHome);
    reopened = await openPage(chromium.browser, host);
    page = reopened.page;
    await page.locator("#lockOverlay[data-mode=unlock]").waitFor();
    await waitForPinFocus(page);
    await page.locator("#lockPin").fill("1234");
    await page.locator("#lockSubmit").click();
    await page.locator("#skippedEntry").waitFor();
    const toasts2 = await recordToasts(page);
    assert.equal((await page.locator("#skippedEntry").textContent()).trim(), "1 張非證件照片");
    assert.equal(await page.locator("#wsRecognize").count(), 0);
    assert.equal(await call(host, "count_pending_images", { projectId }), 0);

    // A new photo starts a run of that photo alone.
    await answerDialog(host, "open", [files.chen]);
    await page.locator("#wsUpload").click();
    await toasts2.waitFor("開始辨識 1 張照片");
    await toasts2.waitFor("辨識完成！");
    await page.waitForFunction(() => document.querySelectorAll("#tileStrip .tile").length === 2 && !pollTimer);
    assert.equal((await page.locator("#skippedEntry").textContent()).trim(), "1 張非證件照片");

    // Read again on purpose: it runs alone and is found to be no document once more.
    await page.locator("#skippedEntry").click();
    await page.locator("#skippedModal.active .skipped-reread").click();
    await toasts2.waitFor("開始辨識 1 張照片");
    await page.waitForFunction(() => window.__toasts.filter((t) => t.text === "辨識完成！（1 張非護照/台胞證已跳過）").length === 1, null, {
      timeout: RUN_TIMEOUT,
    });
    await page.waitForFunction(() => !pollTimer && document.getElementById("skippedEntry"));
    assert.deepEqual(await call(host, "list_skipped_images", { projectId }), [skipped]);

    // Removed, after the confirmation: the entry, the photo and its working image are gone.
    await page.locator("#skippedEntry").click();
    await answerDialog(host, "confirm", true);
    await page.locator("#skippedModal.active .skipped-remove").click();
    await toasts2.waitFor("已移除照片");
    await page.locator("#skippedEntry").waitFor({ state: "detached" });
    assert.equal(await page.locator("#skippedModal.active").count(), 0, "the dialog closes with its last photo");
    assert.deepEqual(await call(host, "list_skipped_images", { projectId }), []);
    assert.equal(existsSync(join(images(), skipped)), false);
    assert.equal(existsSync(join(images(), skipped.replace(/\.jpg$/, ".pp.jpg"))), false);
    assert.equal(await call(host, "count_pending_images", { projectId }), 0);
    assert.equal(await page.locator("#tileStrip .tile").count(), 2);
    const confirms = (await dialogLog(host)).filter((d) => d.kind === "confirm");
    assert.equal(confirms.length, 1);
    assert.deepEqual(reopened.errors, []);
  } catch (e) {
    console.log("# toasts: " + JSON.stringify(await page.evaluate(() => window.__toasts).catch(() => null)));
    throw e;
  } finally {
    if (reopened) await reopened.close().catch(() => {});
    await host.stop();
    rmSync(w.host.dataHome, { recursive: true, force: true });
  }
});

// The field check of a recognised passport whose zone passed its check digits but whose ID number
// fails the Taiwan checksum: the banner names the ID number, which stays editable although the
// zone covers it; saving the corrected number clears the banner, the header's review count and
// the export's count, also after a reload.
test("a field review is finished by correcting the field it names and saving", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "核對團" }) });
  const { page, host } = w;
  const reviewBanner = () => page.locator("#workspace .banner", { hasText: "部分欄位需確認" });
  const locked = (key) => field(page, key).evaluate((el) => el.readOnly);
  const exportReviewCount = async () => {
    await page.locator("#wsExport").click();
    await page.locator("#exportModal.active .export-table").waitFor();
    const texts = await page.locator("#exportModal .export-review").allTextContents();
    await page.locator("#exportModal .modal-close").click();
    await page.locator("#exportModal.active").waitFor({ state: "detached" });
    return texts;
  };
  try {
    await page.locator("#dropZone").waitFor();
    const toasts = await recordToasts(page);
    await answerDialog(host, "open", [files.wangBadId]);
    await page.locator("#wsUpload").click();
    await toasts.waitFor("辨識完成！");
    await page.locator("#tileStrip .tile").first().waitFor();
    await page.locator("#tileStrip .tile").first().click();
    await reviewBanner().waitFor();
    assert.deepEqual(await page.locator("#workspace .banner-title").allTextContents(), ["部分欄位需確認"]);
    assert.equal(await reviewBanner().locator(".banner-fields").textContent(), "請核對：身分證字號");
    assert.equal(await field(page, "id_number").inputValue(), "A223456788");
    assert.equal(await locked("id_number"), false, "the field in doubt yields its lock");
    assert.equal(await page.locator('#workspace .field[data-key="id_number"] .field-lock').count(), 0);
    assert.equal(await locked("passport_number"), true, "the other zone-verified fields stay locked");
    assert.equal(await page.locator("#wsCounts .ws-count-review").textContent(), " · 需確認 1 張");
    assert.deepEqual(await exportReviewCount(), ["1 筆需人工確認"]);

    // A223456781 passes the checksum.
    await field(page, "id_number").fill("A223456781");
    await field(page, "id_number").press("Tab");
    await page.locator("#wsSave").click();
    await toasts.waitFor("已儲存修改");
    assert.deepEqual(w.named("update_result").map((c) => c.args.updates), [{ id_number: "A223456781" }]);
    const settled = async (when) => {
      await page.locator("#tileStrip .tile").first().waitFor();
      await page.locator("#tileStrip .tile").first().click();
      await page.waitForFunction(() => document.querySelector('#workspace .field-input[data-key="id_number"]').value === "A223456781");
      assert.equal(await reviewBanner().count(), 0, when);
      assert.deepEqual(await page.locator("#workspace .banner-title").allTextContents(), [], when);
      assert.equal(await page.locator("#wsCounts .ws-count-review").count(), 0, when);
      assert.equal(await locked("id_number"), true, when + ": verified by the zone again");
      assert.deepEqual(await exportReviewCount(), [], when);
    };
    await settled("after the save");
    const [row] = await call(host, "get_results", { projectId: w.named("update_result")[0].args.projectId });
    assert.equal(row.field_review, "");
    assert.equal(row.mrz_validated, "true");

    await page.reload();
    await page.locator("#topnav .nav-tab").first().waitFor();
    await settled("after a reload");
    assert.deepEqual(w.errors, []);
  } catch (e) {
    console.log("# toasts: " + JSON.stringify(await toasts_(page)));
    console.log("# rows: " + JSON.stringify(await call(host, "get_results", { projectId: (await call(host, "list_projects"))[0].id })));
    throw e;
  } finally {
    await w.close();
  }
});

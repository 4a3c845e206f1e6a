// The workspace view in Chromium against the real program: rows of every review state drawn
// by the page (banners, locks, amber marking, tiles, photo slots, header counts), editing
// without rebuilds, saving against the real core, uploads that never reach the core, and the
// progress bar's texts. The rows are put into the page's own state, as `loadResults` does,
// because the recognition run cannot be made to produce each flag on demand; the commands the
// page sends go to the real core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./harness.mjs";
import { join } from "node:path";
import { workspacePage, recordToasts, answerDialog, dragDrop, dialogLog, artifactsDir, call } from "./workspace_support.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

const MRZ = "P<TWNLIN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<<|3123456785TWN8507158F3203086A123456789<<<<74";
const ROWS = [
  {
    row_id: "a0000001", chinese_name: "林美玲", english_name: "LIN MEI LING", sex: "女", date_of_birth: "1985.07.15",
    id_number: "A123456789", passport_number: "312345678", passport_expiry_date: "20320308", mrz_raw: MRZ,
    mrz_validated: "true", passport_source: "p1.jpg", source_files: "p1.jpg",
  },
  {
    row_id: "a0000002", chinese_name: "陳怡婷", english_name: "CHEN YI TING", sex: "female ", date_of_birth: "5 mar 1990",
    id_number: "", passport_number: "398765432", passport_expiry_date: "2030-1-2", mrz_validated: "manual", passport_source: "p2.jpg",
  },
  {
    row_id: "a0000003", chinese_name: "王", english_name: "WANG DA MING", sex: "x", date_of_birth: "1990/13/01", id_number: "B123456789",
    passport_number: "300000001", passport_expiry_date: "19900231", mrz_validated: "false", field_review: "1", name_review: "1",
    source_files: "a.jpg|b.jpg",
  },
  {
    row_id: "a0000004", taibaozheng_number: "01234567", taibaozheng_valid_until: "20300101", doc_type_review: "1",
    taibaozheng_source: "t.jpg", source_files: "a.jpg|b.jpg",
  },
  { row_id: "a0000005", chinese_name: '<img src=x onerror="window.__pwned=1">', field_corrected: "passport_id_swapped", mrz_validated: "true" },
  { row_id: "a0000006", english_name: "HSU", field_corrected: "doc_type_reclassified", field_review: "1" },
];

async function showRows(page, rows, { active = rows[0].row_id, pending = 0 } = {}) {
  await page.evaluate(
    ({ rows, active, pending }) => {
      results = rows;
      activeRowId = active;
      pendingCount = pending;
      render();
    },
    { rows, active, pending },
  );
}

const banners = (page) => page.locator("#workspace .banner-title").allTextContents();
const field = (page, key) => page.locator(`#workspace .field-input[data-key="${key}"]`);
const lockedKeys = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll("#workspace .field")).filter((f) => f.querySelector(".field-lock")).map((f) => f.dataset.key));
const attentionKeys = (page) => page.evaluate(() => Array.from(document.querySelectorAll("#workspace .field-input.attention")).map((i) => i.dataset.key));
const tile = (page, rowId) => page.locator(`#tileStrip .tile[data-row-id="${rowId}"]`);

test("workspace view: header counts, tiles, locks, banners, amber fields, slots and dates", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "入境團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    await showRows(page, ROWS, { pending: 2 });

    assert.equal(await page.locator("#projectTitle").textContent(), "入境團");
    assert.equal(await page.locator("#wsCounts").textContent(), "6 筆記錄 · 已辨識 5 張 · 需確認 3 張");
    assert.deepEqual(await page.locator(".ws-actions .btn").allTextContents(), ["辨識(2)", "上傳照片", "儲存編輯", "匯出"]);
    assert.equal(await page.locator("#wsSave").isDisabled(), true);
    assert.equal(await page.locator("#wsSave .ws-badge").count(), 0);
    assert.equal(await page.locator("#progressBar").isHidden(), true);
    assert.deepEqual(await page.locator("#tileStrip .tile-name").allTextContents(), [
      "林美玲", "陳怡婷", "王", "未命名", '<img src=x onerror="window.__pwned=1">', "HSU",
    ]);
    assert.deepEqual(
      await page.evaluate(() => Array.from(document.querySelectorAll("#tileStrip .status-dot")).map((d) => d.className.replace("status-dot status-", ""))),
      ["done", "done", "review", "review", "done", "review"],
    );

    // Row 1: MRZ verified, the four protected fields and the MRZ line are locked.
    assert.deepEqual(await lockedKeys(page), ["date_of_birth", "id_number", "passport_number", "passport_expiry_date", "mrz_raw"]);
    assert.equal(await field(page, "passport_number").getAttribute("readonly"), "");
    assert.deepEqual(await banners(page), []);
    assert.deepEqual(await page.locator("#workspace .group-name").allTextContents(), ["基本資料", "護照"]);
    assert.equal(await field(page, "mrz_raw").inputValue(), MRZ);
    assert.equal(await field(page, "sex").inputValue(), "F");
    assert.equal(await field(page, "date_of_birth").inputValue(), "1985/07/15");
    assert.equal(await field(page, "passport_expiry_date").inputValue(), "2032/03/08");
    // The P slot holds p1.jpg, but its head names no stored file.
    assert.deepEqual(await page.locator("#workspace .slot-head").allTextContents(), ["P護照", "T臺胞證"]);
    assert.equal(await page.locator('.photo-slot[data-slot="P"]').getAttribute("data-file"), "p1.jpg");
    assert.equal(await page.locator('.photo-slot[data-slot="T"] .photo-empty-text').textContent(), "尚未上傳臺胞證照片");

    // Row 2: "manual" locks only the non-empty passport number; dates stay editable.
    await tile(page, "a0000002").click();
    assert.equal(await tile(page, "a0000002").evaluate((t) => t.classList.contains("active")), true);
    assert.equal(await tile(page, "a0000001").evaluate((t) => t.classList.contains("active")), false);
    assert.deepEqual(await lockedKeys(page), ["passport_number"]);
    assert.equal(await field(page, "date_of_birth").inputValue(), "1990/03/05");
    assert.equal(await field(page, "passport_expiry_date").inputValue(), "2030/01/02");
    assert.equal(await field(page, "sex").inputValue(), "F");

    // Row 3: MRZ failed with a field check: only the MRZ and name banners; amber protected fields.
    await tile(page, "a0000003").click();
    assert.deepEqual(await banners(page), ["需人工確認", "請人工核對姓名"]);
    assert.deepEqual(await lockedKeys(page), []);
    assert.deepEqual(await attentionKeys(page), ["chinese_name", "date_of_birth", "id_number", "passport_number", "passport_expiry_date"]);
    assert.equal(await field(page, "date_of_birth").inputValue(), "1990/13/01");
    assert.equal(await field(page, "passport_expiry_date").inputValue(), "19900231");
    assert.equal(await field(page, "sex").inputValue(), "X");
    // The slots hold a.jpg and b.jpg; their heads name no file (the store keeps only its own
    // random names, which mean nothing to the operator).
    assert.deepEqual(await page.locator("#workspace .photo-slot").evaluateAll((els) => els.map((e) => e.dataset.file)), ["a.jpg", "b.jpg"]);
    assert.deepEqual(await page.locator("#workspace .slot-head").allTextContents(), ["P護照", "T臺胞證"]);

    // Editing the passport number: nothing is rebuilt, Tab reaches the next field.
    await field(page, "passport_number").fill("300000002");
    await field(page, "passport_number").press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "passport_expiry_date");
    assert.deepEqual(await banners(page), ["需人工確認", "請人工核對姓名"], "typing rebuilds nothing");
    assert.equal(await page.locator("#wsSave").isDisabled(), false);
    assert.equal(await page.locator("#wsSave .ws-badge").textContent(), "1");
    assert.equal(await tile(page, "a0000003").locator(".tile-edited").count(), 1);
    assert.equal(await tile(page, "a0000003").locator(".status-dot").getAttribute("class"), "status-dot status-edited");
    assert.ok(await field(page, "passport_number").evaluate((i) => i.classList.contains("edited")));
    // Choosing the tile again rebuilds the workspace: the MRZ banner and the field check stay
    // hidden, the other protected fields keep their marking.
    await tile(page, "a0000003").click();
    assert.deepEqual(await banners(page), ["請人工核對姓名"]);
    assert.deepEqual(await attentionKeys(page), ["chinese_name", "date_of_birth", "id_number", "passport_expiry_date"]);
    assert.equal(await field(page, "passport_number").inputValue(), "300000002");

    // Row 4: document type check, no name, travel-permit photo only, no passport group.
    await tile(page, "a0000004").click();
    assert.deepEqual(await banners(page), ["證件類型可能有誤"]);
    assert.deepEqual(await page.locator("#workspace .group-name").allTextContents(), ["基本資料", "臺胞證"]);
    assert.equal(await page.locator('.photo-slot[data-slot="P"] .photo-empty-text').textContent(), "尚未上傳護照照片");
    assert.equal(await page.locator('.photo-slot[data-slot="T"]').getAttribute("data-file"), "t.jpg");
    assert.equal(await field(page, "taibaozheng_valid_until").inputValue(), "2030/01/01");
    // Editing never hides the document type banner.
    await field(page, "chinese_name").fill("李");
    await field(page, "chinese_name").press("Enter");
    await tile(page, "a0000004").click();
    assert.deepEqual(await banners(page), ["證件類型可能有誤"]);

    // Rows 5 and 6: the green corrections; markup in a name stays text.
    await tile(page, "a0000005").click();
    assert.deepEqual(await banners(page), ["已自動修正"]);
    assert.equal(await field(page, "chinese_name").inputValue(), '<img src=x onerror="window.__pwned=1">');
    await tile(page, "a0000006").click();
    assert.deepEqual(await banners(page), ["部分欄位需確認", "已自動修正證件類型"]);
    assert.equal(await page.locator("#mainContent img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // A full rebuild shows the header counts of the edits: two rows, three photos.
    await page.evaluate(() => render());
    assert.equal(await page.locator("#wsCounts").textContent(), "6 筆記錄 · 已辨識 5 張 · 需確認 3 張 · 已編輯 3 張");
    assert.equal(await page.locator("#wsSave .ws-badge").textContent(), "2");

    // While a run is followed the "辨識" button is gone and the bar is shown.
    await page.evaluate(() => {
      pollTimer = setInterval(() => {}, 100000);
      render();
    });
    assert.deepEqual(await page.locator(".ws-actions .btn").allTextContents(), ["上傳照片", "儲存編輯2", "匯出"]);
    assert.equal(await page.locator("#progressBar").isVisible(), true);
    assert.equal(await page.locator("#progressBar .progress-label").textContent(), "預處理中...");
    // No counts are known yet: no counter rather than a made-up "0/0".
    assert.equal(await page.locator("#progressBar .progress-counter").textContent(), "");
    await page.evaluate(() => {
      clearInterval(pollTimer);
      pollTimer = null;
      render();
    });
    // Narrower windows: one field column at 1100 px, photos above the fields at 960 px,
    // no sidebar at 720 px with the header buttons still there.
    await tile(page, "a0000001").click();
    const box = async (sel) => page.locator(sel).boundingBox();
    await page.setViewportSize({ width: 1050, height: 760 });
    assert.equal(await page.locator("#workspace .field-grid").first().evaluate((g) => getComputedStyle(g).gridTemplateColumns.split(" ").length), 1);
    await page.setViewportSize({ width: 940, height: 760 });
    assert.ok((await box("#workspace .ws-photos")).y + 100 < (await box("#workspace .ws-fields")).y, "photos above the fields");
    await page.screenshot({ path: join(artifactsDir(), "workspace-940px.png") });
    await page.setViewportSize({ width: 700, height: 760 });
    assert.equal(await page.locator("#sidebar").isVisible(), false);
    assert.equal(await page.locator("#wsUpload").isVisible(), true);
    await page.setViewportSize({ width: 1280, height: 800 });

    // "匯出" opens the export preview of the loaded rows.
    await page.locator("#wsExport").click();
    await page.locator("#exportModal.active").waitFor();
    assert.equal(await page.locator("#exportModal tbody tr").count(), 6);
    await page.mouse.click(3, 3);
    assert.equal(await page.locator("#exportModal.active").count(), 0);

    assert.deepEqual(w.named("update_result"), []);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("the name check points at the field in doubt", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "姓名團" }) });
  const { page } = w;
  const flagged = (row_id, extra) => ({
    row_id, chinese_name: "李小涵", english_name: "LI HA", sex: "女", date_of_birth: "1990.01.15", id_number: "A123456789",
    passport_number: "312345678", passport_expiry_date: "2030.01.01", mrz_validated: "true", name_review: "1",
    passport_source: row_id + ".jpg", ...extra,
  });
  const NAME_TEXT = "#workspace .banner-text";
  try {
    await page.locator("#dropZone").waitFor();
    await showRows(page, [
      flagged("b0000001", { name_review_field: "english_name" }),
      flagged("b0000002", { name_review_field: "chinese_name" }),
      flagged("b0000003", {}),
    ]);
    // The English name in doubt: its field is marked, not 中文姓名, and editing it hides the banner.
    assert.deepEqual(await banners(page), ["請人工核對姓名"]);
    assert.match(await page.locator(NAME_TEXT).textContent(), /英文姓名/);
    assert.deepEqual(await attentionKeys(page), ["english_name"]);
    await field(page, "chinese_name").fill("李曉涵");
    await field(page, "chinese_name").press("Enter");
    await tile(page, "b0000001").click();
    assert.deepEqual(await banners(page), ["請人工核對姓名"], "an edit of the other name keeps it");
    await field(page, "english_name").fill("LI, HSIAO-HAN");
    await field(page, "english_name").press("Enter");
    await tile(page, "b0000001").click();
    assert.deepEqual(await banners(page), []);
    assert.deepEqual(await attentionKeys(page), []);

    // A Chinese character form chosen in the conversion: the Chinese name, with its own text.
    await tile(page, "b0000002").click();
    assert.match(await page.locator(NAME_TEXT).textContent(), /繁體/);
    assert.deepEqual(await attentionKeys(page), ["chinese_name"]);

    // Without a field named: the Chinese name, as always.
    await tile(page, "b0000003").click();
    assert.equal(
      await page.locator(NAME_TEXT).textContent(),
      "中文姓名字數少於英文姓名音節，可能漏字。請對照證件上的中文姓名，修正後儲存即可清除此提醒。",
    );
    assert.deepEqual(await attentionKeys(page), ["chinese_name"]);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("saving, declining and failing against the real core", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "存檔團" }) });
  const { page, host } = w;
  try {
    await page.locator("#dropZone").waitFor();
    const toasts = await recordToasts(page);
    await showRows(page, ROWS.slice(0, 3));

    // Nothing to save.
    await page.evaluate(() => saveAll());
    await toasts.waitFor("沒有修改需要儲存");

    // Two fields of one row and one field of another: two rows, badge 2. These rows are not in
    // the core's table: the first answer is false, the loop stops and every edit is kept.
    await tile(page, "a0000002").click();
    await field(page, "chinese_name").fill("陳一");
    await field(page, "english_name").fill("CHEN YI");
    await field(page, "english_name").press("Enter");
    await tile(page, "a0000003").click();
    await field(page, "chinese_name").fill("王大明");
    await field(page, "chinese_name").press("Tab");
    assert.equal(await page.locator("#wsSave .ws-badge").textContent(), "2");
    await page.locator("#wsSave").click();
    await toasts.waitFor("儲存失敗：找不到要更新的記錄");
    const sent = w.named("update_result");
    assert.equal(sent.length, 1, "the loop stops at the first row not found");
    assert.equal(sent[0].args.rowId, "a0000002", "rows go in the order of their first edit");
    assert.deepEqual(sent[0].args.updates, { chinese_name: "陳一", english_name: "CHEN YI" });
    assert.deepEqual(await page.evaluate(() => editedRows), {
      a0000002: { chinese_name: "陳一", english_name: "CHEN YI" },
      a0000003: { chinese_name: "王大明" },
    });
    assert.equal(await page.locator("#wsSave .ws-badge").textContent(), "2");

    // Declined confirmations send nothing.
    await tile(page, "a0000001").hover();
    await tile(page, "a0000001").locator(".tile-remove").click();
    await page.locator("#reOcrBtn").click();
    await page.waitForFunction(async () => true);
    await new Promise((r) => setTimeout(r, 500));
    const asked = (await dialogLog(host)).filter((d) => d.kind === "confirm").map((d) => d.message);
    assert.deepEqual(asked, [
      "確定移除「林美玲」這筆記錄？將永久移除照片與辨識結果。",
      "重新辨識本筆？將刪除目前的辨識結果並用最新的預處理 / 模型重跑 OCR。原始照片保留。",
    ]);
    assert.deepEqual(w.named("delete_result").concat(w.named("delete_row"), w.named("start_processing")), []);
    assert.equal(await page.locator("#tileStrip .tile").count(), 3);

    // Accepted, for a row the core does not have: the texts of a row not found.
    await answerDialog(host, "confirm", true);
    await tile(page, "a0000001").hover();
    await tile(page, "a0000001").locator(".tile-remove").click();
    await toasts.waitFor("刪除失敗：找不到該筆記錄");
    await answerDialog(host, "confirm", true);
    await page.locator("#reOcrBtn").click();
    await toasts.waitFor("找不到該筆記錄");
    assert.deepEqual(w.named("start_processing"), [], "nothing starts when the row was not found");
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("uploads: the file dialog, drops of other files, nothing pending, texts of the progress bar", async () => {
  const w = await workspacePage(chromium);
  const { page, host } = w;
  try {
    await page.locator(".empty-title").waitFor();
    const toasts = await recordToasts(page);
    // No project open: a drop is ignored, the dialog is refused with a message.
    await dragDrop(host, "drop", ["/tmp/x.jpg"]);
    await page.evaluate(() => openFileDialog());
    await toasts.waitFor("請先選擇或建立專案");

    await page.locator("#newProjectBtn").click();
    await page.locator("#projectNameInput").fill("上傳團");
    await page.locator("#projectNameInput").press("Enter");
    await page.locator("#dropZone").waitFor();
    assert.equal(await page.locator("#dropZone .dz-title").textContent(), "上傳證件照片以開始");
    assert.equal(await page.locator("#dropZone .dz-line").textContent(), "拖拉照片至此，或點擊選檔");
    assert.equal(await page.locator("#dropZone .dz-hint").textContent(), "支援 JPG / PNG · 護照 · 台胞證 (本式 / 卡式)");
    assert.equal(await page.locator("#wsExport").isDisabled(), true);
    assert.equal(await page.locator("#tileStrip").count(), 0);

    // The drop zone opens the dialog with the image filter; a cancelled dialog does nothing.
    await page.locator("#dropZone").click();
    await page.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 300));
    const opened = (await dialogLog(host)).filter((d) => d.kind === "open");
    assert.equal(opened.length, 1);
    assert.deepEqual(opened[0].options, { multiple: true, filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png"] }] });
    // Dropping only PDF files uploads nothing; the toast names them.
    await dragDrop(host, "drop", ["/tmp/a.pdf", "/tmp/B.PDF"]);
    await toasts.waitFor("沒有支援的圖片格式：a.pdf、B.PDF");
    assert.deepEqual(w.named("upload_files"), []);

    // A start with nothing pending shows no toast and no bar.
    await page.evaluate(() => {
      pendingCount = 1;
      render();
    });
    await page.locator("#wsRecognize").click();
    await page.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(w.named("start_processing").length, 1);
    assert.equal(await page.locator("#progressBar").isHidden(), true);
    assert.equal(await page.evaluate(() => pollTimer), null);

    // A file the core cannot read is not imported and the toast says why; with nothing new,
    // recognition does not start.
    await answerDialog(host, "open", ["/nonexistent/folder/photo.jpg"]);
    await page.locator("#wsUpload").click();
    await toasts.waitFor("已上傳 0 張照片；photo.jpg：找不到檔案");
    assert.deepEqual(w.named("upload_files")[0].args.filePaths, ["/nonexistent/folder/photo.jpg"]);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(w.named("start_processing").length, 1);

    // The bar's states and the end-of-run toast.
    const states = await page.evaluate(() => [
      progressState({ status: "processing", total: 4, preprocessed: 2, processed: 0 }),
      progressState({ status: "processing", total: 4, preprocessed: 4, processed: 1 }),
      progressState({ status: "processing", total: 3, preprocessed: 3, processed: 2, skipped: 1, failed: 1 }),
      progressState({ status: "processing", total: 0, preprocessed: 0, processed: 0 }),
      progressState({ status: "done", total: 4, preprocessed: 4, processed: 4, skipped: 1, failed: 1 }),
      doneToast({ skipped: 1, failed: 1 }),
      doneToast({ skipped: 2, failed: 0 }),
      doneToast({ skipped: 0, failed: 0 }),
    ]);
    assert.deepEqual(states, [
      { phase: "pp", label: "預處理中...", counter: "2 / 4", percent: 50 },
      { phase: "ocr", label: "辨識中...", counter: "1 / 4", percent: 25 },
      { phase: "ocr", label: "辨識中...", counter: "2 / 3 (跳過 1) (失敗 1)", percent: (2 / 3) * 100 },
      { phase: "pp", label: "預處理中...", counter: "0 / 0", percent: 0 },
      { phase: "done", label: "辨識完成", counter: "4 / 4", percent: 100 },
      { text: "辨識完成！（1 張非護照/台胞證已跳過，1 張辨識失敗，可重新辨識）", kind: "info" },
      { text: "辨識完成！（2 張非護照/台胞證已跳過）", kind: "success" },
      { text: "辨識完成！", kind: "success" },
    ]);
    await page.evaluate(() => {
      _phaseState = progressState({ status: "processing", total: 4, preprocessed: 4, processed: 1 });
      pollTimer = setInterval(() => {}, 100000);
      render();
    });
    assert.equal(await page.locator("#progressBar .progress-label").textContent(), "辨識中...");
    assert.deepEqual(await page.locator("#progressBar .step-chip").evaluateAll((c) => c.map((x) => x.className)), [
      "step-chip step-done",
      "step-chip step-active",
    ]);
    assert.equal(await page.locator("#progressBar .progress-fill").evaluate((f) => f.style.width), "25%");
    await page.evaluate(() => {
      clearInterval(pollTimer);
      pollTimer = null;
      _phaseState = null;
    });

    // A LAN upload to a project that is not open: the toast and a fresh project list.
    const lists = w.named("list_projects").length;
    await page.evaluate(() => onLanUploadScheduled({ projectId: "20990101_000000_abcdef", projectName: "手機團", uploaded: 3, skipped: 0 }));
    await toasts.waitFor("區網上傳：3 張已加入「手機團」辨識排程");
    assert.equal(w.named("list_projects").length, lists + 1);
    await page.evaluate(() => onLanUploadScheduled({ projectId: "20990101_000000_abcdef" }));
    await toasts.waitFor("區網上傳：0 張已加入「專案」辨識排程");
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

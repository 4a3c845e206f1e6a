// The page's messages stay true, in Chromium against the real program: a toast made stale by a
// later one of its topic is replaced by it, and the pile of toasts never covers the review
// banners of a 900 x 600 window; the progress band shows a run's counts from its start, never a
// made-up "0/0"; the change-PIN dialog warns before the pause and counts it down as the lock
// screen does; placeholders and the dialog's line meet their contrast in both themes. Where a
// test answers a command itself (a run, a download) it says so; every other command goes to the
// real core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBrowser, call } from "./harness.mjs";
import { workspacePage, artifactsDir } from "./workspace_support.mjs";
import { lowContrastTexts } from "./contrast.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

// Answers command `name` in the page's bridge with `value` (or fails it with `error`), after
// `delayMs`.
async function answer(page, name, { value = null, error = null, delayMs = 0 } = {}) {
  await page.route(`**/ipc/${name}`, async (route) => {
    if (delayMs) await new Promise((r) => setTimeout(r, delayMs));
    const body = error === null ? { ok: true, value } : { ok: false, error };
    await route.fulfill({ contentType: "application/json", body: JSON.stringify(body) });
  });
}

const shownToasts = (page) => page.locator("#toastStack .toast-text").allTextContents();

// Watches the toast stack: answers {waitFor(text)}, which resolves to the texts on screen at the
// moment the toast `text` was added (a toast it replaced is gone by then; one that timed out
// would have gone much later).
async function watchStack(page) {
  await page.evaluate(() => {
    window.__stackAt = [];
    new MutationObserver((list) => {
      const texts = Array.from(document.querySelectorAll("#toastStack .toast-text")).map((t) => t.textContent);
      for (const m of list) {
        for (const n of m.addedNodes) {
          if (n.classList && n.classList.contains("toast")) window.__stackAt.push({ text: n.querySelector(".toast-text").textContent, texts });
        }
      }
    }).observe(document.getElementById("toastStack"), { childList: true });
  });
  return {
    async waitFor(text) {
      const handle = await page.waitForFunction((t) => window.__stackAt.find((x) => x.text === t), text);
      return (await handle.jsonValue()).texts;
    },
  };
}

const ROWS = [
  {
    row_id: "m0000001", chinese_name: "黃志明", english_name: "HUANG CHIH MING", sex: "M", date_of_birth: "19780203",
    id_number: "A123456780", passport_number: "312345678", passport_expiry_date: "20320308", mrz_validated: "false",
    field_review: "1", name_review: "1", passport_source: "p1.jpg",
  },
];

test("a later toast of a topic replaces the earlier one; the pile stays clear of the banners", async () => {
  const w = await workspacePage(chromium, { width: 900, height: 600, before: (host) => call(host, "create_project", { name: "訊息團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    const stack = await watchStack(page);

    // A run (answered by the test): "開始辨識" gives way to "辨識完成！" as soon as it ends.
    await answer(page, "start_processing", { value: { total: 2 } });
    await answer(page, "get_status", { value: { status: "done", total: 2, preprocessed: 2, processed: 2, skipped: 0, failed: 0 } });
    await page.evaluate(() => startProcess());
    assert.ok((await stack.waitFor("開始辨識 2 張照片")).includes("開始辨識 2 張照片"));
    const atEnd = await stack.waitFor("辨識完成！");
    assert.ok(!atEnd.includes("開始辨識 2 張照片"), JSON.stringify(atEnd));
    await page.unroute("**/ipc/start_processing");
    await page.unroute("**/ipc/get_status");

    // The upgrade model's download (failed by the test): "開始下載升級包…" gives way to the failure.
    await answer(page, "start_model_download", { error: "network error: Couldn't connect to server", delayMs: 300 });
    await page.locator('#topnav .nav-tab[data-route="settings"]').click();
    await page.locator("#modelDownloadBtn").click();
    const failed = "下載失敗：網路錯誤：無法連線到伺服器（請確認網路連線）";
    assert.ok((await stack.waitFor("開始下載升級包…")).includes("開始下載升級包…"));
    const atFailure = await stack.waitFor(failed);
    assert.ok(!atFailure.includes("開始下載升級包…"), JSON.stringify(atFailure));
    assert.ok(!(await shownToasts(page)).includes("開始下載升級包…"));

    // Toasts of other topics stay side by side; the same text twice shows once.
    await page.evaluate(() => toast("專案已建立", "success", TOAST_TOPIC.project));
    assert.deepEqual(await shownToasts(page), [failed, "專案已建立"]);
    await page.evaluate(() => {
      toast("已儲存", "success");
      toast("已儲存", "success");
    });
    assert.deepEqual(await shownToasts(page), ["專案已建立", "已儲存"]);

    // A row with review banners at 900 x 600, with and without a run's progress band above it:
    // however many toasts come at once, the newest show and none covers a banner.
    await page.locator('#topnav .nav-tab[data-route="home"]').click();
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    for (const running of [false, true]) {
      await page.evaluate(
        ({ rows, running }) => {
          _stopPoll();
          _phaseState = running ? progressState({ status: "processing", total: 4, preprocessed: 2, processed: 0 }) : null;
          if (running) pollTimer = setInterval(() => {}, 100000);
          results = rows;
          activeRowId = rows[0].row_id;
          render();
        },
        { rows: ROWS, running },
      );
      const banners = await page.locator("#workspace .banner").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
      assert.ok(banners.length >= 1, "no review banner shown");
      await page.evaluate(() => {
        toast("已上傳 3 張照片", "success", TOAST_TOPIC.upload);
        toast("開始辨識 3 張照片", "info", TOAST_TOPIC.run);
        toast("已複製網址", "success", TOAST_TOPIC.lan);
        toast("匯出失敗：磁碟已滿，請清出空間後再試一次，或改存到另一個資料夾", "error");
      });
      // Placed again after the next frame too (a rebuild moves the banners).
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const shown = await page.locator("#toastStack .toast").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
      assert.ok(shown.length >= 1 && shown.length <= 2, `${shown.length} toasts shown`);
      const texts = await shownToasts(page);
      assert.equal(texts[texts.length - 1], "匯出失敗：磁碟已滿，請清出空間後再試一次，或改存到另一個資料夾");
      for (const t of shown) {
        for (const b of banners) assert.ok(!overlaps(t, b), `running ${running}: a toast at ${JSON.stringify(t)} covers a banner at ${JSON.stringify(b)}`);
      }
      const shot = join(artifactsDir(), `toasts-900x600${running ? "-running" : ""}.png`);
      await page.screenshot({ path: shot });
      console.log(`# toasts beside the banners${running ? " during a run" : ""}: ${shot}`);
      await page.evaluate(() => {
        for (const t of Array.from(document.querySelectorAll("#toastStack .toast"))) t.remove();
      });
    }
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("the progress band shows the run's counts from its start, never 0/0", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "進度團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    // The run starts with 3 photos; its first status answer is slow to come.
    await answer(page, "start_processing", { value: { total: 3 } });
    await answer(page, "get_status", { value: { status: "processing", total: 3, preprocessed: 1, processed: 0, skipped: 0, failed: 0 }, delayMs: 2500 });
    await page.evaluate(() => startProcess());
    await page.locator("#progressBar:not(.idle)").waitFor();
    assert.equal(await page.locator("#progressBar .progress-counter").textContent(), "0 / 3");
    assert.equal(await page.locator("#progressBar .progress-label").textContent(), "預處理中...");
    await page.waitForFunction(() => document.querySelector("#progressBar .progress-counter").textContent === "1 / 3");

    // Following a run again after opening its project: the counts of its status at once.
    await page.evaluate(() => {
      _stopPoll();
      _phaseState = null;
    });
    await page.unroute("**/ipc/get_status");
    await answer(page, "get_status", { value: { status: "processing", total: 5, preprocessed: 5, processed: 2, skipped: 0, failed: 0 } });
    await page.evaluate(() => resumePollIfProcessing());
    await page.locator("#progressBar:not(.idle)").waitFor();
    assert.equal(await page.locator("#progressBar .progress-counter").textContent(), "2 / 5");

    // A band drawn before any count is known names the phase and shows no counter.
    await page.evaluate(() => {
      _phaseState = null;
      drawProgressBar();
    });
    assert.equal(await page.locator("#progressBar .progress-counter").textContent(), "");
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("change PIN: a wrong current PIN warns before the pause, which counts down; then the PIN changes", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "密碼團" }) });
  const { page } = w;
  try {
    await page.locator('#topnav .nav-tab[data-route="settings"]').click();
    await page.locator('.settings-nav-btn[data-section="security"]').click();
    await page.locator("#changePinBtn").click();
    await page.locator("#cpOld").waitFor();
    const line = () => page.locator("#cpError").textContent();
    const wrong = async () => {
      await page.locator("#cpOld").fill("9999");
      await page.locator("#cpNew").fill("5678");
      await page.locator("#cpNew2").fill("5678");
      await page.locator("#cpSave").click();
    };
    // Each wrong current PIN: the dialog's own line, the field emptied and focused, no toast
    // that outlives its truth.
    const lines = [
      "目前的 PIN 碼不正確",
      "目前的 PIN 碼不正確",
      "目前的 PIN 碼不正確，再錯 2 次將暫停輸入 30 秒",
      "目前的 PIN 碼不正確，再錯 1 次將暫停輸入 30 秒",
    ];
    for (const [i, text] of lines.entries()) {
      await wrong();
      await page.waitForFunction((t) => document.getElementById("cpError").textContent === t && document.getElementById("cpOld").value === "", text);
      assert.equal(await page.evaluate(() => document.activeElement.id), "cpOld", `after wrong PIN ${i + 1}`);
      assert.equal(await page.locator("#pinModal.active").count(), 1);
    }
    assert.equal(await page.locator("#toastStack .toast-text", { hasText: "目前的 PIN 碼不正確" }).count(), 0);

    // The fifth pauses entry: the line counts the seconds down, the current-PIN field and 儲存
    // wait. The page's clock is moved on to the pause's end.
    await page.clock.install();
    await wrong();
    await page.waitForFunction(() => /^PIN 碼錯誤次數過多，請於 \d+ 秒後再試$/.test(document.getElementById("cpError").textContent));
    const seconds = async () => Number(/請於 (\d+) 秒/.exec(await line())[1]);
    const first = await seconds();
    assert.ok(first === 30 || first === 29, String(first));
    assert.equal(await page.locator("#cpOld").isDisabled(), true);
    await page.waitForFunction(() => document.getElementById("cpSave").disabled);
    await page.clock.fastForward(3000);
    await page.waitForFunction((n) => Number(/請於 (\d+) 秒/.exec(document.getElementById("cpError").textContent)[1]) < n - 1, first);
    await page.clock.fastForward(30000);
    await page.waitForFunction(() => !document.getElementById("cpOld").disabled);
    assert.equal(await page.locator("#cpError").isVisible(), false);
    assert.equal(await page.locator("#cpSave").isDisabled(), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "cpOld");

    // A dialog opened afresh while the core still pauses learns of it from the core's answer.
    await page.locator("#pinModal .modal-close").click();
    await page.locator("#changePinBtn").click();
    await page.locator("#cpOld").fill("1234");
    await page.locator("#cpNew").fill("5678");
    await page.locator("#cpNew2").fill("5678");
    await page.locator("#cpSave").click();
    await page.waitForFunction(() => /^PIN 碼錯誤次數過多，請於 \d+ 秒後再試$/.test(document.getElementById("cpError").textContent));
    const fromCore = await seconds();
    assert.ok(fromCore >= 1 && fromCore <= 30, String(fromCore)); // the core counts whole seconds up
    assert.equal(await page.locator("#cpOld").isDisabled(), true);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("placeholders and the change-PIN dialog's line meet their contrast in both themes", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "對比團" }) });
  const { page } = w;
  const readable = ({ checked, failures }, where) => {
    assert.ok(checked > 0, `${where}: no text checked`);
    assert.deepEqual(failures, [], `${where}: ${checked} texts checked`);
  };
  try {
    await page.locator("#dropZone").waitFor();
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      // The new-project dialog's empty name field.
      await page.locator('#topnav .nav-tab[data-route="home"]').click();
      await page.locator("#newProjectBtn").click();
      await page.locator("#projectNameInput").waitFor();
      assert.equal(await page.locator("#projectNameInput").inputValue(), "");
      readable(await lowContrastTexts(page, "#projectModal"), `${scheme} new-project dialog`);
      await page.keyboard.press("Escape");
      await page.locator("#projectModal.active").waitFor({ state: "detached" });

      // The LAN section's empty webhook field.
      await page.locator('#topnav .nav-tab[data-route="settings"]').click();
      await page.locator('.settings-nav-btn[data-section="lan"]').click();
      await page.locator("#lanWebhook").waitFor();
      assert.equal(await page.locator("#lanWebhook").inputValue(), "");
      readable(await lowContrastTexts(page, "#lanWebhook"), `${scheme} webhook field`);
      readable(await lowContrastTexts(page), `${scheme} LAN section`);

      // The change-PIN dialog with its line showing.
      await page.locator('.settings-nav-btn[data-section="security"]').click();
      await page.locator("#changePinBtn").click();
      await page.locator("#pinModal.active #cpOld").waitFor();
      await page.locator("#cpOld").fill("9999");
      await page.locator("#cpNew").fill("5678");
      await page.locator("#cpNew2").fill("5678");
      await page.locator("#cpSave").click();
      await page.locator("#cpError.visible").waitFor();
      readable(await lowContrastTexts(page, "#pinModal"), `${scheme} change-PIN dialog`);
      await page.locator("#pinModal .modal-close").click();
    }
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

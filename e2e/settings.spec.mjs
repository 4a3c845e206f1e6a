// The settings page in Chromium against the real program: the section frame, the OCR model
// section, notifications, the LAN server and About with the update panel and the notices.
// States the core of this machine cannot produce (a downloaded upgrade model, a running LAN
// server with several addresses, an update on offer) are answered by intercepting the page's
// command requests; everything else goes to the real core, and each test checks first that the
// core itself gave the answer the page shows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { startHost, startBrowser, openPage, setupPin, call } from "./harness.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

// Answers a command of the page with `value` (or the error `error`), recording the arguments.
async function answer(page, name, reply, seen) {
  await page.route("**/ipc/" + name, async (route) => {
    if (seen) seen.push(JSON.parse(route.request().postData() || "{}"));
    const r = typeof reply === "function" ? reply() : reply;
    await route.fulfill({ contentType: "application/json", body: JSON.stringify(r) });
  });
}
const ok = (value) => ({ ok: true, value });
const fail = (error) => ({ ok: false, error });

async function settingsPage(options = {}) {
  const host = await startHost();
  const opened = await openPage(chromium.browser, host, options);
  await opened.page.locator("#lockOverlay[data-mode=setup]").waitFor();
  await setupPin(opened.page);
  await opened.page.locator("#topnav .nav-tab").first().waitFor();
  return { host, ...opened };
}

async function openSection(page, id) {
  await page.locator('#topnav .nav-tab[data-route="settings"]').click();
  // The first build asks for the system information and rebuilds once it is in.
  await page.waitForFunction(() => _sysInfo !== null);
  await page.locator(`.settings-nav-btn[data-section="${id}"]`).click();
  await page.locator(`.settings-inner[data-section="${id}"]`).waitFor();
}

async function lastToast(page, text) {
  await page.locator(".toast-text", { hasText: text }).last().waitFor();
}

async function systemInfo(host) {
  return await call(host, "get_system_info");
}

test("frame and OCR model section with the real catalogue", async () => {
  const { host, page, errors, close } = await settingsPage();
  try {
    await page.locator('#topnav .nav-tab[data-route="settings"]').click();
    assert.equal(await page.locator(".settings-nav-title").textContent(), "設定");
    assert.deepEqual(await page.locator(".settings-nav-btn").allTextContents(), ["OCR 模型", "安全", "通知", "區網伺服器", "關於"]);
    assert.equal(await page.locator(".settings-nav-btn.active").getAttribute("data-section"), "vlm");
    assert.equal(await page.locator(".settings-inner .settings-heading").textContent(), "OCR 模型");
    const info = await systemInfo(host);
    const accel = info && info.accelerator ? info.accelerator.description || info.accelerator.name : "";
    const tail = !accel ? "升級包於本機離線推論。" : info.accelerator.kind === "CPU" ? "升級包於本機 CPU 離線推論。" : "升級包搭配 " + accel + " 加速、於本機離線推論。";
    await page.waitForFunction((t) => document.querySelector(".settings-inner .settings-subtitle").textContent.endsWith(t), tail);
    assert.equal(
      await page.locator(".settings-inner .settings-subtitle").textContent(),
      "內建引擎開箱即用、可立即辨識。下載準確度升級包後會自動開啟高準確度模式，大幅提升中文姓名與難辨欄位的準確度。" + tail,
    );

    // Nothing downloaded: grey dot, the third text, no switch; the two cards of the catalogue.
    await page.locator("#ocrTier").waitFor();
    assert.equal(await page.locator("#ocrTier .mode-dot").getAttribute("class"), "mode-dot mode-dot-base");
    assert.equal(
      await page.locator("#ocrTier .ocr-tier-text").textContent(),
      "目前為基礎準確度（內建 PP-OCRv4，開箱即用）。下載準確度升級包可大幅提升中文姓名與難辨欄位的辨識。",
    );
    assert.equal(await page.locator("#escalationSwitch").count(), 0);
    const cards = page.locator("#ocrModelList .model-card");
    assert.equal(await cards.count(), 2);
    assert.equal(await cards.nth(0).locator(".model-meta").textContent(), "~66 MB · 內建，開箱即用");
    assert.equal(await cards.nth(0).locator(".model-name").textContent(), "PP-OCRv4（內建）");
    assert.deepEqual(await cards.nth(0).locator(".model-tag").allTextContents(), ["基礎"]);
    assert.equal((await cards.nth(0).locator(".model-badge").textContent()).trim(), "使用中");
    assert.equal(await cards.nth(1).locator(".model-meta").textContent(), "~2.1 GB · 建議 4GB+ RAM");
    assert.deepEqual(await cards.nth(1).locator(".model-tag").allTextContents(), ["準確度升級", "Q8_0"]);
    assert.equal(await cards.nth(1).locator(".model-lead").textContent(), "大幅提升中文姓名與難辨欄位的辨識準確度");
    assert.equal((await cards.nth(1).locator("#modelDownloadBtn").textContent()).trim(), "下載升級包");

    // A progress event with a size of 0 shows 0% and an empty track.
    await page.evaluate(() => {
      const card = document.querySelectorAll("#ocrModelList .model-card")[1];
      card.appendChild(Object.assign(document.createElement("div"), { id: "lm-prog-qwen3-vl-2b-q8" }));
      card.appendChild(Object.assign(document.createElement("div"), { id: "lm-prog-text-qwen3-vl-2b-q8" }));
      onLocalModelProgress({ model_id: "qwen3-vl-2b-q8", file_index: 0, total_files: 2, bytes_downloaded: 0, bytes_total: 0 });
    });
    assert.equal(await page.locator("#lm-prog-text-qwen3-vl-2b-q8").textContent(), "File 1/2 · 0.0 / 0.0 MB (0%)");
    assert.equal(await page.locator("#lm-prog-qwen3-vl-2b-q8 .progress-fill").evaluate((e) => e.style.width), "0%");
    await page.evaluate(() =>
      onLocalModelProgress({ model_id: "other", file_index: 1, total_files: 2, bytes_downloaded: 3 * 1048576, bytes_total: 4 * 1048576 }),
    );
    assert.equal(await page.locator("#lm-prog-text-qwen3-vl-2b-q8").textContent(), "File 2/2 · 3.0 / 4.0 MB (75%)");
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

test("OCR model: the switch, the one-time migration, download and delete", async () => {
  const { host, page, errors, close } = await settingsPage();
  try {
    let escalation = false;
    let active = "qwen3-vl-2b-q8";
    let state = "Downloaded";
    const calls = [];
    const models = () => [
      { id: "ppocr-v6", name: "PP-OCRv6（內建）", quantization: "FP16", engine: "ONNX", description: "", total_size_bytes: 69000000, min_ram_gb: 1, file_count: 3, state: "Downloaded", bundled: true },
      { id: "qwen3-vl-2b-q8", name: "Qwen3-VL-2B-Instruct", quantization: "Q8_0", engine: "GGUF", description: "", total_size_bytes: 2279480352, min_ram_gb: 4, file_count: 2, state, bundled: false },
    ];
    await answer(page, "list_local_models", () => ok(models()));
    await answer(page, "get_active_local_model_id", () => ok(active));
    await answer(page, "get_escalation_enabled", () => ok(escalation));
    await answer(page, "deactivate_local_model", () => {
      calls.push("deactivate");
      active = "ppocr-v6";
      return ok(null);
    });
    await page.route("**/ipc/set_escalation_enabled", async (route) => {
      const args = JSON.parse(route.request().postData());
      calls.push("set " + args.enabled);
      escalation = args.enabled;
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(ok(null)) });
    });

    // An older configuration with the upgrade model as the primary engine is converted once.
    await openSection(page, "vlm");
    await lastToast(page, "已改為基礎引擎＋高準確度複核（原全程 Qwen 設定已升級）");
    await page.waitForFunction(() => document.querySelector("#ocrTier") && document.querySelector("#ocrTier").dataset.tier === "enhanced");
    assert.deepEqual(calls, ["deactivate", "set true"]);
    assert.equal(await page.locator("#ocrTier .mode-dot").getAttribute("class"), "mode-dot mode-dot-local");
    assert.equal(await page.locator("#ocrTier .ocr-tier-text").textContent(), "高準確度模式已開啟：難件會自動以 Qwen 複核，辨識更準確。");
    assert.ok(await page.locator("#escalationSwitch").isChecked());

    // Switching off: the second text, the switch off.
    await page.locator("#escalationSwitch").click();
    await lastToast(page, "已關閉高準確度模式");
    await page.waitForFunction(() => document.querySelector("#ocrTier").dataset.tier === "base");
    assert.equal(await page.locator("#ocrTier .ocr-tier-text").textContent(), "目前為基礎準確度。開啟「高準確度模式」可讓難件改由 Qwen 複核。");
    assert.equal(await page.locator("#escalationSwitch").isChecked(), false);
    assert.equal(await page.locator("#ocrTier .ocr-tier-switch span").textContent(), "高準確度模式");

    // A second visit does not migrate again, even with the old configuration back.
    active = "qwen3-vl-2b-q8";
    calls.length = 0;
    await openSection(page, "notify");
    await openSection(page, "vlm");
    await page.locator("#useBaseBtn").waitFor();
    assert.deepEqual(calls, []);
    assert.equal((await page.locator("#useBaseBtn").textContent()).trim(), "改用基礎引擎");
    await page.locator("#useBaseBtn").click();
    await lastToast(page, "本地模型已停用");
    assert.deepEqual(calls, ["deactivate"]);

    // A failing switch is put back and shows the error text alone.
    await page.unroute("**/ipc/set_escalation_enabled");
    await answer(page, "set_escalation_enabled", fail("寫入失敗"));
    await page.locator("#escalationSwitch").waitFor();
    const before = await page.locator("#escalationSwitch").isChecked();
    await page.locator("#escalationSwitch").click();
    await lastToast(page, "寫入失敗");
    assert.equal(await page.locator("#escalationSwitch").isChecked(), before);

    // Delete: the card goes back to the download button; the download switches escalation on.
    await page.unroute("**/ipc/set_escalation_enabled");
    await page.route("**/ipc/set_escalation_enabled", async (route) => {
      escalation = JSON.parse(route.request().postData()).enabled;
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(ok(null)) });
    });
    await answer(page, "delete_local_model", () => {
      state = "NotDownloaded";
      return ok(null);
    });
    escalation = false;
    await page.locator("#modelDeleteBtn").click();
    await lastToast(page, "模型已刪除");
    await page.locator("#modelDownloadBtn").waitFor();
    let release;
    const finished = new Promise((r) => (release = r));
    await page.route("**/ipc/start_model_download", async (route) => {
      state = "Downloading";
      await finished;
      state = "Downloaded";
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(ok(null)) });
    });
    await page.locator("#modelDownloadBtn").click();
    await lastToast(page, "開始下載升級包…");
    await page.locator("#lm-prog-qwen3-vl-2b-q8").waitFor();
    assert.equal(await page.locator("#ocrModelList .model-badge", { hasText: "下載中…" }).count(), 1);
    release();
    await lastToast(page, "升級包已下載，已自動開啟高準確度模式");
    await page.waitForFunction(() => document.querySelector("#ocrTier").dataset.tier === "enhanced");
    assert.equal(escalation, true);

    // An error state offers the retry; a failed download shows its prefix.
    state = { Error: "磁碟已滿" };
    await page.unroute("**/ipc/start_model_download");
    await answer(page, "start_model_download", fail("連線中斷"));
    await openSection(page, "about");
    await openSection(page, "vlm");
    await page.locator("#modelRetryBtn").waitFor();
    assert.equal(await page.locator("#ocrModelList .badge-danger").textContent(), "磁碟已滿");
    await page.locator("#modelRetryBtn").click();
    await lastToast(page, "下載失敗：連線中斷");

    // The core's English failures read in Chinese, in the card and in the toast; a long toast
    // wraps inside the window.
    const hub = "https://huggingface.co/ggml-org/Qwen3-VL-2B-Instruct-GGUF/resolve/main/Qwen3-VL-2B-Instruct-Q8_0.gguf";
    state = { Error: "network error: Couldn't resolve host name: Could not resolve host: huggingface.co (" + hub + ")" };
    await page.unroute("**/ipc/start_model_download");
    await answer(page, "start_model_download", fail("hash mismatch: expected " + "0".repeat(64) + ", got " + "b".repeat(64)));
    await openSection(page, "about");
    await openSection(page, "vlm");
    await page.locator("#modelRetryBtn").waitFor();
    assert.equal(await page.locator("#ocrModelList .badge-danger").textContent(), "網路錯誤：找不到伺服器 huggingface.co（請確認網路連線）");
    await page.locator("#modelRetryBtn").click();
    await lastToast(page, "下載失敗：檔案校驗失敗：下載的檔案與公布的 SHA-256 不符，已刪除，請重試");
    const box = await page.evaluate(() => {
      const el = toast("下載失敗：網路錯誤：" + "找不到伺服器 huggingface.co（請確認網路連線）".repeat(12), "error");
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, height: r.height, width: innerWidth };
    });
    assert.ok(box.left >= 0 && box.right <= box.width, JSON.stringify(box));
    assert.ok(box.height > 40, "the long toast takes several lines: " + JSON.stringify(box));
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

test("notifications: the switch writes the preference; a blocked permission shows the warning", async () => {
  const { host, page, errors, close } = await settingsPage();
  try {
    await openSection(page, "notify");
    assert.equal(await page.locator(".settings-inner .settings-heading").textContent(), "通知");
    assert.equal(
      await page.locator(".settings-inner .settings-subtitle").textContent(),
      "辨識整批完成時發送系統通知，彙總辨識張數與需複查筆數；點擊通知可把視窗帶回前景。",
    );
    await page.locator("#notifySwitch").waitFor();
    assert.equal(await page.locator("#notifyBody .info-label").textContent(), "辨識完成時通知");
    assert.ok(await page.locator("#notifySwitch").isChecked(), "on when the preference was never set");
    await page.locator("#notifySwitch").click();
    await lastToast(page, "已關閉辨識完成通知");
    const pref = join(host.dataHome, "com.zelvor.desktop", ".pref_notifications_enabled");
    assert.equal(readFileSync(pref, "utf8"), "0");
    await page.locator("#notifySwitch:not(:checked)").waitFor();
    await page.locator("#notifySwitch").click();
    await lastToast(page, "已開啟辨識完成通知");
    assert.equal(readFileSync(pref, "utf8"), "1");

    const asked = [];
    await answer(page, "notification_permission", ok("denied"));
    await answer(page, "open_notification_settings", fail("no settings app"), asked);
    await openSection(page, "lan");
    await openSection(page, "notify");
    await page.locator("#notifyBlocked").waitFor();
    assert.equal(await page.locator("#notifyBlocked span").textContent(), "通知已被系統關閉，開關開啟仍不會顯示。");
    await page.locator("#notifyBlocked button", { hasText: "前往系統設定" }).click();
    await page.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(asked.length, 1);
    assert.equal(await page.locator(".toast-error").count(), 0, "the outcome is ignored");
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

test("LAN server: the real status, port checks, a running server's cards", async () => {
  const { host, page, errors, close } = await settingsPage();
  try {
    const sent = [];
    await openSection(page, "lan");
    assert.equal(await page.locator(".settings-inner .settings-heading").textContent(), "區網伺服器");
    await page.locator("#lanSettingsCard").waitFor();
    // The core's own status: the server is off on the default port.
    const status = await call(host, "lan_status");
    assert.equal(status.enabled, false);
    assert.equal(status.running, false);
    assert.equal(status.port, 9898);
    assert.equal(await page.locator("#lanState").textContent(), "未啟用");
    assert.equal(await page.locator("#lanSettingsCard .card-title").textContent(), "啟用區網伺服器");
    assert.equal(await page.locator("#lanPort").inputValue(), "9898");
    assert.equal(await page.locator("#lanWebhook").inputValue(), "");
    assert.deepEqual(await page.locator("#lanSettingsCard label").allTextContents(), ["連接埠（預設 9898）", "Webhook URL（辨識完成時通知，可留空）"]);
    assert.equal(await page.locator("#lanConnectionCard").count(), 0);

    await page.route("**/ipc/lan_set_config", async (route) => {
      sent.push(JSON.parse(route.request().postData()));
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(fail("無法綁定埠 8080（可能已被其他程式占用）：in use")) });
    });
    for (const bad of ["0", "70000", ""]) {
      await page.locator("#lanPort").fill(bad);
      await page.locator("#lanSaveBtn").click();
      await lastToast(page, "連接埠需介於 1–65535");
    }
    await page.locator("#lanPort").fill("0");
    await page.locator("#lanSwitch").click();
    await lastToast(page, "連接埠需介於 1–65535");
    assert.ok(await page.locator("#lanSwitch").isChecked(), "the switch stays on screen");
    assert.deepEqual(sent, [], "nothing was sent");

    await page.locator("#lanPort").fill("8080");
    await page.locator("#lanWebhook").fill("   ");
    await page.locator("#lanSaveBtn").click();
    await lastToast(page, "無法綁定埠 8080（可能已被其他程式占用）：in use");
    assert.deepEqual(sent, [{ enabled: true, port: 8080, webhookUrl: null }]);

    // A running server with three addresses and a webhook.
    const svg = (label) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><title>${label}</title><rect width="10" height="10"/></svg>`;
    await answer(page, "lan_status", ok({
      enabled: true, running: true, port: 8080, webhookUrl: "https://hooks.test/x", ips: ["192.168.1.20", "10.0.0.5", "172.17.0.1"],
      url: "http://192.168.1.20:8080/?t=tok123", qrSvg: svg("a"), locked: false,
    }));
    await answer(page, "lan_set_config", ok(null));
    await page.locator("#lanSaveBtn").click();
    await lastToast(page, "已套用區網伺服器設定");
    await page.locator("#lanConnectionCard").waitFor();
    assert.equal(await page.locator("#lanState").textContent(), "執行中 · 埠 8080");
    assert.deepEqual(await page.locator("#lanIpSelect option").allTextContents(), ["192.168.1.20（建議）", "10.0.0.5", "172.17.0.1"]);
    assert.equal(await page.locator("#lanUrl").textContent(), "http://192.168.1.20:8080/?t=tok123");
    assert.deepEqual(await page.locator("#lanLinks .lan-link").allTextContents(), [
      "• http://192.168.1.20:8080/api/projects/<專案ID>/export.json?t=tok123",
      "• http://192.168.1.20:8080/api/projects/<專案ID>/export.csv?t=tok123",
      "• http://192.168.1.20:8080/api/projects/<專案ID>/export.xlsx?t=tok123",
    ]);
    assert.equal(await page.locator("#lanLinksCard .card-title").textContent(), "Webhook 下載連結");
    const qrBox = await page.locator("#lanQr").boundingBox();
    assert.equal(Math.round(qrBox.width), 148);

    const asked = [];
    await answer(page, "lan_qr", ok({ url: "http://10.0.0.5:8080/?t=tok123", qrSvg: svg("b") }), asked);
    await page.locator("#lanIpSelect").selectOption("10.0.0.5");
    await page.waitForFunction(() => document.querySelector("#lanUrl").textContent === "http://10.0.0.5:8080/?t=tok123");
    assert.deepEqual(asked, [{ ip: "10.0.0.5" }]);
    assert.equal(await page.locator("#lanLinks .lan-link").first().textContent(), "• http://10.0.0.5:8080/api/projects/<專案ID>/export.json?t=tok123");
    assert.ok(decodeURIComponent(await page.locator("#lanQr img").getAttribute("src")).includes("<title>b</title>"));
    await page.unroute("**/ipc/lan_qr");
    await answer(page, "lan_qr", fail("未知的區網位址"));
    await page.locator("#lanIpSelect").selectOption("172.17.0.1");
    await lastToast(page, "未知的區網位址");

    await chromium.browser.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
    await page.locator("#lanCopyBtn").click();
    await lastToast(page, "已複製網址");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "http://10.0.0.5:8080/?t=tok123");

    // One address: no selection list; no webhook: no links card.
    await page.unroute("**/ipc/lan_status");
    await answer(page, "lan_status", ok({
      enabled: true, running: true, port: 9898, webhookUrl: null, ips: ["192.168.1.20"], url: "http://192.168.1.20:9898/?t=x", qrSvg: svg("c"), locked: false,
    }));
    await openSection(page, "about");
    await openSection(page, "lan");
    await page.locator("#lanConnectionCard").waitFor();
    assert.equal(await page.locator("#lanIpSelect").count(), 0);
    assert.equal(await page.locator("#lanLinksCard").count(), 0);
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

test("About: system information, the notices, and the update panel", async () => {
  const { host, page, errors, close } = await settingsPage();
  try {
    await openSection(page, "about");
    assert.equal(await page.locator(".settings-inner .settings-subtitle").first().textContent(), "本機部署的證件 OCR 辨識系統。");
    const info = await systemInfo(host);
    assert.equal(await page.locator("#aboutApp").textContent(), "Kardelo");
    assert.equal(typeof info.version, "string");
    await page.waitForFunction((v) => document.querySelector("#aboutVersion").textContent === v, info.version);
    assert.equal(await page.locator("#aboutPlatform").textContent(), "Linux");
    assert.deepEqual((await page.locator(".about-buttons button").allTextContents()).map((t) => t.trim()), ["官方網站", "第三方授權聲明", "重新播放導覽"]);
    assert.equal(await page.locator(".settings-subheading").textContent(), "軟體更新");

    // The notices dialog.
    await page.locator("#aboutLicensesBtn").click();
    const modal = page.locator("#licenseModal");
    await modal.locator(".modal-box").waitFor();
    assert.equal(await modal.locator(".modal-title").textContent(), "Third-Party Licenses");
    assert.equal(await modal.locator(".modal-subtitle").textContent(), "Kardelo使用以下開源元件。");
    assert.deepEqual(await modal.locator(".license-category").allTextContents(), ["Recognition", "Data and formats", "Network and security", "Desktop"]);
    assert.ok((await modal.locator(".license-name").allTextContents()).includes("libsodium"));
    assert.equal(await modal.locator(".license-category").first().evaluate((e) => getComputedStyle(e).textTransform), "uppercase");
    await modal.locator("#licenseOk").click();
    assert.ok(!(await modal.evaluate((el) => el.classList.contains("active"))));

    // This build has no update feed: the page says so plainly, from the silent check at the
    // start and again when asked, with no failure and no toast.
    const v = info.version;
    const noFeed = "目前版本 v" + v + " · 此版本不會檢查更新（建置時未設定更新來源）。";
    assert.equal(await page.locator("#updateStatus").textContent(), noFeed);
    await page.evaluate(() => (window.__shownToasts = []));
    await page.evaluate(() =>
      new MutationObserver((list) => {
        for (const m of list) for (const n of m.addedNodes) window.__shownToasts.push(n.textContent);
      }).observe(document.getElementById("toastStack"), { childList: true }),
    );
    await page.locator("#updateCheckBtn").click();
    await page.waitForFunction((t) => document.querySelector("#updateStatus").textContent === t, noFeed);
    assert.equal(await page.locator("#updateCheckBtn").isDisabled(), false);
    assert.deepEqual(await page.evaluate(() => window.__shownToasts), []);

    // No update: the status, the toast, and the red dots go.
    await answer(page, "check_for_update", ok(null));
    await page.evaluate(() => {
      _updateInfo = { version: "9.9.9", current_version: "1.6.0", notes: null };
      renderTopNav();
    });
    assert.equal(await page.locator("#topnav .update-dot").count(), 1);
    await page.locator("#updateCheckBtn").click();
    await lastToast(page, "已是最新版本");
    assert.equal(await page.locator("#updateStatus").textContent(), "已是最新版本" + (v ? "（v" + v + "）" : ""));
    assert.equal(await page.locator(".update-dot").count(), 0);

    // A failed check.
    await page.unroute("**/ipc/check_for_update");
    await answer(page, "check_for_update", fail("update request to https://u.example/latest.json failed: Could not resolve host: u.example"));
    await page.locator("#updateCheckBtn").click();
    await lastToast(page, "網路錯誤：找不到伺服器 u.example（請確認網路連線）");
    assert.equal(await page.locator("#updateStatus").textContent(), "檢查失敗：網路錯誤：找不到伺服器 u.example（請確認網路連線）");
    assert.equal(await page.locator("#updateCheckBtn").isDisabled(), false);

    // An update without notes, then a failed install.
    await page.unroute("**/ipc/check_for_update");
    await answer(page, "check_for_update", ok({ version: "1.7.0", current_version: "1.6.0", notes: null }));
    await page.locator("#updateCheckBtn").click();
    await page.locator("#updateInstallBtn").waitFor();
    assert.equal(await page.locator("#updateStatus").textContent(), "發現新版本 v1.7.0");
    assert.equal(await page.locator("#updateInstallBtn").textContent(), "立即更新到 v1.7.0");
    assert.equal(await page.locator("#topnav .update-dot").getAttribute("title"), "有可用更新");
    assert.equal(await page.locator('.settings-nav-btn[data-section="about"] .update-dot').count(), 1);
    assert.equal(await page.locator("#updateTrack").isVisible(), false);
    await answer(page, "download_and_install_update", fail("Download request failed with status: 404 Not Found"));
    await page.locator("#updateInstallBtn").click();
    await lastToast(page, "Download request failed with status: 404 Not Found");
    assert.equal(await page.locator("#updateStatus").textContent(), "更新失敗：Download request failed with status: 404 Not Found");
    assert.equal(await page.locator("#updateInstallBtn").isDisabled(), false);
    assert.equal(await page.locator("#updateTrack").isVisible(), false);

    // With notes; a successful install asks about the restart; "稍後" rebuilds the panel.
    await page.unroute("**/ipc/check_for_update");
    await answer(page, "check_for_update", ok({ version: "1.7.0", current_version: "1.6.0", notes: "修正錯誤" }));
    await page.locator("#updateCheckBtn").click();
    await page.waitForFunction(() => document.querySelector("#updateStatus").textContent === "發現新版本 v1.7.0：修正錯誤");
    await page.unroute("**/ipc/download_and_install_update");
    await answer(page, "download_and_install_update", ok(null));
    await page.locator("#updateInstallBtn").click();
    await page.locator("#restartNowBtn").waitFor();
    assert.equal(await page.locator("#updateStatus").textContent(), "已更新到 v1.7.0，重新啟動以套用新版本。");
    assert.equal(await page.locator("#restartLaterBtn").textContent(), "稍後");
    assert.equal(await page.locator(".update-dot").count(), 0);
    await answer(page, "restart_app", fail("cannot restart"));
    await page.locator("#restartNowBtn").click();
    await lastToast(page, "cannot restart");
    assert.equal(await page.locator("#updateStatus").textContent(), "重啟失敗：cannot restart");
    await page.locator("#restartLaterBtn").click();
    await lastToast(page, "下次啟動時將套用新版本");
    assert.equal(await page.locator("#updateStatus").textContent(), "目前版本 v" + v);
    assert.equal(await page.locator("#restartNowBtn").count(), 0);
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

// Forgets the system information the page holds and opens the About section again, so the
// section asks the core once more.
async function reopenAbout(page) {
  await page.evaluate(() => {
    _sysInfo = null;
    _sysInfoRequested = false;
    route = "home";
    render();
  });
  await openSection(page, "about");
}

test("About: 硬體加速 names the accelerator, or says that only the processor is used", async () => {
  const { host, page, errors, close } = await settingsPage();
  try {
    const cpu = { name: "CPU", description: "AMD EPYC 7B13", kind: "CPU", memory_total: 0 };
    const gpu = { name: "Vulkan0", description: "NVIDIA GeForce RTX 3060", kind: "GPU", memory_total: 0 };
    const cases = [
      [{ os: "linux", arch: "x86_64", version: "1.6.0", accelerator: null, devices: [cpu] }, "無（僅使用 CPU：AMD EPYC 7B13）"],
      [{ os: "linux", arch: "x86_64", version: "1.6.0", accelerator: null, devices: [] }, "無（僅使用 CPU）"],
      [{ os: "linux", arch: "x86_64", version: "1.6.0", accelerator: gpu, devices: [cpu, gpu] }, "NVIDIA GeForce RTX 3060"],
    ];
    for (const [info, shown] of cases) {
      await page.unroute("**/ipc/get_system_info");
      await answer(page, "get_system_info", ok(info));
      await reopenAbout(page);
      await page.waitForFunction((t) => document.querySelector("#aboutAccel").textContent === t, shown);
    }
    // The real core on this machine: never left at "偵測中…".
    await page.unroute("**/ipc/get_system_info");
    await reopenAbout(page);
    await page.waitForFunction(() => document.querySelector("#aboutAccel").textContent !== "偵測中…");
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

test("the settings page works at narrow widths", async () => {
  const { host, page, errors, close } = await settingsPage({ width: 700, height: 700 });
  try {
    await openSection(page, "about");
    const nav = await page.locator("#settingsNav").boundingBox();
    const content = await page.locator("#settingsContent").boundingBox();
    assert.ok(content.y >= nav.y + nav.height - 1, "the section navigation sits above the content");
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

// ---- the first-run tour -----------------------------------------------------------------------

test("tour: shown after the first unlock, steps and placement, skip records the flag, not after a restart", async () => {
  const first = await startHost(undefined, { tour: true });
  const dataHome = first.dataHome;
  try {
    const { page, errors, close } = await openPage(chromium.browser, first);
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(page);
    await page.locator("#tourOverlay").waitFor();
    const tip = page.locator("#tourTooltip");
    assert.equal(await tip.locator(".tour-title").textContent(), "歡迎使用Kardelo");
    assert.equal(await page.locator("#tourProgress").textContent(), "1 / 5");
    assert.deepEqual(await tip.locator("button").allTextContents(), ["跳過導覽", "下一步"]);
    assert.equal(await page.locator("#tourHole").getAttribute("width"), "0", "step 1 dims the whole window");

    // Escape and clicks outside the tooltip do not end it.
    await page.keyboard.press("Escape");
    await page.mouse.click(20, 400);
    assert.equal(await page.locator("#tourOverlay").count(), 1);

    // Step 2: the hole around the "設定" tab, the tooltip below it, 12 px from the right edge.
    await page.locator("#tourNext").click();
    assert.equal(await tip.locator(".tour-title").textContent(), "辨識準確度");
    assert.deepEqual(await tip.locator("button").allTextContents(), ["上一步", "下一步"]);
    const tab = await page.locator('#topnav .nav-tab[data-route="settings"]').boundingBox();
    const hole = await page.locator("#tourHole").evaluate((r) => ["x", "y", "width", "height"].map((k) => Number(r.getAttribute(k))));
    assert.deepEqual(hole.map(Math.round), [tab.x - 6, tab.y - 6, tab.width + 12, tab.height + 12].map(Math.round));
    let box = await tip.boundingBox();
    assert.ok(box.x + box.width <= 1280 - 12 + 0.5, "tooltip right edge " + (box.x + box.width));
    assert.equal(Math.round(box.x + box.width), 1280 - 12);
    assert.equal(Math.round(box.y), Math.round(tab.y + tab.height + 12));

    // Resizing moves the hole and the tooltip with the tab.
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.waitForFunction(() => Math.round(document.querySelector("#tourTooltip").getBoundingClientRect().right) === 1000 - 12);
    const tab2 = await page.locator('#topnav .nav-tab[data-route="settings"]').boundingBox();
    assert.equal(Math.round(Number(await page.locator("#tourHole").getAttribute("x"))), Math.round(tab2.x - 6));
    await page.setViewportSize({ width: 1280, height: 800 });

    // Step 3: right of "新增專案"; step 4: centred over the main area; step 5: the end button.
    await page.locator("#tourNext").click();
    assert.equal(await tip.locator(".tour-title").textContent(), "建立專案");
    const button = await page.locator("#newProjectBtn").boundingBox();
    box = await tip.boundingBox();
    assert.equal(Math.round(box.x), Math.round(button.x + button.width + 12));
    await page.locator("#tourNext").click();
    assert.equal(await tip.locator(".tour-title").textContent(), "上傳與辨識");
    box = await tip.boundingBox();
    assert.ok(Math.abs(box.x + box.width / 2 - 640) <= 1, "centred");
    await page.locator("#tourNext").click();
    assert.equal(await tip.locator(".tour-title").textContent(), "準備就緒！");
    assert.deepEqual(await tip.locator("button").allTextContents(), ["上一步", "開始使用"]);
    await page.locator("#tourBack").click();
    assert.equal(await page.locator("#tourProgress").textContent(), "4 / 5");
    for (let i = 0; i < 3; i++) await page.locator("#tourBack").click();
    assert.equal(await page.locator("#tourProgress").textContent(), "1 / 5");

    const flag = join(dataHome, "com.zelvor.desktop", ".pref_onboarding_done");
    assert.equal(existsSync(flag), false);
    await page.locator("#tourSkip").click();
    await page.locator("#tourOverlay").waitFor({ state: "detached" });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(readFileSync(flag, "utf8"), "1", "skipping records the flag");
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await first.stop({ keepData: true });
  }

  // A second start of the program does not show the tour.
  const second = await startHost(dataHome);
  try {
    const { page, close } = await openPage(chromium.browser, second);
    await page.locator("#lockOverlay[data-mode=unlock]").waitFor();
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "lockPin");
    await page.locator("#lockPin").fill("1234");
    await page.keyboard.press("Enter");
    await page.locator("#lockOverlay").waitFor({ state: "detached" });
    await new Promise((r) => setTimeout(r, 1200));
    assert.equal(await page.locator("#tourOverlay").count(), 0);

    // Replay from About, whatever the flag says; finishing rewrites it.
    await openSection(page, "about");
    await page.locator("#aboutTourBtn").click();
    await page.locator("#tourOverlay").waitFor();
    assert.equal(await page.locator(".nav-tab.active").getAttribute("data-route"), "home");
    for (let i = 0; i < 4; i++) await page.locator("#tourNext").click();
    await page.locator("#tourDone").click();
    await page.locator("#tourOverlay").waitFor({ state: "detached" });
    await close();
  } finally {
    await second.stop();
  }
});

test("tour: with the sidebar folded, step 3 is centred over a fully dimmed window", async () => {
  const host = await startHost(undefined, { tour: true });
  try {
    const { page, errors, close } = await openPage(chromium.browser, host);
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(page);
    await page.locator("#tourOverlay").waitFor();
    // Fold the sidebar under the tour (the overlay takes the clicks, so through the page).
    await page.evaluate(() => {
      sidebarCollapsed = true;
      renderSidebar();
    });
    await page.locator("#tourNext").click();
    await page.locator("#tourNext").click();
    assert.equal(await page.locator("#tourTooltip .tour-title").textContent(), "建立專案");
    assert.equal(await page.locator("#tourHole").getAttribute("width"), "0");
    const box = await page.locator("#tourTooltip").boundingBox();
    assert.ok(Math.abs(box.x + box.width / 2 - 640) <= 1);
    assert.ok(Math.abs(box.y + box.height / 2 - 400) <= 1);
    await page.locator("#tourNext").click();
    await page.locator("#tourNext").click();
    await page.locator("#tourDone").click();
    await page.locator("#tourOverlay").waitFor({ state: "detached" });
    await new Promise((r) => setTimeout(r, 200));
    assert.ok(existsSync(join(host.dataHome, "com.zelvor.desktop", ".pref_onboarding_done")), "finishing records the flag");
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

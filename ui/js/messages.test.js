// The operator's texts for the core's answers: each known error, the PIN lockout and its
// warnings, and the upload toast.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const m = require("./messages.js");

const HUB = "https://huggingface.co/ggml-org/Qwen3-VL-2B-Instruct-GGUF/resolve/main/Qwen3-VL-2B-Instruct-Q8_0.gguf";

test("every known error of the core reads in Chinese; other texts are shown as they came", () => {
  const cases = [
    ["Too many attempts. Try again in 29s", "PIN 碼錯誤次數過多，請於 29 秒後再試"],
    ["Too many attempts. Try again in 1s", "PIN 碼錯誤次數過多，請於 1 秒後再試"],
    ["this build has no update feed configured", "此版本不會檢查更新（建置時未設定更新來源）。"],
    [
      "network error: Couldn't resolve host name: Could not resolve host: huggingface.co (" + HUB + ")",
      "網路錯誤：找不到伺服器 huggingface.co（請確認網路連線）",
    ],
    ["network error: Couldn't resolve host name (" + HUB + ")", "網路錯誤：找不到伺服器 huggingface.co（請確認網路連線）"],
    ["network error: Couldn't resolve proxy name", "網路錯誤：找不到伺服器（請確認網路連線）"],
    ["network error: Couldn't connect to server: Failed to connect to 10.0.0.1 port 443 (x)", "網路錯誤：無法連線到伺服器（請確認網路連線）"],
    ["network error: Timeout was reached: Operation timed out after 3600000 milliseconds (x)", "網路錯誤：連線逾時"],
    ["network error: SSL peer certificate or SSH remote key was not OK (x)", "網路錯誤：安全連線失敗（憑證或加密連線錯誤）"],
    ["network error: Failure when receiving data from the peer (x)", "網路錯誤：連線中斷，請重試"],
    ["network error: HTTP status client error (404) for url (" + HUB + ")", "網路錯誤：伺服器回應錯誤（HTTP 404）"],
    ["network error: HTTP status server error (503) for url (x)", "網路錯誤：伺服器回應錯誤（HTTP 503）"],
    ["network error: something new", "網路錯誤：something new"],
    ["hash mismatch: expected " + "a".repeat(64) + ", got " + "b".repeat(64), "檔案校驗失敗：下載的檔案與公布的 SHA-256 不符，已刪除，請重試"],
    ["file not found: /m/x.gguf", "找不到檔案：/m/x.gguf"],
    ["IO error: cannot write /m/x.gguf: No space left on device", "檔案讀寫失敗：cannot write /m/x.gguf: No space left on device"],
    ["Model not found", "找不到此模型"],
    ["Model not downloaded", "模型尚未下載完成"],
    ["Failed to load model into memory", "無法將模型載入記憶體"],
    ["locked", "應用程式已鎖定，請先解鎖"],
    ["Project not found", "找不到此專案"],
    ["Invalid project ID", "專案代碼無效"],
    ["Update manifest request failed with status: 404", "伺服器回應錯誤（HTTP 404）"],
    ["update request to https://u.example/latest.json failed: Could not resolve host: u.example", "網路錯誤：找不到伺服器 u.example（請確認網路連線）"],
    ["this copy of Kardelo is not an installed copy (no /opt/x/share/kardelo)", "此程式不是安裝版，無法自動更新"],
    ["the update package's signature does not verify", "更新檔簽章驗證失敗，已拒絕安裝"],
    ["the update signature is not a minisign signature file", "更新檔簽章驗證失敗，已拒絕安裝"],
    ["the update was signed with key 0123, not with the trusted key 4567", "更新檔簽章驗證失敗，已拒絕安裝"],
    ["the update package holds no bin/kardelo program", "更新檔內容不完整，已拒絕安裝"],
    ["the update manifest has no version", "更新資訊格式錯誤"],
    ["the update download was stopped", "更新下載已中止"],
    // The core's own Chinese texts, and anything unknown, pass unchanged.
    ["目前已是最新版本，無更新可安裝。", "目前已是最新版本，無更新可安裝。"],
    ["此專案正在辨識中，請等待目前批次完成後再試", "此專案正在辨識中，請等待目前批次完成後再試"],
    ["Too many attempts. Try again in soon", "Too many attempts. Try again in soon"],
    ["", ""],
  ];
  for (const [raw, shown] of cases) assert.equal(m.coreErrorText(raw), shown, raw);
  assert.equal(m.coreErrorText(new Error("x").message), "x");
  assert.equal(m.coreErrorText(undefined), "");
});

test("the lockout: its seconds from the core's text, and the line after each wrong PIN", () => {
  assert.equal(m.lockoutSeconds("Too many attempts. Try again in 30s"), 30);
  assert.equal(m.lockoutSeconds("Too many attempts. Try again in 30s."), null);
  assert.equal(m.lockoutSeconds("PIN 碼錯誤"), null);
  const lines = [1, 2, 3, 4, 5, 6].map((n) => m.wrongPinText(n, 5, 30));
  assert.deepEqual(lines, [
    "PIN 碼錯誤",
    "PIN 碼錯誤",
    "PIN 碼錯誤，再錯 2 次將暫停輸入 30 秒",
    "PIN 碼錯誤，再錯 1 次將暫停輸入 30 秒",
    "PIN 碼錯誤次數過多，請於 30 秒後再試",
    "PIN 碼錯誤次數過多，請於 30 秒後再試",
  ]);
  // The change-PIN dialog words a wrong current PIN its own way, with the same warnings.
  assert.deepEqual(
    [2, 3, 4, 5].map((n) => m.wrongPinText(n, 5, 30, "目前的 PIN 碼不正確")),
    [
      "目前的 PIN 碼不正確",
      "目前的 PIN 碼不正確，再錯 2 次將暫停輸入 30 秒",
      "目前的 PIN 碼不正確，再錯 1 次將暫停輸入 30 秒",
      "PIN 碼錯誤次數過多，請於 30 秒後再試",
    ],
  );
  assert.equal(m.isNoUpdateFeed("this build has no update feed configured"), true);
  assert.equal(m.isNoUpdateFeed("network error: x"), false);
});

test("the upload toast names the files left out and why", () => {
  const cases = [
    [{ uploaded: 2, skipped: 0 }, [], "已上傳 2 張照片", "success"],
    [{ uploaded: 1, skipped: 1 }, [], "已上傳 1 張照片（1 張重複已略過）", "success"],
    [{ uploaded: 2, skipped: 0 }, ["/home/op/掃描/report.pdf", "C:\\docs\\notes.txt"], "已上傳 2 張照片；略過非圖片檔案：report.pdf、notes.txt", "info"],
    [
      { uploaded: 1, skipped: 0, refused: [{ name: "/tmp/big.jpg", reason: "檔案超過 128 MiB" }, { name: "x.png", reason: "" }] },
      ["a.pdf"],
      "已上傳 1 張照片；略過非圖片檔案：a.pdf；big.jpg：檔案超過 128 MiB；x.png",
      "info",
    ],
    // Nothing stored is no success.
    [{ uploaded: 0, skipped: 0, refused: [] }, [], "已上傳 0 張照片", "info"],
    [{ uploaded: 0, skipped: 2 }, [], "已上傳 0 張照片（2 張重複已略過）", "info"],
    [null, undefined, "已上傳 0 張照片", "info"],
  ];
  for (const [outcome, notImages, text, kind] of cases) {
    assert.deepEqual(m.uploadToast(outcome, notImages), { text, kind }, JSON.stringify(outcome));
  }
});

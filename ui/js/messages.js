// What the operator reads for the core's answers: the errors the core gives in English, put in
// the operator's language (any other text, the core's Chinese ones among them, is shown as it
// came), the PIN lockout and its warnings, and the upload toast. Pure: no page, no commands.
"use strict";

const MESSAGE_TEXT = {
  lockoutPre: "PIN 碼錯誤次數過多，請於 ",
  lockoutPost: " 秒後再試",
  wrongPin: "PIN 碼錯誤",
  warnMid: "，再錯 ",
  warnPost: " 次將暫停輸入 30 秒",
  noUpdateFeed: "此版本不會檢查更新（建置時未設定更新來源）。",
  network: "網路錯誤：",
  resolveHostPre: "找不到伺服器 ",
  resolveHost: "找不到伺服器",
  checkConnection: "（請確認網路連線）",
  connect: "無法連線到伺服器",
  timeout: "連線逾時",
  tls: "安全連線失敗（憑證或加密連線錯誤）",
  interrupted: "連線中斷，請重試",
  httpStatusPre: "伺服器回應錯誤（HTTP ",
  httpStatusPost: "）",
  hashMismatch: "檔案校驗失敗：下載的檔案與公布的 SHA-256 不符，已刪除，請重試",
  fileNotFound: "找不到檔案：",
  io: "檔案讀寫失敗：",
  modelNotFound: "找不到此模型",
  modelNotDownloaded: "模型尚未下載完成",
  modelLoad: "無法將模型載入記憶體",
  locked: "應用程式已鎖定，請先解鎖",
  projectNotFound: "找不到此專案",
  invalidProject: "專案代碼無效",
  notInstalled: "此程式不是安裝版，無法自動更新",
  badSignature: "更新檔簽章驗證失敗，已拒絕安裝",
  badPackage: "更新檔內容不完整，已拒絕安裝",
  badManifest: "更新資訊格式錯誤",
  downloadStopped: "更新下載已中止",
  uploadedPre: "已上傳 ",
  uploadedPost: " 張照片",
  duplicatesPre: "（",
  duplicatesPost: " 張重複已略過）",
  notImages: "略過非圖片檔案：",
  nameSep: "、",
  noteSep: "；",
  reasonSep: "：",
};

// The core's lockout answer; its seconds left, or null for any other text.
function lockoutSeconds(error) {
  const m = /^Too many attempts\. Try again in (\d+)s$/.exec(String(error));
  return m ? Number(m[1]) : null;
}

// The lockout line with `seconds` left.
function lockoutText(seconds) {
  return MESSAGE_TEXT.lockoutPre + seconds + MESSAGE_TEXT.lockoutPost;
}

// The line after a wrong PIN, `failures` wrong PINs in a row (the core locks at `limit`):
// `wrongText` ("PIN 碼錯誤" unless given) while three or more tries are left, followed by a
// warning with the tries left when one or two are, the lockout line when none is.
function wrongPinText(failures, limit, lockoutSecs, wrongText) {
  const plain = wrongText || MESSAGE_TEXT.wrongPin;
  const left = limit - failures;
  if (left <= 0) return lockoutText(lockoutSecs);
  if (left <= 2) return plain + MESSAGE_TEXT.warnMid + left + MESSAGE_TEXT.warnPost;
  return plain;
}

// Whether `error` is the answer of an update check in a build that has no update feed.
function isNoUpdateFeed(error) {
  return String(error) === "this build has no update feed configured";
}

// The cause of a failed transfer (the HTTP client's description) in the operator's language.
function _networkCause(detail) {
  const status = /HTTP status (?:client|server) error \((\d+)\)/.exec(detail);
  if (status) return MESSAGE_TEXT.httpStatusPre + status[1] + MESSAGE_TEXT.httpStatusPost;
  if (/resolve (host|proxy)/i.test(detail)) {
    // The host named by the library's message, else by the address the failed request went to.
    const host = /resolve host:? ([A-Za-z0-9.-]+\.[A-Za-z]{2,})/i.exec(detail) || /\(https?:\/\/([^/:)\s]+)/.exec(detail);
    return (host ? MESSAGE_TEXT.resolveHostPre + host[1] : MESSAGE_TEXT.resolveHost) + MESSAGE_TEXT.checkConnection;
  }
  if (/timeout|timed out/i.test(detail)) return MESSAGE_TEXT.timeout;
  if (/SSL|TLS|certificate/i.test(detail)) return MESSAGE_TEXT.tls;
  if (/connect/i.test(detail)) return MESSAGE_TEXT.connect + MESSAGE_TEXT.checkConnection;
  if (/receiv|send|transfer closed|partial file|nothing/i.test(detail)) return MESSAGE_TEXT.interrupted;
  return detail;
}

// The text the operator reads for an error answer of the core.
function coreErrorText(error) {
  const text = String(error === undefined || error === null ? "" : error);
  const seconds = lockoutSeconds(text);
  if (seconds !== null) return lockoutText(seconds);
  if (isNoUpdateFeed(text)) return MESSAGE_TEXT.noUpdateFeed;
  const exact = {
    "Model not found": MESSAGE_TEXT.modelNotFound,
    "Model not downloaded": MESSAGE_TEXT.modelNotDownloaded,
    "Failed to load model into memory": MESSAGE_TEXT.modelLoad,
    locked: MESSAGE_TEXT.locked,
    "Project not found": MESSAGE_TEXT.projectNotFound,
    "Invalid project ID": MESSAGE_TEXT.invalidProject,
    "the update download was stopped": MESSAGE_TEXT.downloadStopped,
    "the update package's signature does not verify": MESSAGE_TEXT.badSignature,
  };
  if (Object.prototype.hasOwnProperty.call(exact, text)) return exact[text];
  let m = /^network error: ([\s\S]*)$/.exec(text);
  if (m) return MESSAGE_TEXT.network + _networkCause(m[1]);
  if (/^hash mismatch: /.test(text)) return MESSAGE_TEXT.hashMismatch;
  m = /^file not found: ([\s\S]*)$/.exec(text);
  if (m) return MESSAGE_TEXT.fileNotFound + m[1];
  m = /^IO error: ([\s\S]*)$/.exec(text);
  if (m) return MESSAGE_TEXT.io + m[1];
  m = /^Update manifest request failed with status: (\d+)/.exec(text);
  if (m) return MESSAGE_TEXT.httpStatusPre + m[1] + MESSAGE_TEXT.httpStatusPost;
  m = /^update request to \S+ failed: ([\s\S]*)$/.exec(text);
  if (m) return MESSAGE_TEXT.network + _networkCause(m[1]);
  if (/^this copy of Kardelo is not an installed copy/.test(text)) return MESSAGE_TEXT.notInstalled;
  if (/^the update (signature|public key)|^the update was signed with key /.test(text)) return MESSAGE_TEXT.badSignature;
  if (/^the update package /.test(text)) return MESSAGE_TEXT.badPackage;
  if (/^the update manifest /.test(text)) return MESSAGE_TEXT.badManifest;
  return text;
}

// The last segment of a desktop path.
function fileBaseName(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

// The toast after an upload: what was stored, the duplicates, then the dropped files that are
// no images (by name) and the files the core refused ({name, reason}). Answers {text, kind}:
// "success" when photos were stored and nothing was left out, else "info" (an upload that
// stored nothing, all duplicates, is no success).
function uploadToast(outcome, notImagePaths) {
  const o = outcome || {};
  const uploaded = Number(o.uploaded) || 0;
  const skipped = Number(o.skipped) || 0;
  let text = MESSAGE_TEXT.uploadedPre + uploaded + MESSAGE_TEXT.uploadedPost;
  if (skipped > 0) text += MESSAGE_TEXT.duplicatesPre + skipped + MESSAGE_TEXT.duplicatesPost;
  const notes = [];
  const names = (notImagePaths || []).map(fileBaseName);
  if (names.length > 0) notes.push(MESSAGE_TEXT.notImages + names.join(MESSAGE_TEXT.nameSep));
  for (const r of Array.isArray(o.refused) ? o.refused : []) {
    if (!r) continue;
    const name = fileBaseName(r.name === undefined || r.name === null ? "" : r.name);
    notes.push(r.reason ? name + MESSAGE_TEXT.reasonSep + r.reason : name);
  }
  if (notes.length > 0) text += MESSAGE_TEXT.noteSep + notes.join(MESSAGE_TEXT.noteSep);
  return { text, kind: notes.length > 0 || uploaded === 0 ? "info" : "success" };
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { MESSAGE_TEXT, lockoutSeconds, lockoutText, wrongPinText, isNoUpdateFeed, coreErrorText, fileBaseName, uploadToast };
}

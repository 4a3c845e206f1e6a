// The settings page: the section navigation and its five sections — OCR model (accuracy tier,
// the upgrade model's download and high-accuracy mode), security (drawn by auth.js),
// notifications, the LAN upload server and About (system information, the notices, the tour
// replay and the update panel). Every section is drawn from fresh command answers each time it
// is opened; a failed command gives the fallback each section states.
"use strict";

const SETTINGS_TEXT = {
  navTitle: "設定",
  navVlm: "OCR 模型",
  navSecurity: "安全",
  navNotify: "通知",
  navLan: "區網伺服器",
  navAbout: "關於",
  updateDot: "有可用更新",
  detecting: "偵測中…",
  unknown: "未知",
  // OCR model
  vlmSubtitle: "內建引擎開箱即用、可立即辨識。下載準確度升級包後會自動開啟高準確度模式，大幅提升中文姓名與難辨欄位的準確度。",
  vlmOffline: "升級包於本機離線推論。",
  vlmCpu: "升級包於本機 CPU 離線推論。",
  vlmAccelPre: "升級包搭配 ",
  vlmAccelPost: " 加速、於本機離線推論。",
  migrated: "已改為基礎引擎＋高準確度複核（原全程 Qwen 設定已升級）",
  migrateFailed: "自動升級設定失敗：",
  hiAccuracy: "高準確度模式",
  hiOn: "已開啟高準確度模式",
  hiOff: "已關閉高準確度模式",
  tagBase: "基礎",
  builtinLine: " MB · 內建，開箱即用",
  useBase: " 改用基礎引擎",
  inUse: " 使用中",
  tagUpgrade: "準確度升級",
  upgradeLead: "大幅提升中文姓名與難辨欄位的辨識準確度",
  ramPre: " GB · 建議 ",
  ramPost: "GB+ RAM",
  download: " 下載升級包",
  downloading: "下載中…",
  downloaded: " 已下載",
  remove: " 刪除",
  retry: " 重試",
  downloadStart: "開始下載升級包…",
  downloadDone: "升級包已下載，已自動開啟高準確度模式",
  downloadDoneAutoFailed: "升級包已下載；自動開啟高準確度模式失敗：",
  downloadFailed: "下載失敗：",
  deactivated: "本地模型已停用",
  deactivateFailed: "停用失敗：",
  deleted: "模型已刪除",
  deleteFailed: "刪除失敗：",
  // security
  securitySubtitlePre: "使用 PIN 碼與",
  securitySubtitlePost: "保護辨識資料；登入後才會載入加密內容。",
  touchId: "Touch ID",
  biometrics: "生物辨識",
  // notifications
  notifySubtitle: "辨識整批完成時發送系統通知，彙總辨識張數與需複查筆數；點擊通知可把視窗帶回前景。",
  notifyRow: "辨識完成時通知",
  notifyOn: "已開啟辨識完成通知",
  notifyOff: "已關閉辨識完成通知",
  notifyBlocked: "通知已被系統關閉，開關開啟仍不會顯示。",
  notifyOpenSettings: "前往系統設定",
  // LAN server
  lanSubtitle: "在區域網路開一個上傳服務：手機／電腦掃 QR code 或輸入網址即可選專案、上傳護照或台胞證並加入辨識排程；辨識完成可觸發 webhook 串接自動化。",
  lanEnable: "啟用區網伺服器",
  lanRunningPre: "執行中 · 埠 ",
  lanOff: "未啟用",
  lanPort: "連接埠（預設 9898）",
  lanWebhook: "Webhook URL（辨識完成時通知，可留空）",
  lanWebhookPlaceholder: "https://example.com/hooks/kardelo",
  lanSave: "儲存設定",
  lanBadPort: "連接埠需介於 1–65535",
  lanApplied: "已套用區網伺服器設定",
  lanConnection: "區網連線",
  lanManyNets: "手機連不到？這台電腦有多個網路，請選與手機同一個 Wi-Fi／網段的位址：",
  lanSuggested: "（建議）",
  lanScanHint: "用手機掃描 QR code，或在區網裝置瀏覽器開啟：",
  lanCopyTitle: "複製網址",
  lanCopied: "已複製網址",
  lanLinksTitle: "Webhook 下載連結",
  lanLinksNote: "辨識完成後 webhook 會收到 JSON，內含該專案的下載連結（自動化可直接抓取）：",
  lanProjectPlaceholder: "<專案ID>",
  // About
  aboutSubtitle: "本機部署的證件 OCR 辨識系統。",
  rowApp: "應用程式",
  rowVersion: "版本",
  rowPlatform: "平台",
  rowAccel: "硬體加速",
  appName: "Kardelo",
  website: "官方網站",
  licenses: "第三方授權聲明",
  replayTour: "重新播放導覽",
  updateHeading: "軟體更新",
  updateLine: "手動檢查是否有新版本；下載安裝後可選擇立即或稍後重新啟動。",
  // update panel
  checkUpdate: "檢查更新",
  currentVersion: "目前版本 v",
  checking: "檢查中…",
  checkFailed: "檢查失敗：",
  upToDate: "已是最新版本",
  foundPre: "發現新版本 v",
  installPre: "立即更新到 v",
  preparing: "準備下載…",
  installing: "下載並安裝中，請勿關閉視窗…",
  installFailed: "更新失敗：",
  updatedPre: "已更新到 v",
  updatedPost: "，重新啟動以套用新版本。",
  restartNow: "立即重新啟動",
  later: "稍後",
  restarting: "重新啟動中…",
  restartFailed: "重啟失敗：",
  appliedNextStart: "下次啟動時將套用新版本",
};

// The maker's website opened by "官方網站".
const MAKER_WEBSITE = "https://zelvor.com/";
const LAN_DEFAULT_PORT = 9898;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;
const SYS_INFO_EMPTY = { os: "", arch: "", version: "", accelerator: null, devices: [] };
const SETTINGS_SECTIONS = [
  { id: "vlm", label: SETTINGS_TEXT.navVlm, icon: "cpu" },
  { id: "security", label: SETTINGS_TEXT.navSecurity, icon: "lock" },
  { id: "notify", label: SETTINGS_TEXT.navNotify, icon: "bell" },
  { id: "lan", label: SETTINGS_TEXT.navLan, icon: "wifi" },
  { id: "about", label: SETTINGS_TEXT.navAbout, icon: "info" },
];

let _ocrAutoMigrated = false;  // the one-time conversion of an older configuration was tried
let _sysInfoRequested = false; // get_system_info is asked once per page life

// ==== frame ===================================================================================

// Draws the settings page into the main area: the section navigation and the open section.
function renderSettings(main) {
  const layout = makeEl("div", { id: "settingsLayout", cls: "settings-layout" });
  const nav = makeEl("nav", { id: "settingsNav", cls: "settings-nav" });
  const content = makeEl("div", { id: "settingsContent", cls: "settings-content" });
  const inner = makeEl("div", { cls: "settings-inner", "data-section": settingsSection });
  content.appendChild(inner);
  layout.appendChild(nav);
  layout.appendChild(content);
  main.appendChild(layout);
  _fillSettingsNav(nav);
  ensureSystemInfo(true);
  const section = SETTINGS_SECTIONS.some((s) => s.id === settingsSection) ? settingsSection : "vlm";
  if (section === "vlm") _renderVlmSection(inner);
  else if (section === "security") _renderSecuritySection(inner);
  else if (section === "notify") renderNotifySettings(inner);
  else if (section === "lan") renderLanSettings(inner);
  else _renderAboutSection(inner);
}

// Rebuilds the settings page in place while it is the page shown.
function rerenderSettingsPage() {
  if (route !== "settings") return;
  const main = $("mainContent");
  main.textContent = "";
  renderSettings(main);
}

function _fillSettingsNav(nav) {
  nav.textContent = "";
  nav.appendChild(makeEl("div", { cls: "settings-nav-title", text: SETTINGS_TEXT.navTitle }));
  for (const s of SETTINGS_SECTIONS) {
    const children = [icon(s.icon, 16), makeEl("span", { text: s.label })];
    if (s.id === "about" && _updateInfo) children.push(makeEl("span", { cls: "update-dot settings-dot", title: SETTINGS_TEXT.updateDot }));
    nav.appendChild(
      makeEl(
        "button",
        {
          cls: "settings-nav-btn" + (s.id === settingsSection ? " active" : ""),
          type: "button",
          "data-section": s.id,
          onclick: () => {
            settingsSection = s.id;
            rerenderSettingsPage();
          },
        },
        children,
      ),
    );
  }
}

// Rebuilds the top navigation and the section navigation (the update dots) without touching
// the open section.
function _refreshUpdateDots() {
  renderTopNav();
  const nav = $("settingsNav");
  if (nav) _fillSettingsNav(nav);
}

function _sectionHead(container, title, subtitle) {
  container.appendChild(makeEl("h2", { cls: "settings-heading", text: title }));
  container.appendChild(makeEl("p", { cls: "settings-subtitle", text: subtitle }));
}

// ==== system information ========================================================================

// Fetches get_system_info once per page life; a failure is cached as an empty answer. When the
// answer is in and `rerender` is set, the settings page is rebuilt if it is still shown.
function ensureSystemInfo(rerender) {
  if (_sysInfo || _sysInfoRequested) return;
  _sysInfoRequested = true;
  invoke("get_system_info")
    .then(
      (info) => (info && typeof info === "object" ? info : SYS_INFO_EMPTY),
      () => SYS_INFO_EMPTY,
    )
    .then((info) => {
      _sysInfo = Object.assign({}, SYS_INFO_EMPTY, info);
      if (rerender && route === "settings") rerenderSettingsPage();
    });
}

function osLabel() {
  if (!_sysInfo) return SETTINGS_TEXT.detecting;
  const os = _sysInfo.os ? String(_sysInfo.os) : "";
  if (os === "windows") return "Windows";
  if (os === "macos") return "macOS";
  if (os === "linux") return "Linux";
  if (os === "") return SETTINGS_TEXT.unknown;
  return os;
}

function accelDesc() {
  const a = _sysInfo && _sysInfo.accelerator;
  if (!a) return "";
  return String(a.description || a.name || "");
}

function accelIsCpu() {
  const a = _sysInfo && _sysInfo.accelerator;
  return Boolean(a) && a.kind === "CPU";
}

function _sysVersion() {
  return _sysInfo && _sysInfo.version ? String(_sysInfo.version) : "";
}

// ==== OCR model =================================================================================

function _renderVlmSection(container) {
  const accel = accelDesc();
  const tail = accel === "" ? SETTINGS_TEXT.vlmOffline : accelIsCpu() ? SETTINGS_TEXT.vlmCpu : SETTINGS_TEXT.vlmAccelPre + accel + SETTINGS_TEXT.vlmAccelPost;
  _sectionHead(container, SETTINGS_TEXT.navVlm, SETTINGS_TEXT.vlmSubtitle + tail);
  container.appendChild(makeEl("div", { id: "ocrTierBanner", cls: "ocr-tier-slot" }));
  container.appendChild(makeEl("div", { id: "ocrModelList", cls: "model-list" }));
  loadLocalModels();
}

function _stateName(state) {
  if (state && typeof state === "object" && "Error" in state) return "Error";
  return typeof state === "string" ? state : "";
}

// Fills the tier banner and the model cards from fresh answers.
async function loadLocalModels() {
  let models;
  let activeId;
  try {
    models = await invoke("list_local_models");
    activeId = await invoke("get_active_local_model_id");
  } catch (_) {
    return;
  }
  if (!Array.isArray(models)) return;
  let escalationEnabled = false;
  try {
    escalationEnabled = (await invoke("get_escalation_enabled")) === true;
  } catch (_) {
    escalationEnabled = false;
  }
  const hasDownloadedQwen = models.some((m) => m && m.bundled !== true && _stateName(m.state) === "Downloaded");
  const builtin = models.find((m) => m && m.bundled === true);
  const qwenIsPrimary = Boolean(activeId) && (!builtin || activeId !== builtin.id);

  if (qwenIsPrimary && !_ocrAutoMigrated) {
    _ocrAutoMigrated = true;
    try {
      await invoke("deactivate_local_model");
      await invoke("set_escalation_enabled", { enabled: true });
      toast(SETTINGS_TEXT.migrated, "success");
    } catch (e) {
      toast(SETTINGS_TEXT.migrateFailed + e, "error");
    }
    return loadLocalModels();
  }

  renderOcrTierBanner({ hasDownloadedQwen, escalationEnabled, qwenIsPrimary });
  const list = $("ocrModelList");
  if (!list) return;
  list.textContent = "";
  for (const m of models) {
    if (!m) continue;
    list.appendChild(m.bundled === true ? renderBaseModelCard(m, qwenIsPrimary) : renderUpgradeModelCard(m));
  }
}

// The tier banner: dot and text of the tier, and the high-accuracy switch once an upgrade model
// is downloaded.
function renderOcrTierBanner(state) {
  const slot = $("ocrTierBanner");
  if (!slot) return;
  slot.textContent = "";
  const view = ocrTierView(state);
  const banner = makeEl("div", { id: "ocrTier", cls: "ocr-tier", "data-tier": view.tier }, [
    makeEl("span", { cls: "mode-dot " + view.dotClass }),
    makeEl("span", { cls: "ocr-tier-text", text: view.text }),
  ]);
  if (state.hasDownloadedQwen) {
    const toggle = makeEl("input", { id: "escalationSwitch", type: "checkbox", cls: "switch" });
    toggle.checked = Boolean(state.escalationEnabled);
    toggle.addEventListener("change", async () => {
      const wanted = toggle.checked;
      try {
        await invoke("set_escalation_enabled", { enabled: wanted });
      } catch (e) {
        toggle.checked = !wanted;
        toast(String(e), "error");
        return;
      }
      toast(wanted ? SETTINGS_TEXT.hiOn : SETTINGS_TEXT.hiOff, "success");
      loadLocalModels();
    });
    banner.appendChild(makeEl("label", { cls: "ocr-tier-switch" }, [makeEl("span", { text: SETTINGS_TEXT.hiAccuracy }), toggle]));
  }
  slot.appendChild(banner);
}

function _tag(text, cls) {
  return makeEl("span", { cls: "model-tag" + (cls ? " " + cls : ""), text });
}

function _iconButton(iconName, label, cls, onclick, id) {
  return makeEl("button", { id, cls: "btn btn-small " + (cls || ""), type: "button", onclick }, [icon(iconName, 13), label]);
}

function renderBaseModelCard(model, qwenIsPrimary) {
  const size = Math.round((Number(model.total_size_bytes) || 0) / MIB);
  const card = makeEl("div", { cls: "model-card", "data-model-id": model.id }, [
    makeEl("div", { cls: "model-title" }, [makeEl("span", { cls: "model-name", text: model.name }), _tag(SETTINGS_TEXT.tagBase)]),
    makeEl("div", { cls: "model-meta mono", text: "~" + size + SETTINGS_TEXT.builtinLine }),
    model.description ? makeEl("div", { cls: "model-desc", text: model.description }) : null,
  ]);
  const actions = makeEl("div", { cls: "model-actions" });
  if (qwenIsPrimary) actions.appendChild(_iconButton("refresh-cw", SETTINGS_TEXT.useBase, "", () => deactivateLocalModel(), "useBaseBtn"));
  else actions.appendChild(makeEl("span", { cls: "model-badge badge-accent" }, [icon("zap", 13), SETTINGS_TEXT.inUse]));
  card.appendChild(actions);
  return card;
}

function renderUpgradeModelCard(model) {
  const size = ((Number(model.total_size_bytes) || 0) / GIB).toFixed(1);
  const card = makeEl("div", { cls: "model-card model-card-upgrade", "data-model-id": model.id }, [
    makeEl("div", { cls: "model-title" }, [
      makeEl("span", { cls: "model-name", text: model.name }),
      _tag(SETTINGS_TEXT.tagUpgrade, "tag-solid"),
      model.quantization ? _tag(String(model.quantization), "tag-quant") : null,
    ]),
    makeEl("div", { cls: "model-lead", text: SETTINGS_TEXT.upgradeLead }),
    makeEl("div", { cls: "model-meta mono", text: "~" + size + SETTINGS_TEXT.ramPre + model.min_ram_gb + SETTINGS_TEXT.ramPost }),
    model.description ? makeEl("div", { cls: "model-desc", text: model.description }) : null,
  ]);
  const actions = makeEl("div", { cls: "model-actions" });
  const state = _stateName(model.state);
  if (state === "NotDownloaded") {
    actions.appendChild(_iconButton("download", SETTINGS_TEXT.download, "btn-primary", () => startModelDownload(model.id), "modelDownloadBtn"));
  } else if (state === "Downloading") {
    actions.appendChild(makeEl("span", { cls: "model-badge", text: SETTINGS_TEXT.downloading }));
  } else if (state === "Downloaded") {
    actions.appendChild(makeEl("span", { cls: "model-badge badge-ok" }, [icon("check", 13), SETTINGS_TEXT.downloaded]));
    actions.appendChild(_iconButton("trash", SETTINGS_TEXT.remove, "", () => deleteLocalModel(model.id), "modelDeleteBtn"));
  } else if (state === "Error") {
    actions.appendChild(makeEl("span", { cls: "model-badge badge-danger", text: String(model.state.Error) }));
    actions.appendChild(_iconButton("refresh-cw", SETTINGS_TEXT.retry, "", () => startModelDownload(model.id), "modelRetryBtn"));
  }
  card.appendChild(actions);
  if (state === "Downloading") {
    card.appendChild(makeEl("div", { id: "lm-prog-" + model.id, cls: "progress-track lm-track" }));
    card.appendChild(makeEl("div", { id: "lm-prog-text-" + model.id, cls: "lm-prog-text mono" }));
  }
  return card;
}

async function startModelDownload(id) {
  toast(SETTINGS_TEXT.downloadStart, "info");
  const call = invoke("start_model_download", { modelId: id });
  setTimeout(() => loadLocalModels(), 500);
  try {
    await call;
  } catch (e) {
    toast(SETTINGS_TEXT.downloadFailed + e, "error");
    loadLocalModels();
    return;
  }
  try {
    await invoke("set_escalation_enabled", { enabled: true });
    toast(SETTINGS_TEXT.downloadDone, "success");
  } catch (e) {
    toast(SETTINGS_TEXT.downloadDoneAutoFailed + e, "error");
  }
  loadLocalModels();
}

async function deactivateLocalModel() {
  try {
    await invoke("deactivate_local_model");
  } catch (e) {
    toast(SETTINGS_TEXT.deactivateFailed + e, "error");
    return;
  }
  toast(SETTINGS_TEXT.deactivated, "success");
  rerenderSettingsPage();
}

async function deleteLocalModel(id) {
  try {
    await invoke("delete_local_model", { modelId: id });
  } catch (e) {
    toast(SETTINGS_TEXT.deleteFailed + e, "error");
    return;
  }
  toast(SETTINGS_TEXT.deleted, "success");
  loadLocalModels();
}

// "local-model-progress": fills the track and text line of the card being downloaded.
function onLocalModelProgress(payload) {
  const p = payload || {};
  let track = $("lm-prog-" + p.model_id);
  let text = $("lm-prog-text-" + p.model_id);
  if (!track && !text) {
    const found = document.querySelectorAll('[id^="lm-prog-"]');
    track = found[0] || null;
    text = found[1] || null;
  }
  const done = Number(p.bytes_downloaded) || 0;
  const total = Number(p.bytes_total) || 0;
  const pct = total > 0 ? Math.round((done / total) * 100) : 0;
  if (track) {
    let fill = track.querySelector(".progress-fill");
    if (!fill) {
      fill = makeEl("div", { cls: "progress-fill" });
      track.appendChild(fill);
    }
    fill.style.width = pct + "%";
  }
  if (text) {
    text.textContent =
      "File " + ((Number(p.file_index) || 0) + 1) + "/" + p.total_files + " · " + (done / MIB).toFixed(1) + " / " + (total / MIB).toFixed(1) + " MB (" + pct + "%)";
  }
}

// ==== security ==================================================================================

function _renderSecuritySection(container) {
  const mac = _sysInfo && _sysInfo.os === "macos";
  _sectionHead(container, SETTINGS_TEXT.navSecurity, SETTINGS_TEXT.securitySubtitlePre + (mac ? SETTINGS_TEXT.touchId : SETTINGS_TEXT.biometrics) + SETTINGS_TEXT.securitySubtitlePost);
  const body = makeEl("section", { cls: "settings-section" });
  container.appendChild(body);
  renderSecuritySettings(body);
}

// ==== notifications =============================================================================

async function renderNotifySettings(container) {
  _sectionHead(container, SETTINGS_TEXT.navNotify, SETTINGS_TEXT.notifySubtitle);
  const body = makeEl("div", { id: "notifyBody" });
  container.appendChild(body);
  let enabled = true;
  let permission = "unknown";
  try {
    enabled = (await invoke("get_notifications_enabled")) !== false;
  } catch (_) {
    enabled = true;
  }
  try {
    permission = String(await invoke("notification_permission"));
  } catch (_) {
    permission = "unknown";
  }
  body.textContent = "";
  const toggle = makeEl("input", { id: "notifySwitch", type: "checkbox", cls: "switch" });
  toggle.checked = enabled;
  toggle.addEventListener("change", async () => {
    const wanted = toggle.checked;
    try {
      await invoke("set_notifications_enabled", { enabled: wanted });
    } catch (e) {
      toggle.checked = !wanted;
      toast(String(e), "error");
      return;
    }
    toast(wanted ? SETTINGS_TEXT.notifyOn : SETTINGS_TEXT.notifyOff, "success");
    _redrawSection(container, renderNotifySettings);
  });
  body.appendChild(
    makeEl("div", { cls: "info-table" }, [
      makeEl("div", { cls: "info-row" }, [makeEl("div", { cls: "info-label", text: SETTINGS_TEXT.notifyRow }), makeEl("div", { cls: "info-value" }, [toggle])]),
    ]),
  );
  if (enabled && (permission === "denied" || permission === "prompt")) {
    body.appendChild(
      makeEl("div", { id: "notifyBlocked", cls: "settings-warn" }, [
        makeEl("span", { text: SETTINGS_TEXT.notifyBlocked }),
        makeEl("button", {
          cls: "btn btn-small",
          type: "button",
          text: SETTINGS_TEXT.notifyOpenSettings,
          onclick: () => invoke("open_notification_settings").catch(() => {}),
        }),
      ]),
    );
  }
}

// Redraws one section in its container when that section is still the one shown.
function _redrawSection(container, draw) {
  if (!container.isConnected) return;
  container.textContent = "";
  draw(container);
}

// ==== LAN server ================================================================================

async function renderLanSettings(container) {
  _sectionHead(container, SETTINGS_TEXT.navLan, SETTINGS_TEXT.lanSubtitle);
  const body = makeEl("div", { id: "lanBody" });
  container.appendChild(body);
  const status = await _readLanStatus();
  body.textContent = "";
  const redraw = () => _redrawSection(container, renderLanSettings);
  body.appendChild(_lanSettingsCard(status, redraw));
  if (!status.running || !status.url) return;
  // The connection card and the webhook links follow the address chosen in the first.
  const endpoint = _lanEndpoint(status);
  body.appendChild(_lanConnectionCard(status, endpoint));
  if (status.webhookUrl) body.appendChild(_lanLinksCard(endpoint));
  endpoint.paint();
}

// `lan_status`, or the server shown as off on the default port when the call fails.
async function _readLanStatus() {
  let status;
  try {
    status = await invoke("lan_status");
  } catch (_) {
    status = null;
  }
  if (!status || typeof status !== "object") {
    status = { enabled: false, running: false, port: LAN_DEFAULT_PORT, webhookUrl: null, ips: [], url: null, qrSvg: null, locked: false };
  }
  return status;
}

// The settings card: the switch, the port and the webhook address, applied by the switch or
// by "儲存設定"; `redraw` draws the section again from a fresh status afterwards.
function _lanSettingsCard(status, redraw) {
  const toggle = makeEl("input", { id: "lanSwitch", type: "checkbox", cls: "switch" });
  toggle.checked = Boolean(status.enabled);
  const port = makeEl("input", { id: "lanPort", cls: "input", type: "number", min: "1", max: "65535" });
  port.value = String(status.port === undefined || status.port === null ? LAN_DEFAULT_PORT : status.port);
  const webhook = makeEl("input", { id: "lanWebhook", cls: "input", type: "url", placeholder: SETTINGS_TEXT.lanWebhookPlaceholder });
  webhook.value = status.webhookUrl ? String(status.webhookUrl) : "";
  const apply = async (enabled) => {
    const m = /^\s*(\d+)/.exec(port.value);
    const n = m ? Number(m[1]) : NaN;
    if (!(n >= 1 && n <= 65535)) {
      toast(SETTINGS_TEXT.lanBadPort, "error");
      return;
    }
    const hook = webhook.value.trim();
    try {
      await invoke("lan_set_config", { enabled, port: n, webhookUrl: hook === "" ? null : hook });
      toast(SETTINGS_TEXT.lanApplied, "success");
    } catch (e) {
      toast(String(e), "error");
    }
    redraw();
  };
  toggle.addEventListener("change", () => apply(toggle.checked));
  const running = Boolean(status.running);
  return makeEl("div", { id: "lanSettingsCard", cls: "settings-card" }, [
    makeEl("div", { cls: "card-head" }, [
      makeEl("div", {}, [
        makeEl("div", { cls: "card-title", text: SETTINGS_TEXT.lanEnable }),
        makeEl("div", { id: "lanState", cls: "card-line" + (running ? " ok" : ""), text: running ? SETTINGS_TEXT.lanRunningPre + status.port : SETTINGS_TEXT.lanOff }),
      ]),
      toggle,
    ]),
    makeEl("div", { cls: "form-row" }, [makeEl("label", { cls: "field-label", for: "lanPort", text: SETTINGS_TEXT.lanPort }), port]),
    makeEl("div", { cls: "form-row" }, [makeEl("label", { cls: "field-label", for: "lanWebhook", text: SETTINGS_TEXT.lanWebhook }), webhook]),
    makeEl("div", { cls: "card-actions" }, [_iconButton("check", " " + SETTINGS_TEXT.lanSave, "btn-primary", () => apply(toggle.checked), "lanSaveBtn")]),
  ]);
}

// The current endpoint (address and QR drawing, first the status's own) and the elements that
// show it; `paint()` redraws them all after another address was chosen.
function _lanEndpoint(status) {
  const endpoint = {
    url: String(status.url),
    qrSvg: status.qrSvg ? String(status.qrSvg) : "",
    qrBox: makeEl("div", { id: "lanQr", cls: "lan-qr" }),
    address: makeEl("div", { id: "lanUrl", cls: "lan-url mono" }),
    links: makeEl("div", { id: "lanLinks", cls: "lan-links" }),
  };
  endpoint.paint = () => {
    endpoint.qrBox.textContent = "";
    if (endpoint.qrSvg) {
      endpoint.qrBox.appendChild(makeEl("img", { alt: "QR", src: "data:image/svg+xml;charset=utf-8," + encodeURIComponent(endpoint.qrSvg) }));
    }
    endpoint.address.textContent = endpoint.url;
    endpoint.links.textContent = "";
    const q = endpoint.url.indexOf("?");
    const base = q >= 0 ? endpoint.url.slice(0, q) : endpoint.url;
    const query = q >= 0 ? endpoint.url.slice(q) : "";
    for (const file of ["export.json", "export.csv", "export.xlsx"]) {
      endpoint.links.appendChild(makeEl("div", { cls: "lan-link mono", text: "• " + base + "api/projects/" + SETTINGS_TEXT.lanProjectPlaceholder + "/" + file + query }));
    }
  };
  return endpoint;
}

// The connection card: the QR code, the choice of local address when there are several, the
// address and its copy button.
function _lanConnectionCard(status, endpoint) {
  const ips = Array.isArray(status.ips) ? status.ips.map(String) : [];
  const side = makeEl("div", { cls: "lan-side" });
  if (ips.length >= 2) {
    const select = makeEl("select", { id: "lanIpSelect", cls: "input" });
    ips.forEach((ip, i) => select.appendChild(makeEl("option", { value: ip, text: i === 0 ? ip + SETTINGS_TEXT.lanSuggested : ip })));
    select.addEventListener("change", async () => {
      try {
        const link = await invoke("lan_qr", { ip: select.value });
        endpoint.url = String(link.url);
        endpoint.qrSvg = link.qrSvg ? String(link.qrSvg) : "";
        endpoint.paint();
      } catch (e) {
        toast(String(e), "error");
      }
    });
    side.appendChild(makeEl("div", { cls: "card-note", text: SETTINGS_TEXT.lanManyNets }));
    side.appendChild(select);
  }
  side.appendChild(makeEl("div", { cls: "card-note", text: SETTINGS_TEXT.lanScanHint }));
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(endpoint.url);
      toast(SETTINGS_TEXT.lanCopied, "success");
    } catch (e) {
      toast(String(e), "error");
    }
  };
  side.appendChild(
    makeEl("div", { cls: "lan-url-line" }, [
      endpoint.address,
      makeEl("button", { id: "lanCopyBtn", cls: "icon-btn", type: "button", title: SETTINGS_TEXT.lanCopyTitle, "aria-label": SETTINGS_TEXT.lanCopyTitle, onclick: copy }, [
        icon("copy", 14),
      ]),
    ]),
  );
  return makeEl("div", { id: "lanConnectionCard", cls: "settings-card" }, [
    makeEl("div", { cls: "card-title", text: SETTINGS_TEXT.lanConnection }),
    makeEl("div", { cls: "lan-connection" }, [endpoint.qrBox, side]),
  ]);
}

// The webhook links card: the three export addresses of a project at the chosen address.
function _lanLinksCard(endpoint) {
  return makeEl("div", { id: "lanLinksCard", cls: "settings-card" }, [
    makeEl("div", { cls: "card-title", text: SETTINGS_TEXT.lanLinksTitle }),
    makeEl("div", { cls: "card-note", text: SETTINGS_TEXT.lanLinksNote }),
    endpoint.links,
  ]);
}

// ==== About =====================================================================================

function _renderAboutSection(container) {
  _sectionHead(container, SETTINGS_TEXT.navAbout, SETTINGS_TEXT.aboutSubtitle);
  const version = _sysVersion();
  const row = (label, value, id) =>
    makeEl("div", { cls: "info-row" }, [makeEl("div", { cls: "info-label", text: label }), makeEl("div", { id, cls: "info-value", text: value })]);
  container.appendChild(
    makeEl("div", { id: "aboutTable", cls: "info-table" }, [
      row(SETTINGS_TEXT.rowApp, SETTINGS_TEXT.appName, "aboutApp"),
      row(SETTINGS_TEXT.rowVersion, version || "…", "aboutVersion"),
      row(SETTINGS_TEXT.rowPlatform, osLabel(), "aboutPlatform"),
      row(SETTINGS_TEXT.rowAccel, accelDesc() || SETTINGS_TEXT.detecting, "aboutAccel"),
    ]),
  );
  container.appendChild(
    makeEl("div", { cls: "about-buttons" }, [
      _iconButton("external", " " + SETTINGS_TEXT.website, "", () => openExternal(MAKER_WEBSITE), "aboutWebsiteBtn"),
      _iconButton("doc", " " + SETTINGS_TEXT.licenses, "", () => openLicenseModal(), "aboutLicensesBtn"),
      _iconButton("play", " " + SETTINGS_TEXT.replayTour, "", replayOnboarding, "aboutTourBtn"),
    ]),
  );
  container.appendChild(makeEl("h3", { cls: "settings-subheading", text: SETTINGS_TEXT.updateHeading }));
  container.appendChild(makeEl("p", { cls: "settings-subtitle", text: SETTINGS_TEXT.updateLine }));
  const panel = makeEl("div", { id: "updatePanel", cls: "settings-card update-panel" });
  container.appendChild(panel);
  renderUpdatePanel(panel);
}

// "重新播放導覽": the home tab, a rebuilt page, and the tour 300 ms later.
function replayOnboarding() {
  route = "home";
  render();
  setTimeout(() => {
    startOnboarding();
  }, 300);
}

// ==== update panel ==============================================================================

// Builds the update panel into `panel` from the start: the check button and the status line,
// and the offer at once when an update is already known.
function renderUpdatePanel(panel) {
  panel.textContent = "";
  const v = _sysVersion();
  const check = makeEl("button", { id: "updateCheckBtn", cls: "btn", type: "button", text: SETTINGS_TEXT.checkUpdate });
  const status = makeEl("div", { id: "updateStatus", cls: "update-status", text: SETTINGS_TEXT.currentVersion + v });
  const offer = makeEl("div", { id: "updateOffer", cls: "update-offer" });
  panel.appendChild(makeEl("div", { cls: "update-row" }, [check, status]));
  panel.appendChild(offer);

  const ui = { panel, check, status, offer, version: v };
  check.addEventListener("click", async () => {
    check.disabled = true;
    status.textContent = SETTINGS_TEXT.checking;
    offer.textContent = "";
    let info;
    try {
      info = await invoke("check_for_update");
    } catch (e) {
      status.textContent = SETTINGS_TEXT.checkFailed + e;
      toast(String(e), "error");
      check.disabled = false;
      return;
    }
    if (!info) {
      _updateInfo = null;
      _refreshUpdateDots();
      status.textContent = SETTINGS_TEXT.upToDate + (v ? "（v" + v + "）" : "");
      toast(SETTINGS_TEXT.upToDate, "success");
      check.disabled = false;
      return;
    }
    _updateInfo = info;
    _refreshUpdateDots();
    check.disabled = false;
    _offerUpdate(ui, info);
  });
  if (_updateInfo) _offerUpdate(ui, _updateInfo);
}

function _offerUpdate(ui, info) {
  const version = String(info.version);
  ui.status.textContent = SETTINGS_TEXT.foundPre + version + (info.notes ? "：" + info.notes : "");
  ui.offer.textContent = "";
  const install = makeEl("button", { id: "updateInstallBtn", cls: "btn btn-primary", type: "button", text: SETTINGS_TEXT.installPre + version });
  const track = makeEl("div", { id: "updateTrack", cls: "progress-track update-track", hidden: true }, [makeEl("div", { cls: "progress-fill" })]);
  const text = makeEl("div", { id: "updateProgressText", cls: "update-progress-text mono", hidden: true });
  ui.offer.appendChild(install);
  ui.offer.appendChild(track);
  ui.offer.appendChild(text);
  const fill = track.firstChild;
  install.addEventListener("click", async () => {
    install.disabled = true;
    ui.check.disabled = true;
    track.hidden = false;
    text.hidden = false;
    fill.style.width = "0%";
    text.textContent = SETTINGS_TEXT.preparing;
    ui.status.textContent = SETTINGS_TEXT.installing;
    let unlisten = null;
    try {
      unlisten = await _host.listen("update://progress", (e) => {
        const p = (e && e.payload) || {};
        const done = Number(p.downloaded) || 0;
        const total = Number(p.total) || 0;
        if (total > 0) {
          const pct = Math.min(100, Math.round((done / total) * 100));
          fill.style.width = pct + "%";
          text.textContent = (done / MIB).toFixed(1) + " / " + (total / MIB).toFixed(1) + " MB（" + pct + "%）";
        } else {
          text.textContent = (done / MIB).toFixed(1) + " MB…";
        }
      });
    } catch (_) {
      unlisten = null;
    }
    const stop = () => {
      if (typeof unlisten === "function") unlisten();
    };
    try {
      await invoke("download_and_install_update");
    } catch (e) {
      stop();
      install.disabled = false;
      ui.check.disabled = false;
      track.hidden = true;
      text.hidden = true;
      ui.status.textContent = SETTINGS_TEXT.installFailed + e;
      toast(String(e), "error");
      return;
    }
    stop();
    fill.style.width = "100%";
    _updateInfo = null;
    _refreshUpdateDots();
    _askRestart(ui, version);
  });
}

function _askRestart(ui, version) {
  ui.offer.textContent = "";
  ui.status.textContent = SETTINGS_TEXT.updatedPre + version + SETTINGS_TEXT.updatedPost;
  const now = makeEl("button", { id: "restartNowBtn", cls: "btn btn-primary", type: "button", text: SETTINGS_TEXT.restartNow });
  const later = makeEl("button", { id: "restartLaterBtn", cls: "btn", type: "button", text: SETTINGS_TEXT.later });
  now.addEventListener("click", async () => {
    now.disabled = true;
    later.disabled = true;
    ui.status.textContent = SETTINGS_TEXT.restarting;
    try {
      await invoke("restart_app");
    } catch (e) {
      now.disabled = false;
      later.disabled = false;
      ui.status.textContent = SETTINGS_TEXT.restartFailed + e;
      toast(String(e), "error");
    }
  });
  later.addEventListener("click", () => {
    toast(SETTINGS_TEXT.appliedNextStart, "success");
    renderUpdatePanel(ui.panel);
  });
  ui.offer.appendChild(makeEl("div", { cls: "update-restart" }, [now, later]));
}

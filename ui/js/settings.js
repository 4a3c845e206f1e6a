// The settings page: the frame (the section navigation and the open section), the system
// information several sections quote, the helpers the sections share and the security
// section (its body is auth.js's). The other sections have a script each: settings_ocr.js
// (OCR model), settings_notify.js (notifications), settings_lan.js (LAN upload server) and
// settings_about.js (About and the update panel). Every section is drawn from fresh command
// answers each time it is opened; a failed command gives the fallback each section states.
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
  cpuOnly: "無（僅使用 CPU）",
  cpuOnlyPre: "無（僅使用 CPU：",
  cpuOnlyPost: "）",
  // security
  securitySubtitlePre: "使用 PIN 碼與",
  securitySubtitlePost: "保護辨識資料；登入後才會載入加密內容。",
  touchId: "Touch ID",
  biometrics: "生物辨識",
};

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

let _sysInfoRequested = false; // get_system_info is asked once per page life

// ==== frame =====================================================================================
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

// Redraws one section in its container when that section is still the one shown.
function _redrawSection(container, draw) {
  if (!container.isConnected) return;
  container.textContent = "";
  draw(container);
}

function _iconButton(iconName, label, cls, onclick, id) {
  return makeEl("button", { id, cls: "btn btn-small " + (cls || ""), type: "button", onclick }, [icon(iconName, 13), label]);
}

// ==== system information ==========================================================================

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

// The value of the "硬體加速" row: the accelerator, else, once the system information is in,
// that only the processor is used (with its name when the backend reports one).
function accelRowText() {
  if (!_sysInfo) return SETTINGS_TEXT.detecting;
  const accel = accelDesc();
  if (accel !== "") return accel;
  const devices = Array.isArray(_sysInfo.devices) ? _sysInfo.devices : [];
  if (!_sysInfo.os && devices.length === 0) return SETTINGS_TEXT.unknown; // the information could not be had
  const cpu = devices.find((d) => d && d.kind === "CPU");
  const name = cpu ? String(cpu.description || cpu.name || "") : "";
  return name ? SETTINGS_TEXT.cpuOnlyPre + name + SETTINGS_TEXT.cpuOnlyPost : SETTINGS_TEXT.cpuOnly;
}

function _sysVersion() {
  return _sysInfo && _sysInfo.version ? String(_sysInfo.version) : "";
}

// ==== security ==================================================================================

function _renderSecuritySection(container) {
  const mac = _sysInfo && _sysInfo.os === "macos";
  _sectionHead(container, SETTINGS_TEXT.navSecurity, SETTINGS_TEXT.securitySubtitlePre + (mac ? SETTINGS_TEXT.touchId : SETTINGS_TEXT.biometrics) + SETTINGS_TEXT.securitySubtitlePost);
  const body = makeEl("section", { cls: "settings-section" });
  container.appendChild(body);
  renderSecuritySettings(body);
}

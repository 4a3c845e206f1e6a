// The About section of the settings page: what is running, the maker's website, the notices,
// the tour replay, and the update panel (check, download and install, restart).
"use strict";

const ABOUT_TEXT = {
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
  checkUpdate: "檢查更新",
  currentVersion: "目前版本 v",
  checking: "檢查中…",
  checkFailed: "檢查失敗：",
  noUpdateFeed: "此版本不會檢查更新（建置時未設定更新來源）。",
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

let _noUpdateFeed = false; // this build has no update feed (learned from a check)

function _renderAboutSection(container) {
  _sectionHead(container, SETTINGS_TEXT.navAbout, ABOUT_TEXT.aboutSubtitle);
  const version = _sysVersion();
  const row = (label, value, id) =>
    makeEl("div", { cls: "info-row" }, [makeEl("div", { cls: "info-label", text: label }), makeEl("div", { id, cls: "info-value", text: value })]);
  container.appendChild(
    makeEl("div", { id: "aboutTable", cls: "info-table" }, [
      row(ABOUT_TEXT.rowApp, ABOUT_TEXT.appName, "aboutApp"),
      row(ABOUT_TEXT.rowVersion, version || "…", "aboutVersion"),
      row(ABOUT_TEXT.rowPlatform, osLabel(), "aboutPlatform"),
      row(ABOUT_TEXT.rowAccel, accelRowText(), "aboutAccel"),
    ]),
  );
  container.appendChild(
    makeEl("div", { cls: "about-buttons" }, [
      _iconButton("external", " " + ABOUT_TEXT.website, "", () => openExternal(MAKER_WEBSITE), "aboutWebsiteBtn"),
      _iconButton("doc", " " + ABOUT_TEXT.licenses, "", () => openLicenseModal(), "aboutLicensesBtn"),
      _iconButton("play", " " + ABOUT_TEXT.replayTour, "", replayOnboarding, "aboutTourBtn"),
    ]),
  );
  container.appendChild(makeEl("h3", { cls: "settings-subheading", text: ABOUT_TEXT.updateHeading }));
  container.appendChild(makeEl("p", { cls: "settings-subtitle", text: ABOUT_TEXT.updateLine }));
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

// ---- update panel ------------------------------------------------------------------------------

// Builds the update panel into `panel` from the start: the check button and the status line,
// and the offer at once when an update is already known.
function renderUpdatePanel(panel) {
  panel.textContent = "";
  const v = _sysVersion();
  const check = makeEl("button", { id: "updateCheckBtn", cls: "btn", type: "button", text: ABOUT_TEXT.checkUpdate });
  const status = makeEl("div", { id: "updateStatus", cls: "update-status", text: ABOUT_TEXT.currentVersion + v });
  const offer = makeEl("div", { id: "updateOffer", cls: "update-offer" });
  panel.appendChild(makeEl("div", { cls: "update-row" }, [check, status]));
  panel.appendChild(offer);

  const ui = { panel, check, status, offer, version: v };
  // A build without an update feed does not check for updates: said plainly, not as a failure.
  const noFeed = () => {
    _noUpdateFeed = true;
    check.disabled = false;
    status.textContent = ABOUT_TEXT.currentVersion + v + " · " + ABOUT_TEXT.noUpdateFeed;
  };
  if (_noUpdateFeed) noFeed();
  check.addEventListener("click", async () => {
    check.disabled = true;
    status.textContent = ABOUT_TEXT.checking;
    offer.textContent = "";
    let info;
    try {
      info = await invoke("check_for_update");
    } catch (e) {
      if (isNoUpdateFeed(e)) {
        noFeed();
        return;
      }
      status.textContent = ABOUT_TEXT.checkFailed + coreErrorText(e);
      toast(coreErrorText(e), "error", TOAST_TOPIC.update);
      check.disabled = false;
      return;
    }
    _noUpdateFeed = false;
    if (!info) {
      _updateInfo = null;
      _refreshUpdateDots();
      status.textContent = ABOUT_TEXT.upToDate + (v ? "（v" + v + "）" : "");
      toast(ABOUT_TEXT.upToDate, "success", TOAST_TOPIC.update);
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
  ui.status.textContent = ABOUT_TEXT.foundPre + version + (info.notes ? "：" + info.notes : "");
  ui.offer.textContent = "";
  const install = makeEl("button", { id: "updateInstallBtn", cls: "btn btn-primary", type: "button", text: ABOUT_TEXT.installPre + version });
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
    text.textContent = ABOUT_TEXT.preparing;
    ui.status.textContent = ABOUT_TEXT.installing;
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
      ui.status.textContent = ABOUT_TEXT.installFailed + coreErrorText(e);
      toast(coreErrorText(e), "error", TOAST_TOPIC.update);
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
  ui.status.textContent = ABOUT_TEXT.updatedPre + version + ABOUT_TEXT.updatedPost;
  const now = makeEl("button", { id: "restartNowBtn", cls: "btn btn-primary", type: "button", text: ABOUT_TEXT.restartNow });
  const later = makeEl("button", { id: "restartLaterBtn", cls: "btn", type: "button", text: ABOUT_TEXT.later });
  now.addEventListener("click", async () => {
    now.disabled = true;
    later.disabled = true;
    ui.status.textContent = ABOUT_TEXT.restarting;
    try {
      await invoke("restart_app");
    } catch (e) {
      now.disabled = false;
      later.disabled = false;
      ui.status.textContent = ABOUT_TEXT.restartFailed + coreErrorText(e);
      toast(coreErrorText(e), "error", TOAST_TOPIC.update);
    }
  });
  later.addEventListener("click", () => {
    toast(ABOUT_TEXT.appliedNextStart, "success", TOAST_TOPIC.update);
    renderUpdatePanel(ui.panel);
  });
  ui.offer.appendChild(makeEl("div", { cls: "update-restart" }, [now, later]));
}

// The OCR model section of the settings page: the accuracy tier, the built-in engine's card,
// the upgrade model's card with its download, progress and removal, and high-accuracy mode.
"use strict";

const OCR_TEXT = {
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
  // The name of the built-in engine as shipped: the PP-OCRv4 detection and recognition models.
  baseName: "PP-OCRv4（內建）",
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
};

let _ocrAutoMigrated = false;  // the one-time conversion of an older configuration was tried

function _renderVlmSection(container) {
  const accel = accelDesc();
  const tail = accel === "" ? OCR_TEXT.vlmOffline : accelIsCpu() ? OCR_TEXT.vlmCpu : OCR_TEXT.vlmAccelPre + accel + OCR_TEXT.vlmAccelPost;
  _sectionHead(container, SETTINGS_TEXT.navVlm, OCR_TEXT.vlmSubtitle + tail);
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
      toast(OCR_TEXT.migrated, "success", TOAST_TOPIC.model);
    } catch (e) {
      toast(OCR_TEXT.migrateFailed + coreErrorText(e), "error", TOAST_TOPIC.model);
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
        toast(coreErrorText(e), "error", TOAST_TOPIC.model);
        return;
      }
      toast(wanted ? OCR_TEXT.hiOn : OCR_TEXT.hiOff, "success", TOAST_TOPIC.model);
      loadLocalModels();
    });
    banner.appendChild(makeEl("label", { cls: "ocr-tier-switch" }, [makeEl("span", { text: OCR_TEXT.hiAccuracy }), toggle]));
  }
  slot.appendChild(banner);
}

function _tag(text, cls) {
  return makeEl("span", { cls: "model-tag" + (cls ? " " + cls : ""), text });
}

function renderBaseModelCard(model, qwenIsPrimary) {
  const size = Math.round((Number(model.total_size_bytes) || 0) / MIB);
  const card = makeEl("div", { cls: "model-card", "data-model-id": model.id }, [
    makeEl("div", { cls: "model-title" }, [makeEl("span", { cls: "model-name", text: OCR_TEXT.baseName }), _tag(OCR_TEXT.tagBase)]),
    makeEl("div", { cls: "model-meta mono", text: "~" + size + OCR_TEXT.builtinLine }),
    model.description ? makeEl("div", { cls: "model-desc", text: model.description }) : null,
  ]);
  const actions = makeEl("div", { cls: "model-actions" });
  if (qwenIsPrimary) actions.appendChild(_iconButton("refresh-cw", OCR_TEXT.useBase, "", () => deactivateLocalModel(), "useBaseBtn"));
  else actions.appendChild(makeEl("span", { cls: "model-badge badge-accent" }, [icon("zap", 13), OCR_TEXT.inUse]));
  card.appendChild(actions);
  return card;
}

function renderUpgradeModelCard(model) {
  const size = ((Number(model.total_size_bytes) || 0) / GIB).toFixed(1);
  const card = makeEl("div", { cls: "model-card model-card-upgrade", "data-model-id": model.id }, [
    makeEl("div", { cls: "model-title" }, [
      makeEl("span", { cls: "model-name", text: model.name }),
      _tag(OCR_TEXT.tagUpgrade, "tag-solid"),
      model.quantization ? _tag(String(model.quantization), "tag-quant") : null,
    ]),
    makeEl("div", { cls: "model-lead", text: OCR_TEXT.upgradeLead }),
    makeEl("div", { cls: "model-meta mono", text: "~" + size + OCR_TEXT.ramPre + model.min_ram_gb + OCR_TEXT.ramPost }),
    model.description ? makeEl("div", { cls: "model-desc", text: model.description }) : null,
  ]);
  const actions = makeEl("div", { cls: "model-actions" });
  const state = _stateName(model.state);
  if (state === "NotDownloaded") {
    actions.appendChild(_iconButton("download", OCR_TEXT.download, "btn-primary", () => startModelDownload(model.id), "modelDownloadBtn"));
  } else if (state === "Downloading") {
    actions.appendChild(makeEl("span", { cls: "model-badge", text: OCR_TEXT.downloading }));
  } else if (state === "Downloaded") {
    actions.appendChild(makeEl("span", { cls: "model-badge badge-ok" }, [icon("check", 13), OCR_TEXT.downloaded]));
    actions.appendChild(_iconButton("trash", OCR_TEXT.remove, "", () => deleteLocalModel(model.id), "modelDeleteBtn"));
  } else if (state === "Error") {
    actions.appendChild(makeEl("span", { cls: "model-badge badge-danger", text: coreErrorText(model.state.Error) }));
    actions.appendChild(_iconButton("refresh-cw", OCR_TEXT.retry, "", () => startModelDownload(model.id), "modelRetryBtn"));
  }
  card.appendChild(actions);
  if (state === "Downloading") {
    card.appendChild(makeEl("div", { id: "lm-prog-" + model.id, cls: "progress-track lm-track" }));
    card.appendChild(makeEl("div", { id: "lm-prog-text-" + model.id, cls: "lm-prog-text mono" }));
  }
  return card;
}

async function startModelDownload(id) {
  toast(OCR_TEXT.downloadStart, "info", TOAST_TOPIC.modelDownload);
  const call = invoke("start_model_download", { modelId: id });
  setTimeout(() => loadLocalModels(), 500);
  try {
    await call;
  } catch (e) {
    toast(OCR_TEXT.downloadFailed + coreErrorText(e), "error", TOAST_TOPIC.modelDownload);
    loadLocalModels();
    return;
  }
  try {
    await invoke("set_escalation_enabled", { enabled: true });
    toast(OCR_TEXT.downloadDone, "success", TOAST_TOPIC.modelDownload);
  } catch (e) {
    toast(OCR_TEXT.downloadDoneAutoFailed + coreErrorText(e), "error", TOAST_TOPIC.modelDownload);
  }
  loadLocalModels();
}

async function deactivateLocalModel() {
  try {
    await invoke("deactivate_local_model");
  } catch (e) {
    toast(OCR_TEXT.deactivateFailed + coreErrorText(e), "error", TOAST_TOPIC.model);
    return;
  }
  toast(OCR_TEXT.deactivated, "success", TOAST_TOPIC.model);
  rerenderSettingsPage();
}

async function deleteLocalModel(id) {
  try {
    await invoke("delete_local_model", { modelId: id });
  } catch (e) {
    toast(OCR_TEXT.deleteFailed + coreErrorText(e), "error", TOAST_TOPIC.model);
    return;
  }
  toast(OCR_TEXT.deleted, "success", TOAST_TOPIC.model);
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

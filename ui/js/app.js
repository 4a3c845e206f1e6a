// Commands of the frame and the workspace: projects, the start after unlocking, editing and
// row actions, uploads and the progress of a run, and the window's events (drag and drop,
// "local-model-progress" for the settings page, "lan-upload-scheduled"). Loaded last: its last
// statement starts the lock screen.
"use strict";

const APP_TEXT = {
  createFailed: "建立失敗：",
  created: "專案已建立",
  renamed: "已重新命名",
  renameFailed: "重新命名失敗",
  deleteFailed: "刪除失敗",
  deleteFailedPrefix: "刪除失敗：",
  deleted: "專案已刪除",
  unsavedTitle: "尚未儲存的修改",
  unsavedPre: "有 ",
  unsavedPost: " 筆記錄的修改尚未儲存，離開此專案將捨棄這些修改。",
  unsavedStay: "留下",
  unsavedDiscard: "捨棄修改",
};

// Stops following a run and forgets everything of the project being left.
function _resetProjectState() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
  _phaseState = null;
  _lastProcessed = 0;
  editedRows = {};
  activeRowId = null;
  results = [];
  pendingCount = 0;
  skippedPhotos = [];
  _imgCache = {};
  _photoEls = {};
  _reReadFollow = null;
}

// Rows and pending photos of the open project; the first row becomes the active one.
async function loadResults() {
  const id = currentProject;
  if (!id) {
    results = [];
    activeRowId = null;
    pendingCount = 0;
    skippedPhotos = [];
    return;
  }
  let rows = [];
  let pending = 0;
  try {
    rows = await invoke("get_results", { projectId: id });
  } catch (_) {
    rows = [];
  }
  try {
    pending = await invoke("count_pending_images", { projectId: id });
  } catch (_) {
    pending = 0;
  }
  const skipped = await fetchSkippedPhotos(id);
  if (currentProject !== id) return; // another project was opened meanwhile
  results = Array.isArray(rows) ? rows : [];
  pendingCount = Number(pending) || 0;
  skippedPhotos = skipped;
  _selectReReadRow();
  if (!results.some((r) => r.row_id === activeRowId)) activeRowId = results.length ? results[0].row_id : null;
}

async function loadProjects() {
  let list;
  try {
    list = await invoke("list_projects");
  } catch (_) {
    list = [];
  }
  projects = Array.isArray(list) ? list : [];
  const stillThere = currentProject && projects.some((p) => p.id === currentProject);
  if (!stillThere) {
    // No project open, or the open one is gone: open the first of the list (or none).
    _resetProjectState();
    currentProject = projects.length ? projects[0].id : null;
    if (currentProject) await loadResults();
  }
  render();
}

// Number of rows with unsaved edits. The window asks it before it closes.
function unsavedEditCount() {
  return Object.keys(editedRows).length;
}

// Answers true when nothing unsaved would be lost, or when the operator chose to discard the
// unsaved edits; false when the operator chose to stay.
async function confirmDiscardEdits() {
  const n = unsavedEditCount();
  if (n === 0) return true;
  return askModal({
    title: APP_TEXT.unsavedTitle,
    subtitle: APP_TEXT.unsavedPre + n + APP_TEXT.unsavedPost,
    stay: APP_TEXT.unsavedStay,
    go: APP_TEXT.unsavedDiscard,
  });
}

// The project dialog for a new project, after the question about unsaved edits.
async function openNewProjectModal() {
  if (await confirmDiscardEdits()) openProjectModal("new");
}

async function selectProject(id) {
  if (id === currentProject) {
    // The open project again: its rows are reloaded, its unsaved edits kept.
    await loadResults();
    resumePollIfProcessing();
    render();
    return;
  }
  if (!(await confirmDiscardEdits())) return;
  _resetProjectState();
  currentProject = id;
  await loadResults();
  resumePollIfProcessing();
  render();
}

async function createProject(name) {
  let created;
  try {
    created = await invoke("create_project", { name });
  } catch (e) {
    toast(APP_TEXT.createFailed + coreErrorText(e), "error", TOAST_TOPIC.project);
    return;
  }
  _resetProjectState();
  currentProject = created && created.id ? created.id : null;
  await loadProjects();
  toast(APP_TEXT.created, "success", TOAST_TOPIC.project);
}

async function renameProject(id, name) {
  try {
    const ok = await invoke("rename_project", { projectId: id, name });
    if (ok === false) throw APP_TEXT.renameFailed;
    toast(APP_TEXT.renamed, "success", TOAST_TOPIC.project);
  } catch (_) {
    toast(APP_TEXT.renameFailed, "error", TOAST_TOPIC.project);
  }
  await loadProjects();
}

async function doDeleteProject(id) {
  try {
    const ok = await invoke("delete_project", { projectId: id });
    if (ok !== true) {
      toast(APP_TEXT.deleteFailed, "error", TOAST_TOPIC.project);
      return;
    }
    if (id === currentProject) {
      _resetProjectState();
      currentProject = null;
    }
    toast(APP_TEXT.deleted, "info", TOAST_TOPIC.project);
  } catch (e) {
    toast(APP_TEXT.deleteFailedPrefix + coreErrorText(e), "error", TOAST_TOPIC.project);
  }
  await loadProjects();
}

// The start of the unlocked application: a silent update check, and the projects followed by
// the first-run tour when it has not been done.
function bootApp() {
  invoke("check_for_update").then(
    (info) => {
      if (info) {
        _updateInfo = info;
        renderTopNav();
      }
    },
    (e) => {
      // Silent; a build without an update feed is remembered for the About page.
      if (isNoUpdateFeed(e)) _noUpdateFeed = true;
    },
  );
  (async () => {
    await loadProjects();
    let done = true;
    try {
      done = (await invoke("is_onboarding_done")) !== false;
    } catch (_) {
      done = true;
    }
    if (!done) setTimeout(() => startOnboarding(), 400);
  })();
}

// ==== workspace: editing, row actions, upload and recognition progress =====================
// Edits stay in the page (`editedRows`) until "儲存編輯" sends them, one `update_result` per
// row. Uploads come from the file dialog or from files dropped on the window; recognition runs
// in the core and the page follows it by polling `get_status`.

const WS_APP_TEXT = {
  nothingToSave: "沒有修改需要儲存",
  saveFailed: "儲存失敗：",
  rowNotFoundForSave: "找不到要更新的記錄",
  saved: "已儲存修改",
  confirmRemovePre: "確定移除「",
  confirmRemovePost: "」這筆記錄？將永久移除照片與辨識結果。",
  removeFailed: "刪除失敗：",
  removeNotFound: "刪除失敗：找不到該筆記錄",
  confirmReOcr: "重新辨識本筆？將刪除目前的辨識結果並用最新的預處理 / 模型重跑 OCR。原始照片保留。",
  reOcrNotFound: "找不到該筆記錄",
  reOcrQueued: "已加入重新辨識佇列",
  reOcrFailed: "重新辨識失敗：",
  runGoing: "此專案正在辨識中，請等待目前批次完成後再試",
  confirmTitle: "Kardelo",
  confirmCancel: "取消",
  confirmRemoveOk: "移除",
  confirmReOcrOk: "重新辨識",
  noProject: "請先選擇或建立專案",
  pickFailed: "選取失敗",
  unsupported: "沒有支援的圖片格式",
  uploadFailed: "上傳失敗：",
  startPre: "開始辨識 ",
  startPost: " 張照片",
  recognizeFailed: "辨識失敗：",
  phasePp: "預處理中...",
  phaseOcr: "辨識中...",
  phaseDone: "辨識完成",
  skippedNote: " 張非護照/台胞證已跳過",
  failedNote: " 張辨識失敗，可重新辨識",
  doneToast: "辨識完成！",
  lanPre: "區網上傳：",
  lanMid: " 張已加入「",
  lanPost: "」辨識排程",
  lanProject: "專案",
};

const POLL_INTERVAL_MS = 1500;
const REOCR_POLL_INTERVAL_MS = 800;
const DONE_BAR_HOLD_MS = 4000;
const IMAGE_PATH = /\.(jpg|jpeg|png)$/i;

let _editOrder = []; // row ids in the order they were first edited

// ---- editing ---------------------------------------------------------------------------------

function _hasEdit(rowId, key) {
  const edits = editedRows[rowId];
  return Boolean(edits) && Object.prototype.hasOwnProperty.call(edits, key);
}

// Records the text of an editable field input (on leaving it, or Enter after a change) and
// updates the indicators in place; nothing is rebuilt, so focus and tab order survive.
function recordEdit(input) {
  const rowId = input.dataset.rowId;
  const key = input.dataset.key;
  if (!rowId || !key || input.readOnly) return;
  const before = _hasEdit(rowId, key) ? editedRows[rowId][key] : input._shown;
  if (input.value === before) return;
  if (!editedRows[rowId]) {
    editedRows[rowId] = {};
    _editOrder = _editOrder.filter((id) => id !== rowId).concat([rowId]);
  }
  editedRows[rowId][key] = input.value;
  input.classList.add("edited");
  updateEditIndicators(rowId);
}

function _dropEdits(rowId) {
  delete editedRows[rowId];
  _editOrder = _editOrder.filter((id) => id !== rowId);
}

// Edited row ids in the order of their first edit.
function _editedRowIds() {
  const ids = Object.keys(editedRows);
  const ordered = _editOrder.filter((id) => ids.includes(id));
  return ordered.concat(ids.filter((id) => !ordered.includes(id)));
}

// Sends every edited row, one after another; stops at the first failure keeping all edits.
async function saveAll() {
  const projectId = currentProject;
  const rowIds = _editedRowIds();
  if (!projectId || rowIds.length === 0) {
    toast(WS_APP_TEXT.nothingToSave, "info");
    return;
  }
  for (const rowId of rowIds) {
    let ok;
    try {
      ok = await invoke("update_result", { projectId, rowId, updates: Object.assign({}, editedRows[rowId]) });
    } catch (e) {
      toast(WS_APP_TEXT.saveFailed + coreErrorText(e), "error");
      return;
    }
    if (ok === false) {
      toast(WS_APP_TEXT.saveFailed + WS_APP_TEXT.rowNotFoundForSave, "error");
      return;
    }
  }
  if (currentProject !== projectId) return; // another project was opened meanwhile
  editedRows = {};
  _editOrder = [];
  await loadResults();
  render();
  toast(WS_APP_TEXT.saved, "success");
}

// ---- row actions -----------------------------------------------------------------------------

// Removes a result together with its photo, after the operator confirms.
async function removeResult(rowId) {
  const projectId = currentProject;
  if (!projectId) return;
  const row = results.find((r) => r.row_id === rowId);
  const question = WS_APP_TEXT.confirmRemovePre + (row ? rowDisplayName(row) : rowId) + WS_APP_TEXT.confirmRemovePost;
  if (!(await _askNative(question, WS_APP_TEXT.confirmRemoveOk))) return;
  let ok;
  try {
    ok = await invoke("delete_result", { projectId, rowId });
  } catch (e) {
    toast(WS_APP_TEXT.removeFailed + coreErrorText(e), "error");
    return;
  }
  if (ok !== true) {
    toast(WS_APP_TEXT.removeNotFound, "error");
    return;
  }
  if (currentProject !== projectId) return;
  _dropEdits(rowId);
  await loadResults();
  render();
}

// The window shell's yes/no question with the page's own button texts, the confirming one
// marked destructive; answers true for the confirming button.
function _askNative(message, okLabel) {
  return _host.dialog.confirm(message, {
    title: WS_APP_TEXT.confirmTitle,
    kind: "warning",
    okLabel,
    cancelLabel: WS_APP_TEXT.confirmCancel,
    destructive: true,
  });
}

// Refuses a re-recognition while the project has a run going: the row would be removed and
// the restart refused. Answers true when the action may go on (a toast tells why not).
async function _reOcrAllowed(projectId) {
  let status;
  try {
    status = await invoke("get_status", { projectId });
  } catch (e) {
    toast(WS_APP_TEXT.reOcrFailed + coreErrorText(e), "error", TOAST_TOPIC.run);
    return false;
  }
  if (status && status.status === "processing") {
    toast(WS_APP_TEXT.reOcrFailed + WS_APP_TEXT.runGoing, "error", TOAST_TOPIC.run);
    return false;
  }
  return true;
}

// The photos of a row being recognised again, so that its new row is shown once it arrives:
// {projectId, files}; null when nothing is awaited.
let _reReadFollow = null;

function _rowFiles(row) {
  const files = [rowText(row, "passport_source"), rowText(row, "taibaozheng_source")].concat(rowText(row, "source_files").split("|"));
  return files.map((f) => f.trim()).filter((f) => f !== "");
}

// After a reload: the row re-read from an awaited photo becomes the active row.
function _selectReReadRow() {
  const follow = _reReadFollow;
  if (!follow || follow.projectId !== currentProject) return;
  const row = results.find((r) => _rowFiles(r).some((f) => follow.files.includes(f)));
  if (!row) return;
  activeRowId = row.row_id;
  _reReadFollow = null;
}

// The operator chose a row: a re-read row no longer takes over the workspace.
function onRowChosen() {
  _reReadFollow = null;
}

// Removes a row's result but keeps its photo, and starts recognition again. Refused before
// anything is removed while the project has a run going.
async function reOcrRow(rowId) {
  const projectId = currentProject;
  if (!projectId) return;
  if (!(await _reOcrAllowed(projectId))) return;
  if (!(await _askNative(WS_APP_TEXT.confirmReOcr, WS_APP_TEXT.confirmReOcrOk))) return;
  // A run may have started while the question was open (an upload from the network).
  if (currentProject !== projectId || !(await _reOcrAllowed(projectId))) return;
  const row = results.find((r) => r.row_id === rowId);
  const wasActive = activeRowId === rowId;
  let removed = false;
  try {
    const ok = await invoke("delete_row", { projectId, rowId });
    if (ok !== true) {
      toast(WS_APP_TEXT.reOcrNotFound, "error", TOAST_TOPIC.run);
      return;
    }
    removed = true;
    if (currentProject !== projectId) return;
    _dropEdits(rowId);
    if (activeRowId === rowId) activeRowId = null;
    _reReadFollow = wasActive && row ? { projectId, files: _rowFiles(row) } : null;
    const started = await invoke("start_processing", { projectId });
    if (currentProject !== projectId) return;
    if (!pollTimer) {
      _lastProcessed = 0;
      const total = Number(started && started.total) || 0;
      _startPoll(REOCR_POLL_INTERVAL_MS, total > 0 ? progressState({ status: "processing", total }) : null);
    }
    await loadResults();
    render();
    toast(WS_APP_TEXT.reOcrQueued, "success", TOAST_TOPIC.run);
  } catch (e) {
    toast(WS_APP_TEXT.reOcrFailed + coreErrorText(e), "error", TOAST_TOPIC.run);
    _reReadFollow = null;
    // The row is gone even when the run could not start: show the rows as they are now.
    if (removed && currentProject === projectId) {
      await loadResults();
      render();
    }
  }
}

// ---- upload ----------------------------------------------------------------------------------

async function openFileDialog() {
  if (!currentProject) {
    toast(WS_APP_TEXT.noProject, "error", TOAST_TOPIC.upload);
    return;
  }
  let chosen;
  try {
    chosen = await _host.dialog.open({ multiple: true, filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png"] }] });
  } catch (_) {
    toast(WS_APP_TEXT.pickFailed, "error", TOAST_TOPIC.upload);
    return;
  }
  if (!chosen) return;
  await uploadByPaths(Array.isArray(chosen) ? chosen : [chosen]);
}

// The window's drag-and-drop events while a project is open: the tile strip is highlighted
// while files hover, and dropped files are uploaded.
function handleFileDrop(event) {
  const type = event && event.type;
  const strip = $("tileStrip");
  if (type === "enter") {
    if (strip) strip.classList.add("drop-target");
    return;
  }
  if (type === "drop") uploadByPaths(Array.isArray(event.paths) ? event.paths : []);
  if ((type === "drop" || type === "leave") && strip) strip.classList.remove("drop-target");
}

// Hands the JPEG and PNG files among `paths` to the core; starts recognition when any was new.
// The toast names the files that were left out: those that are no images, and those the core
// refused, with its reason.
async function uploadByPaths(paths) {
  const projectId = currentProject;
  if (!projectId || !Array.isArray(paths) || paths.length === 0) return;
  const named = paths.filter((p) => typeof p === "string");
  const kept = named.filter((p) => IMAGE_PATH.test(p));
  const notImages = named.filter((p) => !IMAGE_PATH.test(p));
  if (kept.length === 0) {
    toast(WS_APP_TEXT.unsupported + (notImages.length ? "：" + notImages.map(fileBaseName).join("、") : ""), "info", TOAST_TOPIC.upload);
    return;
  }
  let outcome;
  try {
    outcome = await invoke("upload_files", { projectId, filePaths: kept });
  } catch (e) {
    toast(WS_APP_TEXT.uploadFailed + coreErrorText(e), "error", TOAST_TOPIC.upload);
    return;
  }
  const uploaded = Number(outcome && outcome.uploaded) || 0;
  const shown = uploadToast(outcome, notImages);
  toast(shown.text, shown.kind, TOAST_TOPIC.upload);
  if (currentProject !== projectId) return;
  await loadResults();
  render();
  if (uploaded > 0) await startProcess();
}

// ---- recognition progress --------------------------------------------------------------------

let _doneBarTimer = null;

function _stopPoll() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
}

// Starts following the open project's run (one poll at a time). `firstState`, the bar state of
// the counts known when the run starts, is drawn until the first poll answers; without it the
// bar shows no counter rather than a made-up "0/0".
function _startPoll(intervalMs, firstState) {
  _stopPoll();
  if (_doneBarTimer) clearTimeout(_doneBarTimer);
  _doneBarTimer = null;
  if (_phaseState && _phaseState.phase === "done") _phaseState = null; // a new run starts afresh
  if (firstState) _phaseState = firstState;
  pollTimer = setInterval(pollStatus, intervalMs);
}

// The bar state for a `get_status` answer: phase, label, counter text and fill percentage.
function progressState(status) {
  const n = (v) => Number(v) || 0;
  const total = n(status.total);
  const preprocessed = n(status.preprocessed);
  const processed = n(status.processed);
  const skipped = n(status.skipped);
  const failed = n(status.failed);
  if (status.status === "done") {
    return { phase: "done", label: WS_APP_TEXT.phaseDone, counter: total + " / " + total, percent: 100 };
  }
  if (total > 0 && preprocessed >= total) {
    let counter = processed + " / " + total;
    if (skipped > 0) counter += " (跳過 " + skipped + ")";
    if (failed > 0) counter += " (失敗 " + failed + ")";
    return { phase: "ocr", label: WS_APP_TEXT.phaseOcr, counter, percent: (processed / total) * 100 };
  }
  return { phase: "pp", label: WS_APP_TEXT.phasePp, counter: preprocessed + " / " + total, percent: total > 0 ? (preprocessed / total) * 100 : 0 };
}

// The toast at the end of a run: its text and kind.
function doneToast(status) {
  const skipped = Number(status.skipped) || 0;
  const failed = Number(status.failed) || 0;
  const notes = [];
  if (skipped > 0) notes.push(skipped + WS_APP_TEXT.skippedNote);
  if (failed > 0) notes.push(failed + WS_APP_TEXT.failedNote);
  const text = WS_APP_TEXT.doneToast + (notes.length ? "（" + notes.join("，") + "）" : "");
  return { text, kind: failed > 0 ? "info" : "success" };
}

// Starts recognition of the open project's pending photos and follows the run.
async function startProcess() {
  const projectId = currentProject;
  if (!projectId) return;
  _lastProcessed = 0;
  let answer;
  try {
    answer = await invoke("start_processing", { projectId });
  } catch (e) {
    toast(WS_APP_TEXT.recognizeFailed + coreErrorText(e), "error", TOAST_TOPIC.run);
    return;
  }
  const total = Number(answer && answer.total) || 0;
  if (total === 0 || currentProject !== projectId) return;
  toast(WS_APP_TEXT.startPre + total + WS_APP_TEXT.startPost, "info", TOAST_TOPIC.run);
  _startPoll(POLL_INTERVAL_MS, progressState({ status: "processing", total }));
  render();
}

// One tick of the status poll.
async function pollStatus() {
  const projectId = currentProject;
  const timer = pollTimer;
  if (!projectId) {
    _stopPoll();
    _phaseState = null;
    return;
  }
  let status;
  try {
    status = await invoke("get_status", { projectId });
  } catch (e) {
    console.error("poll:", e);
    return;
  }
  // An answer for a poll that has since stopped, or for a project no longer open, is dropped.
  if (pollTimer !== timer || currentProject !== projectId) return;
  if (!status || status.status === "idle") {
    _stopPoll();
    _phaseState = null;
    _lastProcessed = 0;
    render();
    return;
  }
  const done = status.status === "done";
  if (done) _stopPoll();
  _phaseState = progressState(status);
  const finished = _phaseState;
  drawProgressBar();
  const processed = Number(status.processed) || 0;
  const reload = processed > _lastProcessed;
  if (reload) _lastProcessed = processed;
  if (done) {
    const message = doneToast(status);
    toast(message.text, message.kind, TOAST_TOPIC.run);
    _doneBarTimer = setTimeout(() => {
      _doneBarTimer = null;
      if (_phaseState === finished && !pollTimer) {
        _phaseState = null;
        drawProgressBar();
      }
    }, DONE_BAR_HOLD_MS);
  }
  if (reload || done) {
    await loadResults();
    if (done) _reReadFollow = null; // the photo gave no row (skipped or failed)
    if (currentProject === projectId) renderKeepingFocus();
  }
}

// A rebuild while the operator may be typing (results arriving during a run): the field that
// had the focus gets it back, with its text and caret, so nothing typed is lost.
function renderKeepingFocus() {
  const el = document.activeElement;
  const typing = el && el.classList && el.classList.contains("field-input") ? el : null;
  const saved = typing
    ? { rowId: typing.dataset.rowId, key: typing.dataset.key, value: typing.value, start: typing.selectionStart, end: typing.selectionEnd }
    : null;
  render();
  if (!saved) return;
  const again = Array.from(document.querySelectorAll("#workspace .field-input")).find(
    (i) => i.dataset.rowId === saved.rowId && i.dataset.key === saved.key,
  );
  if (!again || again.readOnly) return;
  again.value = saved.value;
  again.focus();
  try {
    again.setSelectionRange(saved.start, saved.end);
  } catch (_) {
    // inputs without a selection
  }
}

// Follows the open project's run again when one is going on in the core.
async function resumePollIfProcessing() {
  if (pollTimer || !currentProject) return;
  const projectId = currentProject;
  let status;
  try {
    status = await invoke("get_status", { projectId });
  } catch (_) {
    return;
  }
  if (!status || status.status !== "processing" || pollTimer || currentProject !== projectId) return;
  _lastProcessed = Number(status.processed) || 0;
  _startPoll(POLL_INTERVAL_MS, progressState(status));
  render();
}

// Photos uploaded from a phone on the local network.
async function onLanUploadScheduled(payload) {
  const p = payload || {};
  const uploaded = p.uploaded === undefined || p.uploaded === null ? 0 : p.uploaded;
  toast(WS_APP_TEXT.lanPre + uploaded + WS_APP_TEXT.lanMid + (p.projectName || WS_APP_TEXT.lanProject) + WS_APP_TEXT.lanPost, "success");
  if (p.projectId && p.projectId === currentProject) {
    await loadResults();
    await resumePollIfProcessing();
    render();
  } else {
    await loadProjects();
  }
}

// ---- page-wide listeners ----------------------------------------------------------------
document.addEventListener("contextmenu", (e) => e.preventDefault());

document.addEventListener("click", () => {
  if (kebabOpen !== null) {
    kebabOpen = null;
    renderSidebar();
  }
});

$("lightbox").addEventListener("click", hideLightbox);

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !e.defaultPrevented && closeTopOverlay()) e.preventDefault();
});

_host
  .onDragDrop((event) => {
    if (!currentProject) return;
    handleFileDrop(event);
  })
  .catch((e) => console.error("drag-drop init:", e));
_host.listen("local-model-progress", (e) => onLocalModelProgress(e.payload));
_host.listen("lan-upload-scheduled", (e) => onLanUploadScheduled(e.payload));

initAuthGate();

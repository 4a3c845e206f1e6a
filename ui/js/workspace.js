// The home screen of an open project: the header with counts and actions, the progress bar of
// a followed run, the tile strip (one tile per row) and the workspace with the selected row's
// photos beside its fields. `renderWorkspace(container)` draws the whole screen into the main
// area (the frame's renderHome hands it over); `renderWorkspace()` without a container
// rebuilds the workspace region alone, as choosing a tile does. Data (names, values, file
// names) is only ever inserted as text.
"use strict";

const WS_TEXT = {
  records: " 筆記錄 · 已辨識 ",
  photos: " 張",
  review: " · 需確認 ",
  edited: " · 已編輯 ",
  recognize: "辨識(",
  upload: "上傳照片",
  save: "儲存編輯",
  export: "匯出",
  unnamed: "未命名",
  dropTitle: "上傳證件照片以開始",
  dropLine: "拖拉照片至此，或",
  dropLink: "點擊選檔",
  dropHint: "支援 JPG / PNG · 護照 · 台胞證 (本式 / 卡式)",
  noneTitle: "尚未選擇記錄",
  noneLine: "從上方縮圖點選一筆證件，或新增一張照片。",
  slotP: "護照",
  slotT: "臺胞證",
  notUploaded: "尚未上傳",
  photo: "照片",
  reOcr: "重新辨識本筆",
  stepPp: "1 預處理",
  stepOcr: "2 辨識",
  phasePp: "預處理中...",
  pendingTitle: " 張照片等待辨識",
  pendingChip: " 張待辨識",
  removeRow: "移除此筆記錄",
  reviewFieldsPre: "請核對：",
  reviewFieldsSep: "、",
};

const WS_BANNERS = {
  mrz: ["需人工確認", "MRZ 校驗未通過。請核對下方欄位，修正後儲存即可清除此警告。"],
  docType: [
    "證件類型可能有誤",
    "號碼格式與判定的證件類型不符（護照與臺胞證可能判斷顛倒），整筆資料可能填錯。請確認證件類型，必要時點「重新辨識本筆」。",
  ],
  name: ["請人工核對姓名", "中文姓名字數少於英文姓名音節，可能漏字。請對照證件上的中文姓名，修正後儲存即可清除此提醒。"],
  nameEnglish: [
    "請人工核對姓名",
    "英文姓名與 MRZ 不符，或 MRZ 第一行讀取不完整，無法確認英文姓名。請對照證件上的英文姓名，修正後儲存即可清除此提醒。",
  ],
  nameForm: [
    "請人工核對姓名",
    "中文姓名有字可能讀成簡體或異體字，已改為護照常用的繁體字。請對照證件上的中文姓名，修正後儲存即可清除此提醒。",
  ],
  field: ["部分欄位需確認", "偵測到必填欄位缺漏、日期格式異常、或號碼重複。請核對下方欄位，修正後儲存即可清除此提醒。"],
  swapped: ["已自動修正", "偵測到護照號碼與身分證字號填寫位置顛倒，已自動交換回正確欄位。請核對下方兩欄是否正確。"],
  reclassified: ["已自動修正證件類型", "偵測到證件類型判斷有誤，已依號碼格式自動改判並重新辨識。請核對下方資料是否正確。"],
};

// The progress bar is drawn while a run is followed, and with its finished state for a moment
// after the run ended (until `_phaseState` is cleared).
function _progressVisible() {
  return pollTimer !== null || Boolean(_phaseState && _phaseState.phase === "done");
}

function _rowEdits(rowId) {
  return editedRows[rowId] || null;
}

function _editedRowCount() {
  return Object.keys(editedRows).length;
}

function _activeRow() {
  return results.find((r) => r.row_id === activeRowId) || null;
}

function renderWorkspace(container) {
  if (container) {
    _renderProjectHome(container);
    return;
  }
  const ws = $("workspace");
  if (!ws) return;
  ws.textContent = "";
  _fillWorkspace(ws);
}

function _renderProjectHome(main) {
  const index = projects.findIndex((p) => p.id === currentProject);
  const project = index >= 0 ? projects[index] : null;
  main.appendChild(_wsHeader(project, index));
  const strip = results.length > 0 || skippedPhotos.length > 0 ? _tileStrip() : null;
  if (strip) main.appendChild(strip);
  const ws = makeEl("div", { id: "workspace", cls: "workspace" });
  main.appendChild(ws);
  _fillWorkspace(ws);
  if (strip) _placeTileStrip(strip);
}

// Where the tile strip was scrolled to, for the project and active row it showed, so that a
// rebuild (rows arriving during a run) leaves the strip where the operator put it.
let _stripView = { project: null, activeRowId: null, left: 0 };

// A rebuilt strip starts scrolled to its beginning: it goes back to where it was, and when
// another row has become active (a row chosen far to the right, the row re-read from a photo,
// another project) that row's tile is brought into view.
function _placeTileStrip(strip) {
  const same = _stripView.project === currentProject;
  if (same) strip.scrollLeft = _stripView.left;
  if (!same || _stripView.activeRowId !== activeRowId) scrollActiveTileIntoView();
  _rememberStrip(strip);
}

function _rememberStrip(strip) {
  _stripView = { project: currentProject, activeRowId, left: strip.scrollLeft };
}

// The mouse wheel scrolls the strip sideways: a wheel turns up and down, the strip runs left
// to right. A sideways wheel, Shift+wheel and Ctrl+wheel (zoom) keep the browser's own
// handling, and so does a wheel turned past either end.
function _wheelTileStrip(e) {
  const strip = e.currentTarget;
  if (e.ctrlKey || e.shiftKey || Math.abs(e.deltaX) >= Math.abs(e.deltaY)) return;
  if (strip.scrollWidth <= strip.clientWidth) return;
  const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? strip.clientWidth : 1;
  const before = strip.scrollLeft;
  strip.scrollLeft = before + e.deltaY * unit;
  if (strip.scrollLeft !== before) e.preventDefault();
}

// Scrolls the strip, when needed, so that the active tile is wholly in view.
function scrollActiveTileIntoView() {
  const strip = $("tileStrip");
  const tile = strip && strip.querySelector(".tile.active");
  if (!tile) return;
  const s = strip.getBoundingClientRect();
  const t = tile.getBoundingClientRect();
  const margin = 8;
  if (t.left < s.left + margin) strip.scrollLeft -= s.left + margin - t.left;
  else if (t.right > s.right - margin) strip.scrollLeft += t.right - (s.right - margin);
  _rememberStrip(strip);
}

// ---- header ----------------------------------------------------------------------------------

function _wsHeader(project, index) {
  let photos = 0;
  let editedPhotos = 0;
  let review = 0;
  for (const row of results) {
    const n = rowPhotoCount(row);
    photos += n;
    if (_rowEdits(row.row_id)) editedPhotos += n;
    if (rowNeedsReview(row)) review++;
  }
  const edits = _editedRowCount();
  const square = makeEl("span", { cls: "project-square" });
  square.style.background = PROJECT_DOTS[(index >= 0 ? index : 0) % PROJECT_DOTS.length];
  const counts = makeEl("div", { id: "wsCounts", cls: "ws-counts" }, [
    makeEl("span", { text: results.length + WS_TEXT.records + photos + WS_TEXT.photos }),
    review > 0 ? makeEl("span", { cls: "ws-count-review", text: WS_TEXT.review + review + WS_TEXT.photos }) : null,
    edits > 0 ? makeEl("span", { cls: "ws-count-edited", text: WS_TEXT.edited + editedPhotos + WS_TEXT.photos }) : null,
  ]);

  const actions = makeEl("div", { cls: "ws-actions" });
  if (pendingCount > 0 && !pollTimer) {
    actions.appendChild(
      makeEl("button", { id: "wsRecognize", cls: "btn btn-primary", type: "button", onclick: () => startProcess() }, [
        icon("play", 14),
        makeEl("span", { text: WS_TEXT.recognize + pendingCount + ")" }),
      ]),
    );
  }
  actions.appendChild(
    makeEl("button", { id: "wsUpload", cls: "btn", type: "button", onclick: () => openFileDialog() }, [
      icon("upload", 14),
      makeEl("span", { text: WS_TEXT.upload }),
    ]),
  );
  const save = makeEl("button", { id: "wsSave", cls: "btn", type: "button", onclick: () => saveAll() }, [
    icon("save", 14),
    makeEl("span", { text: WS_TEXT.save }),
  ]);
  _setSaveButton(save, edits);
  actions.appendChild(save);
  actions.appendChild(
    makeEl(
      "button",
      {
        id: "wsExport",
        cls: "btn",
        type: "button",
        disabled: results.length === 0,
        onclick: () => openExportModal(),
      },
      [icon("download", 14), makeEl("span", { text: WS_TEXT.export })],
    ),
  );

  // Two lines: the title with the actions, then the counts with the progress band of a run.
  // The band's place is kept while no run is followed, so nothing below the header moves when
  // a run starts or ends.
  return makeEl("div", { cls: "ws-header" }, [
    makeEl("div", { cls: "ws-head-top" }, [
      makeEl("div", { cls: "ws-title-line" }, [
        square,
        makeEl("h1", { id: "projectTitle", cls: "project-title", text: project ? project.name : "" }),
      ]),
      actions,
    ]),
    makeEl("div", { cls: "ws-head-status" }, [counts, _progressBar()]),
  ]);
}

// Enables "儲存編輯" while edits exist and puts their row count in its badge (none at zero).
function _setSaveButton(button, edits) {
  button.disabled = edits === 0;
  const old = button.querySelector(".ws-badge");
  if (old) old.remove();
  if (edits > 0) button.appendChild(makeEl("span", { cls: "ws-badge", text: String(edits) }));
}

// ---- progress bar ----------------------------------------------------------------------------

function _progressBar() {
  // Until a run's counts are known the bar names the first phase and shows no counter.
  const state = _phaseState || { phase: "pp", label: WS_TEXT.phasePp, counter: "", percent: 0 };
  const done = state.phase === "done";
  const chip = (text, look) => makeEl("span", { cls: "step-chip step-" + look, text });
  const chips =
    state.phase === "pp"
      ? [chip(WS_TEXT.stepPp, "active"), chip(WS_TEXT.stepOcr, "waiting")]
      : state.phase === "ocr"
        ? [chip(WS_TEXT.stepPp, "done"), chip(WS_TEXT.stepOcr, "active")]
        : [chip(WS_TEXT.stepPp, "done"), chip(WS_TEXT.stepOcr, "done")];
  const fill = makeEl("div", { cls: "progress-fill" + (done ? " done" : "") });
  fill.style.width = state.percent + "%";
  // One line: the dot and label, the track, the step chips and the counter. The counter comes
  // first in its group, which is laid out from the right: where the line is too short for all
  // (a narrow window, a long counter), the chips give way and the counter stays.
  const bar = makeEl("div", { id: "progressBar", cls: "progress-card", "data-phase": state.phase }, [
    makeEl("span", { cls: "progress-dot" + (done ? "" : " pulsing") }),
    makeEl("span", { cls: "progress-label", text: state.label }),
    makeEl("div", { cls: "progress-track" }, [fill]),
    makeEl("span", { cls: "progress-end" }, [
      makeEl("span", { cls: "progress-counter mono", text: state.counter }),
      makeEl("span", { cls: "progress-steps" }, chips),
    ]),
  ]);
  // While no run is followed the band is not shown but keeps its place.
  if (!_progressVisible()) {
    bar.classList.add("idle");
    bar.setAttribute("aria-hidden", "true");
  }
  return bar;
}

// Redraws the progress bar in place from `_phaseState` and the followed run.
function drawProgressBar() {
  const old = $("progressBar");
  if (old) old.replaceWith(_progressBar());
}

// ---- tiles -----------------------------------------------------------------------------------

function _tileStrip() {
  const strip = makeEl("div", { id: "tileStrip", cls: "tile-strip" });
  strip.addEventListener("wheel", _wheelTileStrip, { passive: false });
  strip.addEventListener("scroll", () => strip.isConnected && _rememberStrip(strip), { passive: true });
  for (const row of results) strip.appendChild(_tile(row));
  if (pendingCount > 0) {
    strip.appendChild(makeEl("span", { id: "pendingChip", cls: "pending-chip", text: pendingCount + WS_TEXT.pendingChip }));
  }
  const skipped = skippedEntry();
  if (skipped) strip.appendChild(skipped);
  return strip;
}

// Makes `rowId` the row shown in the workspace (a click or Enter on its tile).
function chooseRow(rowId) {
  activeRowId = rowId;
  onRowChosen(rowId);
  renderWorkspace();
  updateThumbActive();
}

// The name a row goes by on its tile and in the question before it is removed.
function rowDisplayName(row) {
  return rowText(row, "chinese_name") || rowText(row, "english_name") || WS_TEXT.unnamed;
}

function _tile(row) {
  const edited = Boolean(_rowEdits(row.row_id));
  const name = rowDisplayName(row);
  return makeEl(
    "div",
    {
      cls: "tile" + (row.row_id === activeRowId ? " active" : ""),
      "data-row-id": row.row_id,
      role: "button",
      tabindex: "0",
      "aria-pressed": row.row_id === activeRowId ? "true" : "false",
      onclick: () => chooseRow(row.row_id),
      onkeydown: (e) => {
        // Delete on a focused tile removes its row, as its x button does.
        if (e.key === "Delete" && e.target === e.currentTarget) {
          e.preventDefault();
          removeResult(row.row_id);
          return;
        }
        _activateOnKey(e, () => chooseRow(row.row_id));
      },
    },
    [
      makeEl("span", { cls: "status-dot status-" + rowStatus(row, edited) }),
      makeEl("span", { cls: "tile-name", text: name }),
      edited ? makeEl("span", { cls: "tile-edited" }) : null,
      makeEl(
        "button",
        {
          cls: "tile-remove",
          type: "button",
          title: WS_TEXT.removeRow,
          "aria-label": WS_TEXT.removeRow + "：" + name,
          onclick: (e) => {
            e.stopPropagation();
            removeResult(row.row_id);
          },
        },
        [icon("x", 10)],
      ),
    ],
  );
}

// Restyles the tiles after another row was chosen.
function updateThumbActive() {
  for (const tile of document.querySelectorAll("#tileStrip .tile")) {
    tile.classList.toggle("active", tile.dataset.rowId === activeRowId);
    tile.setAttribute("aria-pressed", tile.dataset.rowId === activeRowId ? "true" : "false");
  }
  scrollActiveTileIntoView();
}

// Updates the save button, the tile's edited dot and its status in place after an edit, so
// that focus and tab order between the fields survive.
function updateEditIndicators(rowId) {
  const save = $("wsSave");
  if (save) _setSaveButton(save, _editedRowCount());
  const tile = Array.from(document.querySelectorAll("#tileStrip .tile")).find((t) => t.dataset.rowId === rowId);
  if (!tile) return;
  const edited = Boolean(_rowEdits(rowId));
  const dot = tile.querySelector(".status-dot");
  const row = results.find((r) => r.row_id === rowId);
  if (dot) dot.className = "status-dot status-" + rowStatus(row, edited);
  const mark = tile.querySelector(".tile-edited");
  if (edited && !mark) tile.insertBefore(makeEl("span", { cls: "tile-edited" }), tile.querySelector(".tile-remove"));
  if (!edited && mark) mark.remove();
}

// ---- the workspace region --------------------------------------------------------------------

function _fillWorkspace(ws) {
  if (results.length === 0) {
    // Photos already stored but not yet recognised are announced at once, not only when their
    // first row arrives.
    const waiting = pendingCount > 0;
    ws.appendChild(
      makeEl("div", { id: "dropZone", cls: "drop-zone" + (waiting ? " waiting" : ""), onclick: () => openFileDialog() }, [
        icon(waiting ? "image" : "upload", 30),
        makeEl("div", { cls: "dz-title", text: waiting ? pendingCount + WS_TEXT.pendingTitle : WS_TEXT.dropTitle }),
        makeEl("div", { cls: "dz-line" }, [WS_TEXT.dropLine, makeEl("span", { cls: "dz-link", text: WS_TEXT.dropLink })]),
        makeEl("div", { cls: "dz-hint mono", text: WS_TEXT.dropHint }),
      ]),
    );
    return;
  }
  const row = _activeRow();
  if (!row) {
    ws.appendChild(
      makeEl("div", { cls: "ws-none" }, [
        makeEl("div", { cls: "ws-none-title", text: WS_TEXT.noneTitle }),
        makeEl("div", { cls: "ws-none-line", text: WS_TEXT.noneLine }),
        makeEl("button", { cls: "btn", type: "button", onclick: () => openFileDialog() }, [
          icon("upload", 14),
          makeEl("span", { text: WS_TEXT.upload }),
        ]),
      ]),
    );
    return;
  }
  ws.appendChild(makeEl("div", { cls: "ws-grid" }, [_photosColumn(row), _fieldsColumn(row)]));
}

// ---- photos ----------------------------------------------------------------------------------

function _photosColumn(row) {
  const files = slotFiles(row);
  return makeEl("div", { cls: "ws-photos" }, [_photoSlot(row, "P", WS_TEXT.slotP, files.P), _photoSlot(row, "T", WS_TEXT.slotT, files.T)]);
}

// A slot's head names no file: the store keeps a photo under a random name of its own and not
// the name it had on the operator's machine, and the random name means nothing to the operator.
function _photoSlot(row, letter, label, file) {
  const slot = makeEl("div", { cls: "photo-slot", "data-slot": letter, "data-row-id": row.row_id, "data-file": file || "" }, [
    makeEl("div", { cls: "slot-head" }, [
      makeEl("span", { cls: "slot-badge", text: letter }),
      makeEl("span", { cls: "slot-label", text: label }),
      makeEl("span", { cls: "slot-rule" }),
    ]),
  ]);
  if (!file) {
    slot.appendChild(
      makeEl("div", { cls: "photo-empty" }, [
        icon("upload", 22),
        makeEl("div", { cls: "photo-empty-text", text: WS_TEXT.notUploaded + label + WS_TEXT.photo }),
        makeEl("button", { cls: "btn btn-small", type: "button", onclick: () => openFileDialog() }, [makeEl("span", { text: WS_TEXT.upload })]),
      ]),
    );
    return slot;
  }
  const project = currentProject;
  const key = project + "/" + file;
  // A photo already shown keeps its image element through rebuilds (a reload during a run),
  // so it is not replaced by the placeholder and decoded again.
  const kept = _photoEls[key];
  if (kept && _imgCache[key] && kept.getAttribute("src") === _imgCache[key]) {
    slot.appendChild(makeEl("div", { cls: "photo-card" }, [kept]));
    return slot;
  }
  const card = makeEl("div", { cls: "photo-card" }, [makeEl("div", { cls: "photo-placeholder" }, [icon("image", 28)])]);
  slot.appendChild(card);
  const rowId = row.row_id;
  getImageDataUrl(project, file).then((url) => {
    // A photo that arrives after the workspace moved on to another row or file is dropped.
    if (!url || !slot.isConnected || currentProject !== project) return;
    if (slot.dataset.rowId !== rowId || slot.dataset.file !== file) return;
    const img = makeEl("img", { cls: "photo-img", alt: label, src: url, onclick: () => showLightbox(url) });
    _photoEls[key] = img;
    card.replaceChildren(img);
  });
  return slot;
}

// Image elements of the photos shown, keyed like `_imgCache`; emptied with it.
let _photoEls = {};

// The data address of a stored photo, cached per project and file; "" when it cannot be read.
async function getImageDataUrl(projectId, filename) {
  const key = projectId + "/" + filename;
  if (_imgCache[key]) return _imgCache[key];
  try {
    const url = await invoke("get_image_data", { projectId, filename });
    if (typeof url !== "string" || url === "") return "";
    _imgCache[key] = url;
    return url;
  } catch (_) {
    return "";
  }
}

// ---- fields ----------------------------------------------------------------------------------

// On a short, narrow window a banner shows one line (title and the start of its text); a
// click or Enter shows it whole, and its title attribute holds the whole text.
function _banner(tone, [title, text], extra) {
  const toggle = (e) => {
    const banner = e.currentTarget;
    banner.classList.toggle("expanded");
    banner.setAttribute("aria-expanded", banner.classList.contains("expanded") ? "true" : "false");
  };
  return makeEl("div", {
    cls: "banner banner-" + tone,
    title: title + "：" + text,
    tabindex: "0",
    "aria-expanded": "false",
    onclick: toggle,
    onkeydown: (e) => _activateOnKey(e, () => toggle(e)),
  }, [
    makeEl("span", { cls: "banner-icon" }, [icon(tone === "ok" ? "check" : "x", 12)]),
    makeEl("div", { cls: "banner-body" }, [
      makeEl("div", { cls: "banner-title", text: title }),
      makeEl("div", { cls: "banner-text", text }),
      extra || null,
    ]),
  ]);
}

// The line under the field-check banner naming the fields the core found in doubt; the two
// expiry dates carry their document's name, as both are labelled 有效日期.
function _reviewFieldsLine(keys) {
  if (keys.length === 0) return null;
  const names = keys.map((key) => {
    const f = ALL_FIELDS.find((x) => x.key === key);
    return key === "passport_expiry_date" || key === "taibaozheng_valid_until" ? f.group + f.label : f.label;
  });
  return makeEl("div", { cls: "banner-fields", text: WS_TEXT.reviewFieldsPre + names.join(WS_TEXT.reviewFieldsSep) });
}

function _fieldsColumn(row) {
  const edits = _rowEdits(row.row_id) || {};
  const isEdited = (key) => Object.prototype.hasOwnProperty.call(edits, key);
  const anyEdit = Object.keys(edits).length > 0;
  const mrz = rowText(row, "mrz_validated");

  const mrzShown = mrz === "false" && !MRZ_VERIFIED_FIELDS.some(isEdited);
  // The name check points at the field in doubt: the English name when the core says so,
  // otherwise the Chinese name.
  const nameReviewField = rowText(row, "name_review_field");
  const nameField = nameReviewField === "english_name" ? "english_name" : "chinese_name";
  const nameShown = rowText(row, "name_review") === "1" && !isEdited(nameField);
  const nameBanner =
    nameReviewField === "english_name"
      ? WS_BANNERS.nameEnglish
      : nameReviewField === "chinese_name"
        ? WS_BANNERS.nameForm
        : WS_BANNERS.name;
  const fieldShown = rowText(row, "field_review") === "1" && !anyEdit && !mrzShown;
  // Fields the field review names stay editable while it stands, also once one of them is edited.
  const inDoubt = fieldsInDoubt(row);
  const docTypeShown = rowText(row, "doc_type_review") === "1";
  const corrected = rowText(row, "field_corrected");

  const banners = makeEl("div", { cls: "banners" }, [
    mrzShown ? _banner("warn", WS_BANNERS.mrz) : null,
    docTypeShown ? _banner("warn", WS_BANNERS.docType) : null,
    nameShown ? _banner("warn", nameBanner) : null,
    fieldShown ? _banner("warn", WS_BANNERS.field, _reviewFieldsLine(inDoubt)) : null,
    corrected === "passport_id_swapped"
      ? _banner("ok", WS_BANNERS.swapped)
      : corrected === "doc_type_reclassified"
        ? _banner("ok", WS_BANNERS.reclassified)
        : null,
  ]);

  // The row action sits at the right of the first group's head, so it costs no line of its own.
  const actionBar = makeEl("div", { cls: "row-actions" }, [
    makeEl("button", { id: "reOcrBtn", cls: "btn btn-small", type: "button", onclick: () => reOcrRow(row.row_id) }, [
      icon("refresh-cw", 13),
      makeEl("span", { text: WS_TEXT.reOcr }),
    ]),
  ]);

  const attention = (key) =>
    !isEdited(key) && ((mrz === "false" && MRZ_VERIFIED_FIELDS.includes(key)) || (key === nameField && nameShown));

  const group = (name, fields, action) =>
    makeEl("div", { cls: "field-group", "data-group": name }, [
      makeEl("div", { cls: "group-head" }, [makeEl("span", { cls: "group-name", text: name }), makeEl("span", { cls: "group-rule" }), action || null]),
      makeEl("div", { cls: "field-grid" }, fields.map((f) => _fieldEl(row, f, edits, isEdited(f.key), attention(f.key), mrz, inDoubt.includes(f.key)))),
    ]);

  const column = makeEl("div", { cls: "ws-fields" }, [banners, group("基本資料", SHARED, actionBar)]);
  if (rowText(row, "passport_number") !== "" || rowText(row, "passport_expiry_date") !== "") {
    column.appendChild(group("護照", rowText(row, "mrz_raw") !== "" ? PP.concat(MRZ_FIELDS) : PP));
  }
  if (rowText(row, "taibaozheng_number") !== "" || rowText(row, "taibaozheng_valid_until") !== "") {
    column.appendChild(group("臺胞證", TB));
  }
  return column;
}

function _fieldEl(row, field, edits, edited, attention, mrz, inDoubt) {
  const shown = edited ? edits[field.key] : displayVal(field, row);
  const locked = fieldIsLocked(field, mrz, shown.trim() !== "", inDoubt);
  const cls = ["field-input"];
  if (field.mono) cls.push("mono");
  if (locked) cls.push("locked");
  if (edited) cls.push("edited");
  if (attention) cls.push("attention");
  // The MRZ line is shown whole: a text area as wide as its 44 characters and the "|", so the
  // zone's two lines wrap one under the other.
  const mrzLine = field.key === "mrz_raw";
  if (mrzLine) cls.push("mrz-input");
  const input = makeEl(mrzLine ? "textarea" : "input", {
    cls: cls.join(" "),
    type: mrzLine ? null : "text",
    rows: mrzLine ? "2" : null,
    spellcheck: "false",
    autocomplete: "off",
    "data-row-id": row.row_id,
    "data-key": field.key,
    readonly: locked,
    tabindex: locked ? "-1" : null,
    "aria-readonly": locked ? "true" : null,
  });
  input.value = shown;
  input._shown = shown;
  if (!locked) {
    const record = () => recordEdit(input);
    input.addEventListener("change", record);
    input.addEventListener("blur", record); // also after a rebuild handed the focus back
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") record();
    });
  }
  return makeEl("div", { cls: "field" + (field.full ? " full" : ""), "data-key": field.key }, [
    makeEl("label", { cls: "field-lbl" }, [makeEl("span", { text: field.label }), locked ? makeEl("span", { cls: "field-lock" }, [icon("lock", 11)]) : null]),
    input,
  ]);
}

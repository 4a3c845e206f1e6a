// Export preview and export files: the preview overlay of the open project's rows, the CSV text
// built here in the page, and the Excel cells handed to the core, which builds the workbook.
//
// Plain script sharing the page's global scope. At call time it uses the page shell's `$`,
// `makeEl`, `icon`, `toast`, `invoke`, the page state `results`, `projects`, `currentProject`
// and the workspace's `rowNeedsReview`; the cells are the workspace's `displayVal`. The pure
// builders below touch neither the document nor the bridge; loaded outside the page as a module
// they are exported for tests.
"use strict";

// The nine exported fields, in column order, with their labels and monospaced flag.
const EXPORT_FIELDS = [
  { key: "chinese_name", label: "中文姓名", mono: false },
  { key: "english_name", label: "英文姓名", mono: true },
  { key: "sex", label: "性別", mono: false },
  { key: "date_of_birth", label: "出生日期", mono: true },
  { key: "id_number", label: "身分證字號", mono: true },
  { key: "passport_number", label: "護照號碼", mono: true },
  { key: "passport_expiry_date", label: "有效日期", mono: true },
  { key: "taibaozheng_number", label: "臺胞證號碼", mono: true },
  { key: "taibaozheng_valid_until", label: "有效日期", mono: true },
];

// A field's cell: its value as the workspace shows it (dates as YYYY/MM/DD where they read as
// real calendar dates, sex as M or F), by the workspace's one rule (`displayVal` of
// fieldlock.js, a global of the page loaded before this script; required outside the page).
const exportCellValue =
  typeof module !== "undefined" && module.exports ? require("./fieldlock.js").displayVal : displayVal;

// The MRZ column: PASS, 已人工修正, FAIL or nothing.
function exportMrzMark(row) {
  const s = row ? row.mrz_validated : undefined;
  if (s === "true") return "PASS";
  if (s === "manual") return "已人工修正";
  if (s === "false") return "FAIL";
  return "";
}

// "#", the nine labels, "MRZ".
function exportHeaders() {
  return ["#"].concat(EXPORT_FIELDS.map((f) => f.label), ["MRZ"]);
}

function exportPad2(n) {
  return String(n).padStart(2, "0");
}

// Local date and time as YYYY-MM-DD HH:MM (24-hour clock).
function formatExportTime(date) {
  return (
    date.getFullYear() + "-" + exportPad2(date.getMonth() + 1) + "-" + exportPad2(date.getDate()) + " " +
    exportPad2(date.getHours()) + ":" + exportPad2(date.getMinutes())
  );
}

// "專案：<name>　匯出時間：<time>　共 <n> 筆" (ideographic spaces, full-width colons).
function buildExportTitle(project, rowCount, now) {
  const name = project && project.name ? project.name : "未命名專案";
  const n = rowCount === undefined ? (typeof results !== "undefined" ? results.length : 0) : rowCount;
  return "專案：" + name + "\u3000匯出時間：" + formatExportTime(now || new Date()) + "\u3000共 " + n + " 筆";
}

// The file's base name, one rule for the preview and the save dialog: the project's name, else
// its id, else "export".
function exportBaseName(project, projectId) {
  if (project && project.name) return project.name;
  if (projectId) return String(projectId);
  return "export";
}

// An absent value becomes empty; a leading "=", "+", "-" or "@" gets an apostrophe in front, so
// that a spreadsheet program does not run the cell as a formula.
function neutralizeCsvValue(value) {
  const s = value == null ? "" : String(value);
  return /^[=+\-@]/.test(s) ? "'" + s : s;
}

function quoteCsvValue(value) {
  return '"' + neutralizeCsvValue(value).replace(/"/g, '""') + '"';
}

// The whole CSV text: BOM, the quoted title, an empty line, the header line and one line per
// row, joined by a single line feed, nothing after the last line.
function buildExportCsv(rows, title) {
  const lines = [quoteCsvValue(title), "", exportHeaders().map(quoteCsvValue).join(",")];
  rows.forEach((row, i) => {
    const cells = [String(i + 1)];
    for (const f of EXPORT_FIELDS) {
      let v = exportCellValue(f.key, row);
      // Keeps passport and permit numbers as text (and their leading zeros) in spreadsheets.
      if ((f.key === "passport_number" || f.key === "taibaozheng_number") && v !== "" && !v.startsWith("'")) {
        v = "'" + v;
      }
      cells.push(quoteCsvValue(v));
    }
    cells.push(quoteCsvValue(exportMrzMark(row)));
    lines.push(cells.join(","));
  });
  return "\uFEFF" + lines.join("\n");
}

// The Excel rows: eleven plain texts per row, without apostrophes or neutralising.
function buildExportXlsxRows(rows) {
  return rows.map((row, i) =>
    [String(i + 1)].concat(EXPORT_FIELDS.map((f) => exportCellValue(f.key, row)), [exportMrzMark(row)]),
  );
}

// The file name part of a chosen path.
function exportFileNamePart(path) {
  const s = String(path);
  return s.slice(Math.max(s.lastIndexOf("\\"), s.lastIndexOf("/")) + 1);
}

// ---- the page --------------------------------------------------------------------------------

function exportOpenProject() {
  if (typeof projects === "undefined" || typeof currentProject === "undefined") return null;
  return projects.find((p) => p.id === currentProject) || null;
}

function exportSaveDialog(defaultPath, filterName, extension) {
  return window.__KARDELO__.dialog.save({ defaultPath, filters: [{ name: filterName, extensions: [extension] }] });
}

async function exportCSV() {
  const project = exportOpenProject();
  const path = await exportSaveDialog(exportBaseName(project, currentProject) + ".csv", "CSV", "csv");
  if (!path) return;
  const rows = results.slice();
  const content = buildExportCsv(rows, buildExportTitle(project, rows.length));
  try {
    await invoke("export_csv", { savePath: path, content });
    toast("CSV 已匯出至 " + exportFileNamePart(path), "success");
  } catch (e) {
    toast("匯出失敗：" + coreErrorText(e), "error");
  }
}

async function exportXLSX() {
  const project = exportOpenProject();
  const path = await exportSaveDialog(exportBaseName(project, currentProject) + ".xlsx", "Excel", "xlsx");
  if (!path) return;
  const rows = results.slice();
  try {
    await invoke("export_xlsx", {
      savePath: path,
      title: buildExportTitle(project, rows.length),
      headers: exportHeaders(),
      rows: buildExportXlsxRows(rows),
    });
    toast("Excel 已匯出至 " + exportFileNamePart(path), "success");
  } catch (e) {
    toast("匯出失敗：" + coreErrorText(e), "error");
  }
}

function closeExportModal() {
  const overlay = $("exportModal");
  if (!overlay) return;
  overlay.classList.remove("active");
  releaseFocus(overlay);
}

// The preview overlay; opens only while rows are loaded.
function openExportModal() {
  if (typeof results === "undefined" || results.length === 0) return;
  const overlay = $("exportModal");
  if (!overlay) return;
  const rows = results.slice();
  const base = exportBaseName(exportOpenProject(), currentProject);
  const formats = [
    { id: "csv", label: "CSV", run: exportCSV },
    { id: "xlsx", label: "Excel", run: exportXLSX },
  ];
  let chosen = formats[0];

  const fileName = makeEl("span", { cls: "export-filename mono", text: base + "." + chosen.id });
  const mainLabel = makeEl("span", { text: "下載 " + chosen.label });
  const pills = formats.map((f) =>
    makeEl("button", {
      cls: "pill" + (f === chosen ? " active" : ""),
      type: "button",
      "data-format": f.id,
      text: f.label,
      onclick: () => {
        chosen = f;
        pills.forEach((p) => p.classList.toggle("active", p.dataset.format === f.id));
        fileName.textContent = base + "." + f.id;
        mainLabel.textContent = "下載 " + f.label;
      },
    }),
  );

  // Looks come from the stylesheet: the narrow right-aligned "#", field columns at least
  // 110 px wide, the MRZ mark as a pill (accent for PASS and 已人工修正, warn for FAIL).
  const head = makeEl("tr", {}, [makeEl("th", { cls: "export-num", text: "#" })].concat(
    EXPORT_FIELDS.map((f) => makeEl("th", { cls: "export-field", text: f.label })),
    [makeEl("th", { cls: "export-mrz-col", text: "MRZ" })],
  ));
  const body = rows.map((row, i) => {
    const cells = [makeEl("td", { cls: "export-num mono", text: String(i + 1) })];
    for (const f of EXPORT_FIELDS) {
      const v = exportCellValue(f.key, row);
      cells.push(v === ""
        ? makeEl("td", { cls: "export-field export-empty", text: "—" })
        : makeEl("td", { cls: "export-field" + (f.mono ? " mono" : ""), "data-key": f.key, text: v }));
    }
    const mark = exportMrzMark(row);
    const tone = mark === "FAIL" ? "warn" : mark ? "accent" : "none";
    cells.push(makeEl("td", { cls: "export-mrz-col" }, [makeEl("span", { cls: "export-mrz export-mrz-" + tone, text: mark || "—" })]));
    return makeEl("tr", {}, cells);
  });

  const reviewCount = rows.filter((r) => rowNeedsReview(r)).length;
  const box = makeEl("div", {
    cls: "export-box",
    role: "dialog",
    "aria-modal": "true",
    "aria-labelledby": "exportModalTitle",
    onclick: (e) => e.stopPropagation(),
  }, [
    makeEl("div", { cls: "modal-header" }, [
      makeEl("div", { cls: "modal-heading" }, [
        makeEl("div", { id: "exportModalTitle", cls: "modal-title", text: "匯出預覽" }),
        makeEl("div", {
          cls: "modal-subtitle",
          text: "將匯出 " + rows.length + " 筆 · 共 " + 10 + " 個欄位 · 確認後點下方按鈕儲存。",
        }),
      ]),
      makeEl("button", { cls: "icon-btn modal-close", type: "button", title: "關閉", "aria-label": "關閉", onclick: closeExportModal }, [icon("x")]),
    ]),
    makeEl("div", { cls: "export-options" }, [
      makeEl("span", { cls: "export-label", text: "格式" }),
      makeEl("div", { cls: "pills" }, pills),
      fileName,
    ]),
    // The table scrolls; it is in the tab order so that the arrow keys scroll it.
    makeEl("div", { cls: "export-table-wrap", tabindex: "0", role: "region", "aria-labelledby": "exportModalTitle" }, [
      makeEl("table", { cls: "export-table" }, [makeEl("thead", {}, [head]), makeEl("tbody", {}, body)]),
    ]),
    makeEl("div", { cls: "modal-footer export-foot" }, [
      reviewCount > 0 ? makeEl("span", { cls: "export-review", text: reviewCount + " 筆需人工確認" }) : "",
      makeEl("button", {
        cls: "btn btn-primary export-go",
        type: "button",
        onclick: () => {
          closeExportModal();
          chosen.run(); // not awaited: the preview closes at once
        },
      }, [icon("download"), mainLabel]),
    ]),
  ]);

  overlay.replaceChildren(box);
  overlay.onclick = (e) => {
    if (e.target === overlay) closeExportModal();
  };
  overlay.classList.add("active");
  holdFocus(overlay); // the box takes the focus: Tab goes on to its close button, the pills, the download button
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    EXPORT_FIELDS, exportCellValue, exportMrzMark, exportHeaders,
    formatExportTime, buildExportTitle, exportBaseName, neutralizeCsvValue, quoteCsvValue, buildExportCsv,
    buildExportXlsxRows, exportFileNamePart,
  };
}

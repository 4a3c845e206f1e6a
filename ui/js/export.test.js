// The export page's pure builders: title line, CSV text, Excel rows, display values, names.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const ex = require("./export.js");

const NOW = new Date(2025, 2, 7, 9, 5); // local 2025-03-07 09:05

test("title line uses ideographic spaces and full-width colons", () => {
  const cases = [
    [{ name: "台北團" }, 3, "專案\uFF1A台北團\u3000匯出時間\uFF1A2025-03-07 09:05\u3000共 3 筆"],
    [{ name: "" }, 0, "專案：未命名專案　匯出時間：2025-03-07 09:05　共 0 筆"],
    [null, 1, "專案：未命名專案　匯出時間：2025-03-07 09:05　共 1 筆"],
  ];
  for (const [project, n, want] of cases) {
    assert.equal(ex.buildExportTitle(project, n, NOW), want, JSON.stringify(project));
  }
  assert.equal(ex.formatExportTime(new Date(2024, 11, 31, 23, 59)), "2024-12-31 23:59");
});

test("CSV text: BOM, empty second line, quoting, guards, apostrophes, no final line feed", () => {
  const rows = [
    {
      chinese_name: "=1+1", english_name: 'WANG "MING"', sex: "female ", date_of_birth: "5 mar 1990",
      id_number: "@A1", passport_number: "03141863", passport_expiry_date: "1990-3-5",
      taibaozheng_number: "", taibaozheng_valid_until: "19900231", mrz_validated: "manual",
    },
    { passport_number: "-123", taibaozheng_number: "'0912", mrz_validated: "true", sex: "x" },
    { mrz_validated: "false" },
    { mrz_validated: "TRUE" },
  ];
  const csv = ex.buildExportCsv(rows, "專案：T　匯出時間：2025-03-07 09:05　共 4 筆");
  const want =
    "\uFEFF" +
    '"專案：T　匯出時間：2025-03-07 09:05　共 4 筆"\n' +
    "\n" +
    '"#","中文姓名","英文姓名","性別","出生日期","身分證字號","護照號碼","有效日期","臺胞證號碼","有效日期","MRZ"\n' +
    '1,"\'=1+1","WANG ""MING""","F","1990/03/05","\'@A1","\'03141863","1990/03/05","","19900231","已人工修正"\n' +
    '2,"","","X","","","\'-123","","\'0912","","PASS"\n' +
    '3,"","","","","","","","","","FAIL"\n' +
    '4,"","","","","","","","","",""';
  assert.equal(csv, want);
  assert.ok(!csv.endsWith("\n"));
  assert.ok(!csv.includes("\r"));
});

test("CSV of a guard character inside a value is left alone", () => {
  assert.equal(ex.quoteCsvValue("a=b"), '"a=b"');
  assert.equal(ex.quoteCsvValue(undefined), '""');
  assert.equal(ex.quoteCsvValue("+886"), '"\'+886"');
});

test("Excel rows are plain display texts without apostrophes or guards", () => {
  const rows = ex.buildExportXlsxRows([
    { chinese_name: "=1+1", passport_number: "03141863", date_of_birth: "19900305", mrz_validated: "manual" },
  ]);
  assert.deepEqual(rows, [["1", "=1+1", "", "", "1990/03/05", "", "03141863", "", "", "", "已人工修正"]]);
  assert.deepEqual(ex.exportHeaders(), [
    "#", "中文姓名", "英文姓名", "性別", "出生日期", "身分證字號", "護照號碼", "有效日期", "臺胞證號碼", "有效日期", "MRZ",
  ]);
});

test("the export's cells are the workspace's display values", () => {
  const fl = require("./fieldlock.js");
  assert.equal(ex.exportCellValue, fl.displayVal, "one rule for the workspace and the export");
});

test("MRZ marks and file names", () => {
  assert.equal(ex.exportMrzMark({ mrz_validated: "true" }), "PASS");
  assert.equal(ex.exportMrzMark({ mrz_validated: "manual" }), "已人工修正");
  assert.equal(ex.exportMrzMark({ mrz_validated: "false" }), "FAIL");
  assert.equal(ex.exportMrzMark({}), "");
  assert.equal(ex.exportBaseName({ name: "台北團" }, "id1"), "台北團");
  assert.equal(ex.exportBaseName(null, "20250307_090500_abcdef"), "20250307_090500_abcdef");
  assert.equal(ex.exportBaseName(null, null), "export");
  assert.equal(ex.exportFileNamePart("/home/a/台北.csv"), "台北.csv");
  assert.equal(ex.exportFileNamePart("C:\\x\\y.xlsx"), "y.xlsx");
  assert.equal(ex.exportFileNamePart("plain.csv"), "plain.csv");
});

// The preview overlay against minimal stand-ins of the page shell's helpers (the shell's own
// `makeEl` and `$` replace them in the page).
test("preview overlay: subtitle, review count, format pills and file name", () => {
  const vm = require("node:vm");
  const fs = require("node:fs");
  const path = require("node:path");
  function El(tag, attrs) {
    const classes = new Set();
    this.tag = tag;
    this.children = [];
    this.dataset = {};
    this.classList = {
      add: (c) => classes.add(c), remove: (c) => classes.delete(c),
      toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)), contains: (c) => classes.has(c),
    };
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "text") this.textContent = v;
      else if (k === "cls") String(v).split(/\s+/).forEach((c) => c && classes.add(c));
      else if (k.startsWith("data-")) this.dataset[k.slice(5)] = v;
      else this[k] = v;
    }
  }
  El.prototype.replaceChildren = function (...c) { this.children = c; };
  const overlay = new El("div");
  const calls = [];
  const ctx = vm.createContext({
    window: { __KARDELO__: { dialog: { save: async () => null } } },
    $: (id) => (id === "exportModal" ? overlay : null),
    makeEl: (tag, attrs, children) => {
      const e = new El(tag, attrs);
      e.children = (children || []).filter((c) => c !== "" && c != null);
      return e;
    },
    icon: () => "",
    holdFocus: (el) => calls.push(["holdFocus", el === overlay]),
    releaseFocus: (el) => calls.push(["releaseFocus", el === overlay]),
    toast: (m, k) => calls.push(["toast", m, k]),
    invoke: async (n, a) => calls.push([n, a]),
    results: [],
    projects: [{ id: "p1", name: "台北團" }],
    currentProject: "p1",
  });
  // The page loads the workspace's row view (display values, review rule) before the export.
  vm.runInContext(fs.readFileSync(path.join(__dirname, "fieldlock.js"), "utf8"), ctx);
  vm.runInContext(fs.readFileSync(path.join(__dirname, "export.js"), "utf8"), ctx);
  const find = (el, pred) => {
    if (pred(el)) return el;
    for (const c of el.children || []) {
      if (typeof c === "object") { const f = find(c, pred); if (f) return f; }
    }
    return null;
  };

  vm.runInContext("openExportModal()", ctx);
  assert.equal(overlay.classList.contains("active"), false, "no rows: the preview does not open");

  vm.runInContext(
    "results = [{chinese_name: '王', mrz_validated: 'false'}, {mrz_validated: 'true', name_review: '1'}, {}];" +
      "openExportModal()", ctx);
  assert.equal(overlay.classList.contains("active"), true);
  const box = overlay.children[0];
  assert.equal(find(box, (e) => e.textContent === "匯出預覽") !== null, true);
  assert.ok(find(box, (e) => e.textContent === "將匯出 3 筆 · 共 10 個欄位 · 確認後點下方按鈕儲存。"));
  assert.ok(find(box, (e) => e.textContent === "2 筆需人工確認"));
  const fileName = find(box, (e) => e.classList.contains("export-filename"));
  assert.equal(fileName.textContent, "台北團.csv");
  const excel = find(box, (e) => e.dataset.format === "xlsx");
  excel.onclick();
  assert.equal(fileName.textContent, "台北團.xlsx");
  assert.ok(find(box, (e) => e.textContent === "下載 Excel"));
  const rows = find(box, (e) => e.tag === "tbody").children;
  assert.equal(rows.length, 3);
  assert.equal(rows[0].children[10].children[0].textContent, "FAIL");
  assert.equal(rows[1].children[10].children[0].textContent, "PASS");
  assert.equal(rows[2].children[10].children[0].textContent, "—");
  assert.equal(rows[2].children[1].textContent, "—");
  // The preview holds the keyboard while it is open.
  vm.runInContext("closeExportModal()", ctx);
  assert.equal(overlay.classList.contains("active"), false);
  assert.deepEqual(calls.filter((c) => c[0].endsWith("Focus")), [["holdFocus", true], ["releaseFocus", true]]);
});

// The export rules in one table with the core's LAN exports (test_support/data/export_cases.json,
// also read by app/tests/export_values_test.cpp): headers, shown values (the page's one date and
// sex rule, as the export's cells and the workspace's fields show them), MRZ marks, CSV cells and
// a whole CSV text. The page's field labels are the same nine.
test("the shared table of export cases holds for the desktop export", () => {
  const fs = require("node:fs");
  const path = require("node:path");
  const fl = require("./fieldlock.js");
  const file = path.join(__dirname, "..", "..", "test_support", "data", "export_cases.json");
  const cases = JSON.parse(fs.readFileSync(file, "utf8"));
  assert.deepEqual(ex.exportHeaders(), cases.headers);
  const labels = ex.EXPORT_FIELDS.map((f) => fl.ALL_FIELDS.find((g) => g.key === f.key).label);
  assert.deepEqual(["#", ...labels, "MRZ"], cases.headers);
  for (const c of cases.values) {
    const want = c.shown !== undefined ? c.shown : c.desktop;
    const row = { [c.key]: c.stored };
    assert.equal(fl.displayVal(c.key, row), want, c.key + "=" + JSON.stringify(c.stored));
    const exported = ex.EXPORT_FIELDS.findIndex((f) => f.key === c.key);
    if (exported >= 0) assert.equal(ex.buildExportXlsxRows([row])[0][1 + exported], want, "export " + c.key);
  }
  for (const c of cases.mrz_marks) assert.equal(ex.exportMrzMark({ mrz_validated: c.stored }), c.mark, c.stored);
  for (const c of cases.csv_cells) assert.equal(ex.quoteCsvValue(c.value), c.quoted, c.value);
  assert.equal(ex.buildExportCsv(cases.csv.rows, cases.csv.title), cases.csv.text);
});

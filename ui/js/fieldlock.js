// The page's view of a result row: the field schema, the display of dates and sex (the one date
// rule of the page: the workspace and the export show the same), the one rule that decides
// whether a row needs a human check, which fields a field review names, and which fields are
// locked by the row's MRZ state. Pure decisions: nothing here touches the document or the
// command bridge. In the page it is a plain script sharing the global scope; loaded outside the
// page as a module it exports its functions and constants (the node tests use that).
"use strict";

// ---- field schema ---------------------------------------------------------------------------
// `mono`: shown in the monospaced font. `locked`: never editable. `full`: spans both columns.
const SHARED = [
  { key: "chinese_name", label: "中文姓名", group: "基本資料", mono: false },
  { key: "english_name", label: "英文姓名", group: "基本資料", mono: true },
  { key: "sex", label: "性別", group: "基本資料", mono: false },
  { key: "date_of_birth", label: "出生日期", group: "基本資料", mono: true },
  { key: "id_number", label: "身分證字號", group: "基本資料", mono: true },
];
const PP = [
  { key: "passport_number", label: "護照號碼", group: "護照", mono: true },
  { key: "passport_expiry_date", label: "有效日期", group: "護照", mono: true },
];
const TB = [
  { key: "taibaozheng_number", label: "臺胞證號碼", group: "臺胞證", mono: true },
  { key: "taibaozheng_valid_until", label: "有效日期", group: "臺胞證", mono: true },
];
const ALL_FIELDS = SHARED.concat(PP, TB);
// The MRZ line: computed from the photo, never edited by hand.
const MRZ_FIELDS = [{ key: "mrz_raw", label: "MRZ", group: "護照", mono: true, locked: true, full: true }];

// Fields the MRZ check digits vouch for when every check passed ("true").
const MRZ_VERIFIED_FIELDS = ["passport_number", "passport_expiry_date", "date_of_birth", "id_number"];
// Fields confirmed independently of the MRZ dates ("manual"): locked only when they hold a value.
const MRZ_MANUAL_LOCK_FIELDS = ["passport_number", "id_number"];

// Project colours by position in the project list, modulo 8.
const PROJECT_DOTS = ["#0f766e", "#b45309", "#3b6cd0", "#7a5af0", "#0891b2", "#65a30d", "#d97706", "#be185d"];

// ---- locking and review ---------------------------------------------------------------------

// Whether `field` is read-only for a row whose `mrz_validated` is `mrzState`; `hasValue` tells
// whether the value shown is non-blank, `inDoubt` whether the row's field review names the field
// (the operator must be able to correct what the review asks for, even when the zone's check
// digits cover it). First match wins.
function fieldIsLocked(field, mrzState, hasValue, inDoubt) {
  if (!field) return false;
  if (field.locked || field.computed) return true;
  if (!field.key) return false;
  if (inDoubt) return false;
  if (mrzState === "true") return MRZ_VERIFIED_FIELDS.includes(field.key);
  if (mrzState === "manual") return MRZ_MANUAL_LOCK_FIELDS.includes(field.key) && Boolean(hasValue);
  return false;
}

// Text of `key` in `row`; a missing key reads as empty.
function rowText(row, key) {
  const v = row ? row[key] : undefined;
  return v === undefined || v === null ? "" : String(v);
}

// The single rule behind the review count, the tile status and the export's count. A completed
// automatic correction (`field_corrected`) does not count.
function rowNeedsReview(row) {
  return (
    rowText(row, "mrz_validated") === "false" ||
    rowText(row, "name_review") === "1" ||
    rowText(row, "field_review") === "1" ||
    rowText(row, "doc_type_review") === "1"
  );
}

// Status of a row's tile: "edited", "review", "done" or "queue" (first match).
function rowStatus(row, edited) {
  if (edited) return "edited";
  if (rowNeedsReview(row)) return "review";
  const mrz = rowText(row, "mrz_validated");
  if (mrz === "true" || mrz === "manual") return "done";
  return "queue";
}

// ---- dates and sex --------------------------------------------------------------------------
const DATE_MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

// Reads "5 MAR 1990", "19900305" or "1990-3-5" (separators "/", "-" or "." in any mix).
// Answers {yearText, month, day} (numbers unchecked) or null for any other text.
function parseDate(value) {
  const t = (value === undefined || value === null ? "" : String(value)).trim();
  let m = /^(\d{1,2})\s+([A-Za-z]{3})\s+(\d{4})$/.exec(t);
  if (m) {
    const idx = DATE_MONTHS.indexOf(m[2].toUpperCase());
    return { yearText: m[3], month: idx < 0 ? 1 : idx + 1, day: Number(m[1]) }; // unknown month: January
  }
  m = /^(\d{4})(\d{2})(\d{2})$/.exec(t);
  if (m) return { yearText: m[1], month: Number(m[2]), day: Number(m[3]) };
  m = /^(\d{4})[/.-](\d{1,2})[/.-](\d{1,2})$/.exec(t);
  if (m) return { yearText: m[1], month: Number(m[2]), day: Number(m[3]) };
  return null;
}

function _daysInMonth(year, month) {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

// A real calendar date as "YYYY/MM/DD"; anything else exactly as stored.
function fmtDate(value) {
  const raw = value === undefined || value === null ? "" : String(value);
  const p = parseDate(raw);
  if (!p || p.month < 1 || p.month > 12 || p.day < 1 || p.day > _daysInMonth(Number(p.yearText), p.month)) return raw;
  return p.yearText + "/" + String(p.month).padStart(2, "0") + "/" + String(p.day).padStart(2, "0");
}

// "M" or "F" for the usual spellings; any other value upper-cased; empty stays empty.
function fmtSex(value) {
  const t = (value === undefined || value === null ? "" : String(value)).trim().toUpperCase();
  if (t === "男" || t === "MALE" || t === "M") return "M";
  if (t === "女" || t === "FEMALE" || t === "F") return "F";
  return t;
}

function _isDateKey(key) {
  return /date|expiry|issue|valid/.test(key);
}

// The value of `field` (a schema entry or a key) as the workspace shows it.
function displayVal(field, row) {
  const key = typeof field === "string" ? field : field && field.key;
  if (!key) return "";
  const v = rowText(row, key);
  if (key === "sex") return fmtSex(v);
  if (_isDateKey(key)) return fmtDate(v);
  return v;
}

// ---- photos of a row ------------------------------------------------------------------------

function _sourceFiles(row) {
  return rowText(row, "source_files")
    .split("|")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

// The files of the two photo slots, "P" (passport) and "T" (travel permit); null for none.
// Rows of older versions name neither source: their photos are taken from `source_files`.
function slotFiles(row) {
  const pp = rowText(row, "passport_source").trim();
  const tb = rowText(row, "taibaozheng_source").trim();
  const files = _sourceFiles(row);
  return {
    P: pp !== "" ? pp : tb !== "" ? null : files[0] || null,
    T: tb !== "" ? tb : pp !== "" ? null : files[1] || null,
  };
}

// Photos a row was recognised from (for the header counts).
function rowPhotoCount(row) {
  const pp = rowText(row, "passport_source").trim() !== "" ? 1 : 0;
  const tb = rowText(row, "taibaozheng_source").trim() !== "" ? 1 : 0;
  if (pp + tb > 0) return pp + tb;
  return _sourceFiles(row).length;
}

// ---- which fields a field check means -------------------------------------------------------
// The core names the shown fields that fail its field checks (`field_review_fields`, keys joined
// with "|") while a row carries `field_review`; saving the row checks them again.

// Keys of the fields (`ALL_FIELDS`) a row's field review is about, in schema order.
function fieldsInDoubt(row) {
  if (rowText(row, "field_review") !== "1") return [];
  const named = rowText(row, "field_review_fields").split("|");
  return ALL_FIELDS.map((f) => f.key).filter((k) => named.includes(k));
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    SHARED, PP, TB, ALL_FIELDS, MRZ_FIELDS, MRZ_VERIFIED_FIELDS, MRZ_MANUAL_LOCK_FIELDS, PROJECT_DOTS,
    fieldIsLocked, rowText, rowNeedsReview, rowStatus, parseDate, fmtDate, fmtSex, displayVal, slotFiles,
    rowPhotoCount, fieldsInDoubt,
  };
}

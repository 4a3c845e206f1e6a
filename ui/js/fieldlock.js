// The page's view of a result row: the field schema, the display of dates and sex, the one rule
// that decides whether a row needs a human check, and which fields are locked by the row's MRZ
// state. Pure decisions: nothing here touches the document or the command bridge. In the page
// it is a plain script sharing the global scope; loaded outside the page as a module it exports
// its functions and constants (the node tests use that).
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
// whether the value shown is non-blank. First match wins.
function fieldIsLocked(field, mrzState, hasValue) {
  if (!field) return false;
  if (field.locked || field.computed) return true;
  if (!field.key) return false;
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
// The core flags a row (`field_review`) without saying which field tripped the check. These are
// the same tests the recognition applies, read from the page's side, so that the banner can
// name the shown fields the operator should look at. A row of neither kind is read as a passport.
const PASSPORT_REQUIRED = ["english_name", "date_of_birth", "id_number", "passport_number", "passport_expiry_date"];
const PERMIT_REQUIRED = ["chinese_name", "english_name", "date_of_birth", "taibaozheng_number", "taibaozheng_valid_until"];
const TAIWAN_ID_LETTER_CODES = [10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21, 22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33];
const ACCEPTED_SEX = ["", "男", "女", "F", "M", "X"];

function _isPermitRow(row) {
  const has = (key) => rowText(row, key).trim() !== "";
  const passport = has("passport_number") || has("passport_expiry_date") || has("passport_source") || has("mrz_raw");
  const permit = has("taibaozheng_number") || has("taibaozheng_valid_until") || has("taibaozheng_source");
  return permit && !passport;
}

// "YYYYMMDD" of a readable real date, or null.
function _dateDigits(value) {
  const p = parseDate(value);
  if (!p || p.month < 1 || p.month > 12 || p.day < 1 || p.day > _daysInMonth(Number(p.yearText), p.month)) return null;
  return p.yearText + String(p.month).padStart(2, "0") + String(p.day).padStart(2, "0");
}

function _compact(value) {
  return String(value).trim().toUpperCase().replace(/[\s/.\-]/g, "");
}

function _taiwanIdChecksumOk(id) {
  const code = TAIWAN_ID_LETTER_CODES[id.charCodeAt(0) - 65];
  let sum = Math.floor(code / 10) + 9 * (code % 10);
  const weights = [8, 7, 6, 5, 4, 3, 2, 1, 1];
  for (let i = 0; i < 9; i++) sum += weights[i] * (id.charCodeAt(i + 1) - 48);
  return sum % 10 === 0;
}

// Keys of the shown fields (`ALL_FIELDS`) that fail one of the field checks, in schema order.
// `today` is the local date as "YYYYMMDD".
function fieldReviewKeys(row, today) {
  const bad = new Set();
  const permit = _isPermitRow(row);
  const text = (key) => rowText(row, key).trim();
  for (const key of permit ? PERMIT_REQUIRED : PASSPORT_REQUIRED) if (text(key) === "") bad.add(key);
  const end = permit ? "taibaozheng_valid_until" : "passport_expiry_date";
  for (const key of ["date_of_birth", end]) {
    if (text(key) !== "" && !/^\d{6}$/.test(text(key)) && _dateDigits(text(key)) === null) bad.add(key);
  }
  const birth = _dateDigits(text("date_of_birth"));
  const until = _dateDigits(text(end));
  if (birth && today && birth > today) bad.add("date_of_birth");
  if (birth && until && birth > until) {
    bad.add("date_of_birth");
    bad.add(end);
  }
  if (!ACCEPTED_SEX.includes(text("sex").toUpperCase())) bad.add("sex");
  if (permit) {
    if (!/^\d{8}$/.test(text("taibaozheng_number"))) bad.add("taibaozheng_number");
  } else {
    const pn = _compact(text("passport_number"));
    if (pn !== "" && pn === _compact(text("id_number"))) {
      bad.add("passport_number");
      bad.add("id_number");
    }
    const id = text("id_number").toUpperCase();
    if (/^[A-Z][12]\d{8}$/.test(id) && !_taiwanIdChecksumOk(id)) bad.add("id_number");
  }
  return ALL_FIELDS.map((f) => f.key).filter((k) => bad.has(k));
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    SHARED, PP, TB, ALL_FIELDS, MRZ_FIELDS, MRZ_VERIFIED_FIELDS, MRZ_MANUAL_LOCK_FIELDS, PROJECT_DOTS,
    fieldIsLocked, rowText, rowNeedsReview, rowStatus, parseDate, fmtDate, fmtSex, displayVal, slotFiles,
    rowPhotoCount, fieldReviewKeys,
  };
}

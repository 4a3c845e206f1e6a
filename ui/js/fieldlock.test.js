// The workspace's pure row view: field locking by MRZ state, review rule, dates, sex and the
// photo slots of a row.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fl = require("./fieldlock.js");

const field = (key) => fl.ALL_FIELDS.find((f) => f.key === key);
const MRZ = fl.MRZ_FIELDS[0];

test("schema: nine fields in order, the MRZ line locked and full width", () => {
  assert.deepEqual(
    fl.ALL_FIELDS.map((f) => f.key),
    ["chinese_name", "english_name", "sex", "date_of_birth", "id_number", "passport_number", "passport_expiry_date",
      "taibaozheng_number", "taibaozheng_valid_until"],
  );
  assert.deepEqual(fl.ALL_FIELDS.map((f) => f.label), ["中文姓名", "英文姓名", "性別", "出生日期", "身分證字號", "護照號碼", "有效日期", "臺胞證號碼", "有效日期"]);
  assert.deepEqual(fl.ALL_FIELDS.filter((f) => !f.mono).map((f) => f.key), ["chinese_name", "sex"]);
  assert.deepEqual([MRZ.key, MRZ.label, MRZ.group, MRZ.mono, MRZ.locked, MRZ.full], ["mrz_raw", "MRZ", "護照", true, true, true]);
});

test("lock table: which fields each MRZ state locks", () => {
  const keys = fl.ALL_FIELDS.map((f) => f.key);
  const lockedKeys = (state, hasValue) => keys.filter((k) => fl.fieldIsLocked(field(k), state, hasValue));
  const cases = [
    // mrzState, hasValue, locked keys
    ["true", true, ["date_of_birth", "id_number", "passport_number", "passport_expiry_date"]],
    ["true", false, ["date_of_birth", "id_number", "passport_number", "passport_expiry_date"]],
    ["manual", true, ["id_number", "passport_number"]],
    ["manual", false, []],
    ["false", true, []],
    ["", true, []],
    [undefined, true, []],
    ["TRUE", true, []],
  ];
  for (const [state, hasValue, want] of cases) {
    assert.deepEqual(lockedKeys(state, hasValue), want, `mrz_validated=${state} hasValue=${hasValue}`);
  }
  // The MRZ line is locked whatever the state; a field without a key never is.
  for (const state of ["true", "manual", "false", ""]) {
    assert.equal(fl.fieldIsLocked(MRZ, state, false), true, state);
    assert.equal(fl.fieldIsLocked({ label: "x" }, state, true), false, state);
    assert.equal(fl.fieldIsLocked({ key: "chinese_name", computed: true }, state, true), true, state);
  }
  assert.equal(fl.fieldIsLocked(field("chinese_name"), "true", true), false, "the Chinese name never locks");
});

test("review rule: MRZ failure or any review flag; a completed correction does not count", () => {
  const cases = [
    [{}, false],
    [{ mrz_validated: "true" }, false],
    [{ mrz_validated: "false" }, true],
    [{ mrz_validated: "manual" }, false],
    [{ name_review: "1" }, true],
    [{ field_review: "1" }, true],
    [{ doc_type_review: "1" }, true],
    [{ name_review: "0", field_review: "", doc_type_review: "" }, false],
    [{ field_corrected: "passport_id_swapped" }, false],
    [{ field_corrected: "doc_type_reclassified", mrz_validated: "true" }, false],
  ];
  for (const [row, want] of cases) assert.equal(fl.rowNeedsReview(row), want, JSON.stringify(row));
  assert.equal(fl.rowStatus({ mrz_validated: "false" }, true), "edited");
  assert.equal(fl.rowStatus({ mrz_validated: "false" }, false), "review");
  assert.equal(fl.rowStatus({ mrz_validated: "manual" }, false), "done");
  assert.equal(fl.rowStatus({ mrz_validated: "true" }, false), "done");
  assert.equal(fl.rowStatus({}, false), "queue");
});

test("date table: three forms shown as YYYY/MM/DD, anything else exactly as stored", () => {
  const cases = [
    ["5 mar 1990", "1990/03/05"],
    ["05 MAR 1990", "1990/03/05"],
    ["  5 Mar 1990 ", "1990/03/05"],
    ["19900305", "1990/03/05"],
    ["1990-3-5", "1990/03/05"],
    ["1990/03/05", "1990/03/05"],
    ["1990.3/05", "1990/03/05"],
    ["2000-02-29", "2000/02/29"],
    ["7 XYZ 2001", "2001/01/07"],
    ["19900231", "19900231"],
    ["1990/13/01", "1990/13/01"],
    ["1900-02-29", "1900-02-29"],
    ["1990/04/31", "1990/04/31"],
    ["1990/00/10", "1990/00/10"],
    ["1990/01/00", "1990/01/00"],
    ["900305", "900305"],
    ["1990-03-05T00:00", "1990-03-05T00:00"],
    ["", ""],
    ["unknown", "unknown"],
  ];
  for (const [input, want] of cases) assert.equal(fl.fmtDate(input), want, JSON.stringify(input));
  assert.equal(fl.fmtDate(undefined), "");
  assert.equal(fl.parseDate("31 feb 1990").month, 2, "parsing does not judge the date");
  assert.equal(fl.parseDate("1990 03 05"), null);
});

test("sex and displayed values", () => {
  const sex = [["female ", "F"], ["x", "X"], ["男", "M"], ["女", "F"], ["Male", "M"], ["m", "M"], ["", ""], [" u ", "U"]];
  for (const [input, want] of sex) assert.equal(fl.fmtSex(input), want, JSON.stringify(input));
  const row = {
    sex: "female",
    date_of_birth: "5 mar 1990",
    passport_expiry_date: "20300101",
    taibaozheng_valid_until: "2031-1-2",
    passport_issue_date: "2020.1.2",
    english_name: "19900305",
    chinese_name: "<b>林</b>",
  };
  assert.equal(fl.displayVal(field("sex"), row), "F");
  assert.equal(fl.displayVal(field("date_of_birth"), row), "1990/03/05");
  assert.equal(fl.displayVal(field("passport_expiry_date"), row), "2030/01/01");
  assert.equal(fl.displayVal(field("taibaozheng_valid_until"), row), "2031/01/02");
  assert.equal(fl.displayVal("passport_issue_date", row), "2020/01/02");
  assert.equal(fl.displayVal(field("english_name"), row), "19900305", "only date fields are read as dates");
  assert.equal(fl.displayVal(field("chinese_name"), row), "<b>林</b>");
  assert.equal(fl.displayVal(field("id_number"), row), "", "a missing key reads as empty");
});

test("photo slots and photo counts", () => {
  const cases = [
    [{ passport_source: " p.jpg ", taibaozheng_source: "t.jpg", source_files: "p.jpg|t.jpg" }, { P: "p.jpg", T: "t.jpg" }, 2],
    [{ passport_source: "p.jpg", source_files: "p.jpg|x.jpg" }, { P: "p.jpg", T: null }, 1],
    [{ taibaozheng_source: "t.jpg", source_files: "a.jpg|b.jpg" }, { P: null, T: "t.jpg" }, 1],
    [{ source_files: "a.jpg|b.jpg" }, { P: "a.jpg", T: "b.jpg" }, 2],
    [{ source_files: "a.jpg" }, { P: "a.jpg", T: null }, 1],
    [{ source_files: "|a.jpg||" }, { P: "a.jpg", T: null }, 1],
    [{}, { P: null, T: null }, 0],
  ];
  for (const [row, slots, count] of cases) {
    assert.deepEqual(fl.slotFiles(row), slots, JSON.stringify(row));
    assert.equal(fl.rowPhotoCount(row), count, JSON.stringify(row));
  }
});

test("fields a field review names: only while the flag stands, in schema order, known keys only", () => {
  const cases = [
    [{ field_review: "1", field_review_fields: "id_number" }, ["id_number"]],
    [{ field_review: "1", field_review_fields: "passport_expiry_date|date_of_birth|sex" }, ["sex", "date_of_birth", "passport_expiry_date"]],
    [{ field_review: "1", field_review_fields: "taibaozheng_number|mrz_raw|row_id|" }, ["taibaozheng_number"]],
    [{ field_review: "1" }, []],
    [{ field_review: "", field_review_fields: "id_number" }, []],
    [{ field_review_fields: "id_number" }, []],
    [{}, []],
  ];
  for (const [row, want] of cases) assert.deepEqual(fl.fieldsInDoubt(row), want, JSON.stringify(row));
});

test("a field the field review names yields its lock; the MRZ line never does", () => {
  for (const state of ["true", "manual", "false", ""]) {
    assert.equal(fl.fieldIsLocked(field("id_number"), state, true, true), false, state);
    assert.equal(fl.fieldIsLocked(field("passport_number"), state, true, false), state === "true" || state === "manual", state);
    assert.equal(fl.fieldIsLocked(MRZ, state, true, true), true, state);
  }
});

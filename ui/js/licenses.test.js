// The notices dialog and THIRD_PARTY_NOTICES at the root list the same components.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { THIRD_PARTY_COMPONENTS } = require("./licenses.js");

test("THIRD_PARTY_NOTICES holds exactly the dialog's categories and rows, in order", () => {
  const text = fs.readFileSync(path.join(__dirname, "..", "..", "THIRD_PARTY_NOTICES"), "utf8");
  const groups = [];
  for (const line of text.split("\n")) {
    const head = /^\[(.+)\]$/.exec(line);
    if (head) groups.push({ category: head[1], rows: [] });
    else if (groups.length && line.includes(" | ")) {
      const [name, license, authors] = line.split(" | ");
      groups[groups.length - 1].rows.push({ name, license, authors });
    }
  }
  assert.deepEqual(groups, THIRD_PARTY_COMPONENTS);
});

test("every row names a component, a licence and its authors", () => {
  const names = new Set();
  for (const g of THIRD_PARTY_COMPONENTS) {
    for (const r of g.rows) {
      assert.ok(r.name && r.license && r.authors, JSON.stringify(r));
      assert.ok(!names.has(r.name), "listed once: " + r.name);
      names.add(r.name);
    }
  }
  for (const needed of ["OpenCV", "ONNX Runtime", "libsodium", "libcurl", "ICU", "Brotli", "cpp-httplib", "nlohmann/json", "libqrencode", "libargon2", "libxlsxwriter", "libpng"]) {
    assert.ok(names.has(needed), needed);
  }
});

// The accuracy tier of the OCR model section: tier, dot and text for every combination.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const tier = require("./ocrtier.js");

const ENHANCED = "高準確度模式已開啟：難件會自動以 Qwen 複核，辨識更準確。";
const BASE_DOWNLOADED = "目前為基礎準確度。開啟「高準確度模式」可讓難件改由 Qwen 複核。";
const BASE_NOTHING = "目前為基礎準確度（內建 PP-OCRv4，開箱即用）。下載準確度升級包可大幅提升中文姓名與難辨欄位的辨識。";

test("constants", () => {
  assert.equal(tier.OCR_TIER_BASE, "base");
  assert.equal(tier.OCR_TIER_ENHANCED, "enhanced");
});

test("every combination of the three inputs", () => {
  for (const hasDownloadedQwen of [false, true]) {
    for (const escalationEnabled of [false, true]) {
      for (const qwenIsPrimary of [false, true]) {
        const opts = { hasDownloadedQwen, escalationEnabled, qwenIsPrimary };
        const enhanced = qwenIsPrimary || (hasDownloadedQwen && escalationEnabled);
        const view = tier.ocrTierView(opts);
        const ctx = JSON.stringify(opts);
        assert.equal(tier.ocrAccuracyTier(opts), enhanced ? "enhanced" : "base", ctx);
        assert.equal(view.tier, enhanced ? "enhanced" : "base", ctx);
        assert.equal(view.dotClass, enhanced ? "mode-dot-local" : "mode-dot-base", ctx);
        assert.equal(view.text, enhanced ? ENHANCED : hasDownloadedQwen ? BASE_DOWNLOADED : BASE_NOTHING, ctx);
      }
    }
  }
});

test("missing, empty and odd options give the base tier and never throw", () => {
  for (const opts of [undefined, null, {}, { escalationEnabled: true }, { hasDownloadedQwen: "yes", escalationEnabled: 1 }]) {
    const ctx = JSON.stringify(opts);
    assert.equal(tier.ocrAccuracyTier(opts), "base", ctx);
    assert.equal(tier.ocrTierView(opts).dotClass, "mode-dot-base", ctx);
  }
  assert.equal(tier.ocrTierView().text, BASE_NOTHING);
  assert.equal(tier.ocrTierView({ hasDownloadedQwen: true }).text, BASE_DOWNLOADED);
});

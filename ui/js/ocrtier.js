// The accuracy tier of recognition told on the OCR model section: a pure decision from three
// facts (an upgrade model is downloaded, high-accuracy mode is on, an older configuration made
// the upgrade model the primary engine). It touches neither the document nor the bridge.
"use strict";

const OCR_TIER_BASE = "base";
const OCR_TIER_ENHANCED = "enhanced";

const OCR_TIER_TEXT = {
  enhanced: "高準確度模式已開啟：難件會自動以 Qwen 複核，辨識更準確。",
  baseDownloaded: "目前為基礎準確度。開啟「高準確度模式」可讓難件改由 Qwen 複核。",
  baseNothing: "目前為基礎準確度（內建 PP-OCRv4，開箱即用）。下載準確度升級包可大幅提升中文姓名與難辨欄位的辨識。",
};

// "enhanced" when the upgrade model is the primary engine, or when it is downloaded and
// high-accuracy mode is on; "base" otherwise. Missing or empty options give "base".
function ocrAccuracyTier(opts) {
  const o = opts || {};
  if (o.qwenIsPrimary === true) return OCR_TIER_ENHANCED;
  if (o.hasDownloadedQwen === true && o.escalationEnabled === true) return OCR_TIER_ENHANCED;
  return OCR_TIER_BASE;
}

// The banner of a tier: {tier, dotClass, text}.
function ocrTierView(opts) {
  const o = opts || {};
  const tier = ocrAccuracyTier(o);
  if (tier === OCR_TIER_ENHANCED) return { tier, dotClass: "mode-dot-local", text: OCR_TIER_TEXT.enhanced };
  return {
    tier,
    dotClass: "mode-dot-base",
    text: o.hasDownloadedQwen === true ? OCR_TIER_TEXT.baseDownloaded : OCR_TIER_TEXT.baseNothing,
  };
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { OCR_TIER_BASE, OCR_TIER_ENHANCED, ocrAccuracyTier, ocrTierView };
}

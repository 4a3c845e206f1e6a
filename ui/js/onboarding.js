// The first-run tour: five steps over a dimmed window with a hole cut around the element being
// explained and a tooltip card beside it. Finishing or skipping records that the tour was seen
// (`mark_onboarding_done`); the About section replays it. The placement maths is pure and is
// exported for the node tests.
"use strict";

const TOUR_TEXT = {
  skip: "跳過導覽",
  back: "上一步",
  next: "下一步",
  start: "開始使用",
};

// target: a function answering the element to highlight (or null); position: "bottom",
// "right" or "center".
const TOUR_STEPS = [
  {
    target: null,
    position: "center",
    title: "歡迎使用Kardelo",
    text: "這是一套本機部署的證件 OCR 辨識工具，支援護照與臺胞證。讓我們快速了解主要功能。",
  },
  {
    target: () => {
      const tabs = document.querySelectorAll("#topnav .nav-tab");
      return tabs.length ? tabs[tabs.length - 1] : null;
    },
    position: "bottom",
    title: "辨識準確度",
    text: "App 內建 OCR 引擎，開箱即用、可立即辨識。想大幅提升準確度（特別是中文姓名與難辨欄位），可到「設定 › OCR 模型」下載準確度升級包；下載後會自動開啟高準確度模式，全程離線（有 GPU 自動加速，無 GPU 以 CPU 運算）。",
  },
  {
    target: () => document.getElementById("newProjectBtn"),
    position: "right",
    title: "建立專案",
    text: "所有辨識工作以「專案」為單位管理。點擊此處建立你的第一個專案。",
  },
  {
    target: () => document.getElementById("mainContent"),
    position: "center",
    title: "上傳與辨識",
    text: "建立專案後，直接拖拉證件照片至主區域，或點擊「上傳照片」按鈕。系統會自動開始 OCR 辨識。",
  },
  {
    target: null,
    position: "center",
    title: "準備就緒！",
    text: "辨識完成後可逐筆檢視、編輯欄位，並匯出為 CSV 或 Excel。開始使用吧！",
  },
];

const TOUR_GAP = 12;          // between the target and the tooltip
const TOUR_MARGIN = 12;       // kept free at the window's edges
const TOUR_WIDTH = 340;       // tooltip width
const TOUR_HEIGHT = 200;      // tooltip height assumed for placement
const TOUR_HOLE_PAD = 6;      // the hole grows the target by this much on every side
const TOUR_FADE_MS = 250;

// The hole for a target rectangle {left, top, right, bottom}, or a hole of no size without one.
function tourHole(rect) {
  if (!rect) return { x: 0, y: 0, width: 0, height: 0 };
  return {
    x: rect.left - TOUR_HOLE_PAD,
    y: rect.top - TOUR_HOLE_PAD,
    width: rect.right - rect.left + 2 * TOUR_HOLE_PAD,
    height: rect.bottom - rect.top + 2 * TOUR_HOLE_PAD,
  };
}

// The tooltip width for a window width: 340 px, at most the window less 24 px.
function tourTooltipWidth(viewWidth) {
  return Math.max(0, Math.min(TOUR_WIDTH, viewWidth - 2 * TOUR_MARGIN));
}

// Where the tooltip goes: {left, top} for a target rectangle (or null), the step's position,
// the window size {width, height} and the tooltip's measured height (used only for centring).
function tourPlacement(rect, position, view, tooltipHeight) {
  const w = tourTooltipWidth(view.width);
  const centred = {
    left: Math.max(0, (view.width - w) / 2),
    top: Math.max(0, (view.height - (tooltipHeight || TOUR_HEIGHT)) / 2),
  };
  if (!rect || position === "center") return centred;
  if (position === "bottom") {
    let left = rect.left;
    if (left + w > view.width - TOUR_MARGIN) left = view.width - TOUR_MARGIN - w;
    return { left: Math.max(TOUR_MARGIN, left), top: rect.bottom + TOUR_GAP };
  }
  if (position === "right") {
    let left = rect.right + TOUR_GAP;
    if (left + w > view.width - TOUR_MARGIN) left = rect.left - TOUR_GAP - w;
    let top = rect.top;
    if (top + TOUR_HEIGHT > view.height) top = view.height - TOUR_HEIGHT - TOUR_MARGIN;
    return { left: Math.max(TOUR_MARGIN, left), top: Math.max(TOUR_MARGIN, top) };
  }
  return centred;
}

// ---- the page side ---------------------------------------------------------------------------

let _tour = null; // {overlay, tooltip, hole, step, onResize}

// The target of a step when it is on screen now; a missing or hidden element counts as none.
function _tourTargetRect(step) {
  if (!step.target) return null;
  const el = step.target();
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return null;
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

const SVG_NS = "http://www.w3.org/2000/svg";

function _svgEl(tag, attrs) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

// Starts the tour at step 1 (an overlay already shown is replaced).
function startOnboarding() {
  if (_tour) _removeTour(_tour);
  const overlay = makeEl("div", { id: "tourOverlay", cls: "tour-overlay" });
  const svg = _svgEl("svg", { class: "tour-svg", width: "100%", height: "100%", "aria-hidden": "true" });
  const defs = _svgEl("defs", {});
  const mask = _svgEl("mask", { id: "tourMask" });
  mask.appendChild(_svgEl("rect", { x: 0, y: 0, width: "100%", height: "100%", fill: "white" }));
  const hole = _svgEl("rect", { id: "tourHole", x: 0, y: 0, width: 0, height: 0, rx: 8, ry: 8, fill: "black" });
  mask.appendChild(hole);
  defs.appendChild(mask);
  svg.appendChild(defs);
  // The veil's colour is the stylesheet's (`.tour-veil`): the dark theme dims more strongly.
  svg.appendChild(_svgEl("rect", { id: "tourVeil", class: "tour-veil", x: 0, y: 0, width: "100%", height: "100%", mask: "url(#tourMask)" }));
  overlay.appendChild(svg);
  const tooltip = makeEl("div", { id: "tourTooltip", cls: "tour-tooltip", role: "dialog", "aria-modal": "true", "aria-labelledby": "tourTitle" });
  overlay.appendChild(tooltip);
  document.body.appendChild(overlay);
  const tour = { overlay, tooltip, hole, step: 0, onResize: null };
  tour.onResize = () => {
    if (_tour === tour) _showTourStep();
  };
  window.addEventListener("resize", tour.onResize);
  _tour = tour;
  _showTourStep();
}

function _showTourStep() {
  const tour = _tour;
  if (!tour) return;
  const step = TOUR_STEPS[tour.step];
  const tip = tour.tooltip;
  // The button that had the focus keeps it when the step is redrawn with it (上一步, 下一步).
  const focusedId = tip.contains(document.activeElement) ? document.activeElement.id : null;
  tip.textContent = "";
  const buttons = [];
  if (tour.step === 0) buttons.push(makeEl("button", { id: "tourSkip", cls: "btn btn-quiet", type: "button", text: TOUR_TEXT.skip, onclick: _endOnboarding }));
  else buttons.push(makeEl("button", { id: "tourBack", cls: "btn btn-quiet", type: "button", text: TOUR_TEXT.back, onclick: () => _goTourStep(-1) }));
  if (tour.step < TOUR_STEPS.length - 1) buttons.push(makeEl("button", { id: "tourNext", cls: "btn btn-primary", type: "button", text: TOUR_TEXT.next, onclick: () => _goTourStep(1) }));
  else buttons.push(makeEl("button", { id: "tourDone", cls: "btn btn-primary", type: "button", text: TOUR_TEXT.start, onclick: _endOnboarding }));
  tip.appendChild(makeEl("div", { id: "tourTitle", cls: "tour-title", text: step.title }));
  tip.appendChild(makeEl("div", { cls: "tour-text", text: step.text }));
  tip.appendChild(
    makeEl("div", { cls: "tour-footer" }, [
      makeEl("span", { id: "tourProgress", cls: "tour-progress mono", text: tour.step + 1 + " / " + TOUR_STEPS.length }),
      makeEl("div", { cls: "tour-buttons" }, buttons),
    ]),
  );
  const view = { width: window.innerWidth, height: window.innerHeight };
  const rect = _tourTargetRect(step);
  const h = tourHole(rect);
  tour.hole.setAttribute("x", h.x);
  tour.hole.setAttribute("y", h.y);
  tour.hole.setAttribute("width", h.width);
  tour.hole.setAttribute("height", h.height);
  tip.style.width = tourTooltipWidth(view.width) + "px";
  const place = tourPlacement(rect, rect ? step.position : "center", view, tip.offsetHeight);
  tip.style.left = place.left + "px";
  tip.style.top = place.top + "px";
  // The tour holds the keyboard: the page behind it is inert, Enter and Space press its buttons.
  const kept = focusedId ? buttons.find((b) => b.id === focusedId) : null;
  holdFocus(tour.overlay, kept || buttons[buttons.length - 1]);
}

function _goTourStep(delta) {
  if (!_tour) return;
  _tour.step = Math.max(0, Math.min(TOUR_STEPS.length - 1, _tour.step + delta));
  _showTourStep();
}

function _removeTour(tour) {
  window.removeEventListener("resize", tour.onResize);
  releaseFocus(tour.overlay);
  tour.overlay.remove();
}

// Ends the tour (finished or skipped): records the flag, stops following resizes and fades out.
function _endOnboarding() {
  const tour = _tour;
  if (!tour) return;
  _tour = null;
  invoke("mark_onboarding_done").catch(() => {});
  window.removeEventListener("resize", tour.onResize);
  releaseFocus(tour.overlay);
  tour.overlay.classList.add("fade-out");
  setTimeout(() => tour.overlay.remove(), TOUR_FADE_MS);
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { TOUR_STEPS, TOUR_GAP, TOUR_MARGIN, TOUR_WIDTH, TOUR_HEIGHT, tourHole, tourTooltipWidth, tourPlacement };
}

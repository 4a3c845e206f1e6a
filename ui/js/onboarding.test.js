// The tour's placement maths: the hole around a target and where the tooltip goes.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const tour = require("./onboarding.js");

const VIEW = { width: 1280, height: 800 };
const rect = (left, top, right, bottom) => ({ left, top, right, bottom });

test("five steps with their positions and titles", () => {
  assert.deepEqual(tour.TOUR_STEPS.map((s) => s.position), ["center", "bottom", "right", "center", "center"]);
  assert.deepEqual(tour.TOUR_STEPS.map((s) => s.title), ["歡迎使用Kardelo", "辨識準確度", "建立專案", "上傳與辨識", "準備就緒！"]);
  assert.deepEqual(tour.TOUR_STEPS.map((s) => s.target === null), [true, false, false, false, true]);
});

test("the hole grows the target by 6 px and has no size without one", () => {
  assert.deepEqual(tour.tourHole(rect(100, 50, 160, 80)), { x: 94, y: 44, width: 72, height: 42 });
  assert.deepEqual(tour.tourHole(null), { x: 0, y: 0, width: 0, height: 0 });
});

test("placement by position", () => {
  const cases = [
    { name: "bottom, room on the right", r: rect(100, 10, 180, 42), pos: "bottom", want: { left: 100, top: 54 } },
    { name: "bottom, near the right edge keeps 12 px", r: rect(1200, 10, 1270, 42), pos: "bottom", want: { left: 1280 - 12 - 340, top: 54 } },
    { name: "bottom, never left of 12", r: rect(2, 10, 40, 42), pos: "bottom", want: { left: 12, top: 54 } },
    { name: "right of the target", r: rect(12, 100, 252, 136), pos: "right", want: { left: 264, top: 100 } },
    { name: "right overflows: to the left of it", r: rect(1000, 100, 1100, 136), pos: "right", want: { left: 1000 - 12 - 340, top: 100 } },
    { name: "right near the bottom moves up", r: rect(12, 700, 252, 736), pos: "right", want: { left: 264, top: 800 - 200 - 12 } },
    { name: "right with no room either side stays at 12", r: rect(100, 100, 1200, 136), pos: "right", want: { left: 12, top: 100 } },
    { name: "centre ignores the target", r: rect(300, 52, 1280, 800), pos: "center", want: { left: (1280 - 340) / 2, top: (800 - 180) / 2 } },
    { name: "no target is centred", r: null, pos: "bottom", want: { left: (1280 - 340) / 2, top: (800 - 180) / 2 } },
  ];
  for (const c of cases) assert.deepEqual(tour.tourPlacement(c.r, c.pos, VIEW, 180), c.want, c.name);
});

test("narrow windows: the tooltip is the window less 24 px and keeps its margins", () => {
  const view = { width: 300, height: 600 };
  assert.equal(tour.tourTooltipWidth(300), 276);
  assert.equal(tour.tourTooltipWidth(1280), 340);
  const p = tour.tourPlacement(rect(250, 10, 290, 40), "bottom", view, 150);
  assert.equal(p.left, 12);
  assert.ok(p.left + tour.tourTooltipWidth(300) <= 300 - 12);
});

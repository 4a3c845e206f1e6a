// The keyboard and the overlays in Chromium against the real program: every dialog, the export
// preview, the photo viewer and the first-run tour take the focus when they open, keep Tab and
// Shift+Tab inside themselves, make the page behind them inert, and give the focus back to
// the control that opened them when they close; the dialogs' close buttons have a name; a
// photo opened from a dialog is shown above it. Rows and the photos a run skipped are put into
// the page's state, as `loadResults` does; every command goes to the real core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startBrowser, openPage, setupPin, call } from "./harness.mjs";
import { workspacePage, answerDialog, dialogLog } from "./workspace_support.mjs";
import { until } from "./xvfb.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

const PHOTO =
  "data:image/svg+xml," +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="700" height="480"><rect width="700" height="480" fill="#d8e4dc"/></svg>');
const ROWS = [
  { row_id: "f0000001", chinese_name: "林美玲", english_name: "LIN MEI LING", passport_number: "312345678", mrz_validated: "true", passport_source: "p1.jpg" },
  { row_id: "f0000002", chinese_name: "王大明", english_name: "WANG DA MING", passport_number: "300000001", mrz_validated: "false", passport_source: "p2.jpg" },
];

// Rows, their photos and two skipped photos in the page's state, drawn.
async function showRows(page) {
  await page.evaluate(
    ({ rows, photo }) => {
      for (const name of ["p1.jpg", "p2.jpg", "s1.jpg", "s2.jpg"]) _imgCache[currentProject + "/" + name] = photo;
      results = rows;
      activeRowId = rows[0].row_id;
      skippedPhotos = ["s1.jpg", "s2.jpg"];
      render();
    },
    { rows: ROWS, photo: PHOTO },
  );
}

// Where the focus is: {id, inside: whether it is in `overlay`, behind: whether it is in an inert part}.
const focusState = (page, overlay) =>
  page.evaluate((sel) => {
    const a = document.activeElement;
    const root = document.querySelector(sel);
    return {
      id: a ? a.id || a.className : null,
      inside: Boolean(a && root && root.contains(a) && a !== document.body),
      behind: Boolean(a && a.closest("[inert]")),
    };
  }, overlay);

const pageBehindInert = (page) => page.evaluate(() => document.getElementById("app").inert);

// The controls Tab reaches inside `overlay`, in order (by id or class), and the place of the
// focused one among them (-1 when the focus is on none of them).
const controls = (page, overlay) =>
  page.evaluate((sel) => {
    const items = tabbableIn(document.querySelector(sel));
    return { names: items.map((el) => el.id || el.className), at: items.indexOf(document.activeElement) };
  }, overlay);

// Presses `key` (Tab or Shift+Tab) as many times as the overlay has controls and two more: the
// focus never leaves the overlay and goes round its controls in order. Answers the names of
// the controls in the order the focus reached them.
async function walk(page, overlay, key) {
  const start = await controls(page, overlay);
  const n = start.names.length;
  assert.ok(n > 0, `${overlay}: no controls`);
  const step = key === "Tab" ? 1 : n - 1;
  let at = start.at;
  const seen = [];
  for (let i = 0; i < n + 2; i++) {
    await page.keyboard.press(key);
    const focus = await focusState(page, overlay);
    assert.ok(focus.inside && !focus.behind, `${overlay}: ${key} #${i + 1} took the focus to ${focus.id}`);
    const expected = at < 0 ? (key === "Tab" ? 0 : n - 1) : (at + step) % n;
    at = (await controls(page, overlay)).at;
    assert.equal(at, expected, `${overlay}: ${key} #${i + 1} goes to control ${expected} of ${JSON.stringify(start.names)}`);
    seen.push(start.names[at]);
  }
  return seen;
}

// Opens an overlay from the keyboard (`opener` focused, then Enter), checks that it holds the
// keyboard, walks it both ways, closes it with Escape and checks where the focus went back to.
async function checkOverlay(page, c) {
  await page.locator(c.opener).focus();
  await page.keyboard.press("Enter");
  await page.locator(c.overlay + c.openSelector).waitFor();
  if (c.focus) await page.waitForFunction((id) => document.activeElement && document.activeElement.id === id, c.focus);
  const first = await focusState(page, c.overlay);
  assert.ok(first.inside, `${c.name}: the focus is in the overlay when it opens (${first.id})`);
  assert.equal(await pageBehindInert(page), true, `${c.name}: the page behind is inert`);
  // The page behind cannot take the focus, not even from a script.
  await page.evaluate(() => document.querySelector("#topnav .nav-tab").focus());
  assert.ok((await focusState(page, c.overlay)).inside, `${c.name}: a control behind cannot take the focus`);
  if (c.closeButton) {
    assert.equal(await page.locator(c.overlay).getByRole("button", { name: "關閉", exact: true }).first().isVisible(), true, `${c.name}: the close button is named 關閉`);
  }
  const forward = await walk(page, c.overlay, "Tab");
  await walk(page, c.overlay, "Shift+Tab");
  await page.keyboard.press("Escape");
  await page.locator(c.overlay + c.openSelector).waitFor({ state: "detached" });
  assert.equal(await pageBehindInert(page), false, `${c.name}: the page behind is usable again`);
  const back = await page.evaluate(() => document.activeElement && document.activeElement.id);
  assert.equal(back, c.back === undefined ? c.opener.slice(1) : c.back, `${c.name}: the focus goes back`);
  return forward;
}

test("every dialog, the export preview and the photo viewer hold the keyboard until they close", async () => {
  const w = await workspacePage(chromium, { width: 1280, height: 800, before: (host) => call(host, "create_project", { name: "鍵盤團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    await showRows(page);
    const cases = [
      { name: "new project", opener: "#newProjectBtn", overlay: "#projectModal", openSelector: ".active", focus: "projectNameInput", closeButton: true },
      { name: "export preview", opener: "#wsExport", overlay: "#exportModal", openSelector: ".active", closeButton: true },
      { name: "skipped photos", opener: "#skippedEntry", overlay: "#skippedModal", openSelector: ".active", closeButton: true },
      { name: "photo viewer", opener: '.photo-slot[data-slot="P"] img.photo-img', overlay: "#lightbox", openSelector: ".active", back: null },
    ];
    // The photo is opened by a click (it is not a control); the others from the keyboard.
    for (const c of cases) {
      if (c.overlay === "#lightbox") {
        await page.locator(c.opener).click();
        await page.locator("#lightbox.active").waitFor();
        const at = await focusState(page, "#lightbox");
        assert.ok(at.inside, "the photo viewer takes the focus");
        assert.equal(await pageBehindInert(page), true);
        await page.keyboard.press("Tab");
        assert.ok((await focusState(page, "#lightbox")).inside, "Tab stays in the photo viewer");
        await page.keyboard.press("Escape");
        await page.locator("#lightbox.active").waitFor({ state: "detached" });
        assert.equal(await pageBehindInert(page), false);
        continue;
      }
      const order = await checkOverlay(page, c);
      if (c.name === "new project") assert.deepEqual(order.slice(0, 4), ["btn", "projectModalSubmit", "icon-btn modal-close", "projectNameInput"]);
    }

    // A photo opened from the skipped-photos dialog is shown above it and holds the keyboard;
    // Escape closes the photo first and the dialog holds the keyboard again.
    await page.locator("#skippedEntry").click();
    await page.locator("#skippedModal.active .skipped-thumb img").first().click();
    await page.locator("#lightbox.active").waitFor();
    const z = await page.evaluate(() => [getComputedStyle($("lightbox")).zIndex, getComputedStyle($("skippedModal")).zIndex].map(Number));
    assert.ok(z[0] > z[1], `the photo is drawn above the dialog: ${z}`);
    assert.equal(await page.evaluate(() => $("skippedModal").inert), true);
    await page.keyboard.press("Escape");
    await page.locator("#lightbox.active").waitFor({ state: "detached" });
    assert.ok((await focusState(page, "#skippedModal")).inside, "the dialog has the focus again");
    assert.equal(await pageBehindInert(page), true, "the page behind the dialog stays inert");
    await page.keyboard.press("Escape");
    await page.locator("#skippedModal.active").waitFor({ state: "detached" });
    assert.equal(await pageBehindInert(page), false);

    // A question over a dialog (unsaved edits, then the new-project dialog): each holds the
    // keyboard in turn, and the focus ends back on the button that started it.
    await page.evaluate(() => {
      editedRows = { f0000001: { chinese_name: "林美鈴" } };
      render();
    });
    await page.locator("#newProjectBtn").focus();
    await page.keyboard.press("Enter");
    await page.locator("#confirmModal.active").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), "askStay");
    await walk(page, "#confirmModal", "Tab");
    await page.locator("#askGo").focus();
    await page.keyboard.press("Enter");
    await page.locator("#projectModal.active").waitFor();
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "projectNameInput");
    assert.equal(await page.evaluate(() => $("confirmModal").classList.contains("active")), false);
    await page.keyboard.press("Escape");
    await page.locator("#projectModal.active").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement.id), "newProjectBtn");

    // The removal dialog, opened from the project menu.
    await page.locator("#projectList .project-item.active .kebab-btn").click();
    await page.locator(".kebab-item.danger").click();
    await page.locator("#confirmModal.active").waitFor();
    assert.ok((await focusState(page, "#confirmModal")).inside);
    assert.equal(await page.locator("#confirmModal").getByRole("button", { name: "關閉", exact: true }).count(), 1);
    await walk(page, "#confirmModal", "Shift+Tab");
    await page.keyboard.press("Escape");
    await page.locator("#confirmModal.active").waitFor({ state: "detached" });
    assert.equal(await pageBehindInert(page), false);

    // The settings page's dialogs: the change of PIN and the notices.
    await page.locator('#topnav .nav-tab[data-route="settings"]').click();
    await page.locator('.settings-nav-btn[data-section="security"]').click();
    await page.locator("#changePinBtn").waitFor();
    await checkOverlay(page, { name: "change PIN", opener: "#changePinBtn", overlay: "#pinModal", openSelector: ".active", focus: "cpOld", closeButton: true });
    await page.locator('.settings-nav-btn[data-section="about"]').click();
    await page.locator("#aboutLicensesBtn").waitFor();
    await checkOverlay(page, { name: "notices", opener: "#aboutLicensesBtn", overlay: "#licenseModal", openSelector: ".active", closeButton: true });
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("the first-run tour holds the keyboard: Enter moves the tour, not the page behind it", async () => {
  const host = await startHost(undefined, { tour: true });
  await call(host, "create_project", { name: "導覽團" });
  const { page, errors, close } = await openPage(chromium.browser, host, { width: 1280, height: 800 });
  try {
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(page);
    await page.locator("#tourOverlay #tourNext").waitFor();
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "tourNext");
    assert.equal(await pageBehindInert(page), true);
    assert.equal(await page.locator("#tourTooltip").getAttribute("aria-modal"), "true");

    // 上傳照片 behind the tour can take neither the focus nor the Enter key.
    await page.locator("#wsUpload").evaluate((el) => el.focus());
    assert.ok((await focusState(page, "#tourOverlay")).inside);
    assert.deepEqual(await walk(page, "#tourOverlay", "Tab"), ["tourSkip", "tourNext", "tourSkip", "tourNext"]);
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#tourProgress").textContent(), "2 / 5");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tourNext", "the focus stays on 下一步 as the step changes");
    await page.keyboard.press("Escape"); // the tour ends only by its own buttons
    assert.equal(await page.locator("#tourProgress").textContent(), "2 / 5");
    await walk(page, "#tourOverlay", "Shift+Tab");
    for (const step of ["3 / 5", "4 / 5", "5 / 5"]) {
      await page.locator("#tourNext").focus();
      await page.keyboard.press("Enter");
      assert.equal(await page.locator("#tourProgress").textContent(), step);
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), "tourDone");
    assert.deepEqual((await dialogLog(host)).filter((d) => d.kind === "open"), [], "no file chooser was opened behind the tour");
    await page.keyboard.press("Enter");
    await page.locator("#tourOverlay").waitFor({ state: "detached" });
    assert.equal(await pageBehindInert(page), false);

    // With the tour gone the same keys reach the page.
    await answerDialog(host, "open", null);
    await page.locator("#wsUpload").focus();
    await page.keyboard.press("Enter");
    await until("the file chooser", async () => (await dialogLog(host)).some((d) => d.kind === "open"));

    // Replayed from a focused control, the tour gives the focus back to it when it ends.
    await page.locator("#wsUpload").focus();
    await page.evaluate(() => startOnboarding());
    await page.locator("#tourSkip").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), "tourNext");
    await page.locator("#tourSkip").focus();
    await page.keyboard.press("Enter");
    await page.locator("#tourOverlay").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement.id), "wsUpload");
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await host.stop();
  }
});

// The workspace as an operator meets it, in Chromium against the real program with the real
// stylesheet: the export preview's looks (computed styles, light and dark, screenshots), the
// question before unsaved edits are dropped, one core call per submission, Escape on every
// overlay, the keyboard, the layout of the smallest window (900 x 600) and of a large one, the
// progress band whose place is kept while idle, photos kept through rebuilds, the native questions
// button texts, and the field check banner naming its fields. Rows are put into the page's
// state as `loadResults` does; every command the page sends goes to the real core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost, openPage, call, waitForPinFocus } from "./harness.mjs";
import { workspacePage, recordToasts, answerDialog, dialogLog, artifactsDir } from "./workspace_support.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

const MRZ = "P<TWNLIN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<<|3123456785TWN8507158F3203086A123456789<<<<74";
const ROWS = [
  {
    row_id: "b0000001", chinese_name: "林美玲", english_name: "LIN MEI LING", sex: "F", date_of_birth: "19850715",
    id_number: "A123456789", passport_number: "312345678", passport_expiry_date: "20320308", mrz_raw: MRZ,
    mrz_validated: "true", passport_source: "p1.jpg",
  },
  {
    row_id: "b0000002", chinese_name: "陳怡婷", english_name: "CHEN YI TING", sex: "F", date_of_birth: "19900305",
    id_number: "B223456789", passport_number: "398765432", passport_expiry_date: "20300102", mrz_validated: "manual",
    passport_source: "p2.jpg",
  },
  {
    row_id: "b0000003", chinese_name: "王大明", english_name: "WANG DA MING", sex: "M", date_of_birth: "1990/13/01",
    id_number: "", passport_number: "300000001", passport_expiry_date: "20300101", mrz_validated: "false",
    passport_source: "p3.jpg",
  },
  {
    row_id: "b0000004", chinese_name: "黃志明", english_name: "HUANG CHIH MING", sex: "M", date_of_birth: "19780203",
    taibaozheng_number: "01234567", taibaozheng_valid_until: "20300101", field_review: "1", taibaozheng_source: "t4.jpg",
  },
];

async function showRows(page, rows, { active = rows[0].row_id, pending = 0 } = {}) {
  await page.evaluate(
    ({ rows, active, pending }) => {
      results = rows;
      activeRowId = active;
      pendingCount = pending;
      render();
    },
    { rows, active, pending },
  );
}

const field = (page, key) => page.locator(`#workspace .field-input[data-key="${key}"]`);
const css = (locator, prop) => locator.evaluate((el, p) => getComputedStyle(el)[p], prop);
const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
};

test("export preview with the real stylesheet: format pills, MRZ pills, column widths, light and dark", async () => {
  const w = await workspacePage(chromium, { width: 1400, height: 900, before: (host) => call(host, "create_project", { name: "匯出團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    const rows = ROWS.concat([{ row_id: "b0000005", chinese_name: "許", english_name: "HSU", mrz_validated: "manual" }]);
    await showRows(page, rows);
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.locator("#wsExport").click();
      await page.locator("#exportModal.active .export-table").waitFor();
      await page.waitForTimeout(300); // the box slides in over 0.18 s
      const dark = scheme === "dark";
      const csv = page.locator('#exportModal .pill[data-format="csv"]');
      const xlsx = page.locator('#exportModal .pill[data-format="xlsx"]');
      // The chosen pill is filled with the accent; the other is readable on the page.
      assert.equal(await css(csv, "backgroundColor"), rgb("#0f766e"), scheme);
      assert.equal(await css(csv, "color"), "rgb(255, 255, 255)", scheme);
      assert.equal(await css(xlsx, "color"), rgb(dark ? "#cfcec6" : "#3f3f3a"), scheme);
      assert.equal(await css(xlsx, "backgroundColor"), "rgba(0, 0, 0, 0)", scheme);
      assert.equal(await css(page.locator("#exportModal .pills"), "backgroundColor"), rgb(dark ? "#2c2c27" : "#f6f5f1"), scheme);

      // MRZ marks as pills: PASS and 已人工修正 in the accent style, FAIL in the warn style.
      const marks = await page.locator("#exportModal tbody .export-mrz").evaluateAll((els) =>
        els.map((e) => {
          const s = getComputedStyle(e);
          return { text: e.textContent, cls: e.className, color: s.color, bg: s.backgroundColor, radius: s.borderRadius, display: s.display };
        }),
      );
      const accentText = rgb(dark ? "#2fcdba" : "#0f766e");
      const expect = [
        ["PASS", accentText, rgb(dark ? "#193a34" : "#ecf6f3")],
        ["已人工修正", accentText, rgb(dark ? "#193a34" : "#ecf6f3")],
        ["FAIL", rgb(dark ? "#d98324" : "#b45309"), rgb(dark ? "#2a2014" : "#fffbeb")],
        ["—", rgb(dark ? "#a3a29a" : "#696965"), "rgba(0, 0, 0, 0)"],
        ["已人工修正", accentText, rgb(dark ? "#193a34" : "#ecf6f3")],
      ];
      for (const [i, [text, color, bg]] of expect.entries()) {
        const m = marks[i];
        assert.equal(m.text, text, `${scheme} row ${i + 1}`);
        assert.equal(m.color, color, `${scheme} row ${i + 1} ${m.cls}`);
        assert.equal(m.bg, bg, `${scheme} row ${i + 1} ${m.cls}`);
        if (text !== "—") assert.equal(m.display, "inline-block", `${scheme} row ${i + 1}`);
      }

      // "#" is narrow; field columns at least 110 px; the MRZ column is wholly inside the
      // scrolling table at this window size.
      const widths = await page.locator("#exportModal thead th").evaluateAll((ths) => ths.map((th) => th.getBoundingClientRect().width));
      assert.equal(widths.length, 11);
      assert.ok(widths[0] < 50, `"#" is ${widths[0]} px wide`);
      for (const wdt of widths.slice(1, 10)) assert.ok(wdt >= 110, `a field column is ${wdt} px wide`);
      const fit = await page.evaluate(() => {
        const wrap = document.querySelector("#exportModal .export-table-wrap");
        const inner = wrap.getBoundingClientRect().left + wrap.clientLeft + wrap.clientWidth;
        const mrz = document.querySelector("#exportModal thead th:last-child").getBoundingClientRect();
        return { inner, mrzRight: mrz.right, scroll: wrap.scrollWidth - wrap.clientWidth };
      });
      assert.ok(fit.mrzRight <= fit.inner + 0.5 && fit.scroll === 0, `MRZ column ends at ${fit.mrzRight}, table at ${fit.inner}`);
      // The sticky header is opaque, so rows scrolling under it do not show through.
      assert.equal(await css(page.locator("#exportModal thead th").first(), "position"), "sticky");
      assert.equal(await css(page.locator("#exportModal thead th").first(), "backgroundColor"), rgb(dark ? "#2c2c27" : "#f6f5f1"));
      assert.equal(await page.locator("#exportModal .export-review").textContent(), "2 筆需人工確認");
      assert.equal(await css(page.locator("#exportModal .export-review"), "color"), rgb(dark ? "#d98324" : "#b45309"));

      const shot = join(artifactsDir(), `export-preview-${scheme}.png`);
      await page.screenshot({ path: shot });
      console.log(`# screenshot of the export preview (${scheme}): ${shot}`);

      // Choosing Excel moves the accent to its pill.
      await xlsx.click();
      assert.equal(await css(xlsx, "backgroundColor"), rgb("#0f766e"));
      assert.equal(await css(csv, "backgroundColor"), "rgba(0, 0, 0, 0)");
      assert.equal(await page.locator("#exportModal .export-filename").textContent(), "匯出團.xlsx");
      await page.keyboard.press("Escape");
      await page.locator("#exportModal.active").waitFor({ state: "detached" });
    }
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("unsaved edits: switching project or starting a new one asks first, and staying keeps them", async () => {
  const w = await workspacePage(chromium, {
    before: async (host) => {
      await call(host, "create_project", { name: "第二團" });
      await call(host, "create_project", { name: "第一團" });
    },
  });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    const [first, second] = await page.evaluate(() => projects.map((p) => p.id));
    assert.equal(await page.evaluate(() => currentProject), first);
    await showRows(page, ROWS);
    await field(page, "english_name").fill("LIN MEILING");
    await field(page, "english_name").press("Tab");
    assert.equal(await page.evaluate(() => unsavedEditCount()), 1);

    const item = (id) => page.locator(`#projectList .project-item[data-project-id="${id}"]`);
    const ask = async () => {
      await page.locator("#confirmModal.active").waitFor();
      return {
        title: await page.locator("#confirmModal .modal-title").textContent(),
        subtitle: await page.locator("#confirmModal .modal-subtitle").textContent(),
        buttons: await page.locator("#confirmModal .modal-footer .btn").allTextContents(),
        focused: await page.evaluate(() => document.activeElement.id),
      };
    };
    const QUESTION = {
      title: "尚未儲存的修改",
      subtitle: "有 1 筆記錄的修改尚未儲存，離開此專案將捨棄這些修改。",
      buttons: ["留下", "捨棄修改"],
      focused: "askStay",
    };

    // Stay, by the button, by Escape and by the backdrop: nothing changes, nothing is loaded.
    const loads = w.named("get_results").length;
    for (const how of ["button", "escape", "backdrop", "close"]) {
      await item(second).click();
      assert.deepEqual(await ask(), QUESTION, how);
      assert.equal(await css(page.locator("#askGo"), "backgroundColor"), rgb("#b91c1c"), "discarding looks destructive");
      if (how === "button") await page.locator("#askStay").click();
      if (how === "escape") await page.keyboard.press("Escape");
      if (how === "backdrop") await page.locator("#confirmModal").click({ position: { x: 5, y: 5 } });
      if (how === "close") await page.locator("#confirmModal .modal-close").click();
      await page.locator("#confirmModal.active").waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => currentProject), first, how);
      assert.deepEqual(await page.evaluate(() => editedRows), { b0000001: { english_name: "LIN MEILING" } }, how);
    }
    assert.equal(w.named("get_results").length, loads, "staying loads nothing");

    // The open project chosen again keeps its edits without a question.
    await item(first).click();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await page.locator("#confirmModal.active").count(), 0);
    assert.equal(await page.evaluate(() => unsavedEditCount()), 1);

    // "新增專案" asks the same question; staying opens no project dialog.
    await page.locator("#newProjectBtn").click();
    assert.deepEqual(await ask(), QUESTION);
    await page.locator("#askStay").click();
    await page.locator("#confirmModal.active").waitFor({ state: "detached" });
    assert.equal(await page.locator("#projectModal.active").count(), 0);

    // Discarding opens the other project without the edits.
    await item(second).click();
    await ask();
    await page.locator("#askGo").click();
    await page.locator("#projectTitle", { hasText: "第二團" }).waitFor();
    assert.equal(await page.evaluate(() => currentProject), second);
    assert.deepEqual(await page.evaluate(() => editedRows), {});
    // Without edits a switch asks nothing.
    await item(first).click();
    await page.waitForFunction((id) => currentProject === id, first);
    assert.equal(await page.locator("#confirmModal.active").count(), 0);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("one core call per submission: the lock screen, the project dialog and the PIN change", async () => {
  // A PIN set in an earlier run: the program starts locked.
  const dataHome = mkdtempSync(join(tmpdir(), "kardelo-ui-locked-"));
  const first = await startHost(dataHome);
  await call(first, "setup_pin", { pin: "2468" });
  await first.stop();
  const host = await startHost(dataHome);
  const opened = await openPage(chromium.browser, host);
  const { page } = opened;
  const sent = [];
  page.on("request", (req) => {
    const u = new URL(req.url());
    if (u.pathname.startsWith("/ipc/")) sent.push(decodeURIComponent(u.pathname.slice(5)));
  });
  try {
    // Keep each checked command in flight a while, so that the second Enter lands during it.
    const slow = new Set(["verify_pin", "create_project", "change_pin"]);
    await page.route("**/ipc/*", async (route) => {
      const name = decodeURIComponent(new URL(route.request().url()).pathname.slice(5));
      if (slow.has(name)) await new Promise((r) => setTimeout(r, 600));
      await route.continue();
    });
    await page.reload();
    await page.locator("#lockOverlay[data-mode=unlock]").waitFor();
    await waitForPinFocus(page);
    const count = (name) => sent.filter((n) => n === name).length;
    // Escape has nothing to close on the lock screen.
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#lockOverlay").count(), 1);

    // A wrong PIN entered twice in quick succession is checked once: one attempt spent.
    await page.locator("#lockPin").fill("1111");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#lockSubmit").isDisabled(), true, "the button is inert while the check runs");
    await page.locator("#lockSubmit").click({ force: true });
    await page.waitForFunction(() => document.getElementById("lockError").textContent === "PIN 碼錯誤");
    assert.equal(count("verify_pin"), 1);
    assert.equal(await page.locator("#lockSubmit").isDisabled(), false);
    // The right PIN, twice: one check, and the page boots once.
    await page.locator("#lockPin").fill("2468");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.locator("#lockOverlay").waitFor({ state: "detached" });
    assert.equal(count("verify_pin"), 2);
    await page.locator("#topnav .nav-tab").first().waitFor();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(count("list_projects"), 1, "one boot");

    // The project dialog: a double Enter creates one project.
    await page.locator("#newProjectBtn").click();
    await page.locator("#projectNameInput").fill("雙擊團");
    await page.locator("#projectNameInput").press("Enter");
    await page.locator("#projectNameInput").press("Enter");
    assert.equal(await page.locator("#projectModalSubmit").isDisabled(), true);
    await page.locator("#projectModal.active").waitFor({ state: "detached" });
    assert.equal(count("create_project"), 1);
    assert.equal((await call(host, "list_projects")).length, 1);

    // The PIN change: Enter in a field saves; a second Enter and a click while it runs do nothing.
    await page.evaluate(() => openChangePinModal());
    await page.locator("#cpOld").fill("2468");
    await page.locator("#cpNew").fill("13579");
    await page.locator("#cpNew2").fill("13579");
    await page.locator("#cpNew2").press("Enter");
    await page.locator("#cpNew2").press("Enter");
    await page.locator("#cpSave").click({ force: true });
    await page.locator("#pinModal.active").waitFor({ state: "detached" });
    assert.equal(count("change_pin"), 1);
    assert.equal(await call(host, "verify_pin", { pin: "13579" }), true);
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.close();
    await host.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

test("Escape closes each dialog, the export preview and the photo viewer", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "鍵盤團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    await showRows(page, ROWS);
    const project = await page.evaluate(() => projects[0]);
    const overlays = [
      ["projectModal", () => page.locator("#newProjectBtn").click()],
      ["projectModal", () => page.evaluate((p) => openProjectModal("rename", p), project)],
      ["confirmModal", () => page.evaluate((p) => openConfirmModal(p), project)],
      ["pinModal", () => page.evaluate(() => openChangePinModal())],
      ["licenseModal", () => page.evaluate(() => openModal("licenseModal", { title: "x", body: [] }))],
      ["exportModal", () => page.locator("#wsExport").click()],
      ["lightbox", () => page.evaluate(() => showLightbox("data:image/gif;base64,R0lGODlhAQABAAAAACw="))],
    ];
    for (const [id, open] of overlays) {
      await open();
      await page.locator(`#${id}.active`).waitFor();
      await page.keyboard.press("Escape");
      await page.locator(`#${id}.active`).waitFor({ state: "detached" });
    }
    // The removal dialog shows its whole warning.
    await page.evaluate((p) => openConfirmModal(p), project);
    const subtitle = page.locator("#confirmModal .modal-subtitle");
    assert.equal(await subtitle.textContent(), "「鍵盤團」將被永久移除，包含所有記錄。此操作無法復原。");
    assert.ok(await subtitle.evaluate((e) => e.scrollWidth <= e.clientWidth && getComputedStyle(e).textOverflow !== "ellipsis"));
    await page.keyboard.press("Escape");
    await page.locator("#confirmModal.active").waitFor({ state: "detached" });
    assert.deepEqual(w.named("delete_project"), []);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("keyboard: rows and projects chosen with Enter or Space, locked fields are no tab stops", async () => {
  const w = await workspacePage(chromium, {
    before: async (host) => {
      await call(host, "create_project", { name: "乙團" });
      await call(host, "create_project", { name: "甲團" });
    },
  });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    await showRows(page, ROWS);
    // Row 1 is MRZ-verified: its four protected fields and the MRZ line are skipped by Tab.
    assert.deepEqual(
      await page.locator("#workspace .field-input").evaluateAll((els) => els.map((e) => [e.dataset.key, e.tabIndex])),
      [
        ["chinese_name", 0], ["english_name", 0], ["sex", 0], ["date_of_birth", -1], ["id_number", -1],
        ["passport_number", -1], ["passport_expiry_date", -1], ["mrz_raw", -1],
      ],
    );
    await field(page, "chinese_name").focus();
    const order = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(() => document.activeElement.dataset.key || document.activeElement.id || document.activeElement.tagName));
    }
    assert.deepEqual(order.slice(0, 2), ["english_name", "sex"]);
    assert.ok(!["date_of_birth", "id_number", "passport_number", "passport_expiry_date", "mrz_raw"].includes(order[2]), order.join(","));

    // A tile is reached with Tab and chosen with Enter or Space.
    const tile = (id) => page.locator(`#tileStrip .tile[data-row-id="${id}"]`);
    await tile("b0000003").focus();
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => activeRowId), "b0000003");
    assert.equal(await tile("b0000003").getAttribute("aria-pressed"), "true");
    await tile("b0000002").focus();
    await page.keyboard.press(" ");
    assert.equal(await page.evaluate(() => activeRowId), "b0000002");
    assert.equal(await field(page, "chinese_name").inputValue(), "陳怡婷");

    // A project item takes the focus and opens with Enter.
    const other = await page.evaluate(() => projects[1].id);
    await page.locator(`#projectList .project-item[data-project-id="${other}"]`).focus();
    await page.keyboard.press("Enter");
    await page.locator("#projectTitle", { hasText: "乙團" }).waitFor();
    assert.equal(await page.evaluate(() => currentProject), other);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("smallest window 900 x 600: one scroll area for the fields, the save button always in view; 1400 x 900", async () => {
  const w = await workspacePage(chromium, { width: 900, height: 600, before: (host) => call(host, "create_project", { name: "小視窗團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    const photo = "data:image/svg+xml," + encodeURIComponent(
      '<svg xmlns="http://www.w3.org/2000/svg" width="700" height="480"><rect width="700" height="480" fill="#d8e4dc"/>' +
      '<rect x="40" y="60" width="180" height="230" fill="#9fb3a6"/><text x="260" y="120" font-size="36">PASSPORT</text></svg>',
    );
    await page.evaluate((url) => {
      _imgCache[currentProject + "/p1.jpg"] = url;
      _imgCache[currentProject + "/t4.jpg"] = url;
    }, photo);
    const row = Object.assign({}, ROWS[0], { taibaozheng_number: "01234567", taibaozheng_valid_until: "20300101", taibaozheng_source: "t4.jpg" });
    await showRows(page, [row].concat(ROWS.slice(1)));
    await field(page, "english_name").fill("LIN MEILING");
    await field(page, "english_name").press("Tab");

    const inView = (sel) =>
      page.evaluate((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
      }, sel);
    const scrollAreas = (sel) =>
      page.evaluate((s) => {
        const names = [];
        for (let el = document.querySelector(s).parentElement; el; el = el.parentElement) {
          const o = getComputedStyle(el).overflowY;
          if (o === "auto" || o === "scroll") names.push(el.id || el.className);
        }
        return names;
      }, sel);
    const last = '#workspace .field-input[data-key="taibaozheng_valid_until"]';
    for (const [width, height] of [[900, 600], [1400, 900]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => render());
      const shot = join(artifactsDir(), `workspace-${width}x${height}.png`);
      await page.screenshot({ path: shot });
      console.log(`# screenshot of the workspace at ${width} x ${height}: ${shot}`);
      assert.ok(await inView("#wsSave"), `save in view at ${width}`);
      assert.deepEqual(await scrollAreas(last), [width <= 960 ? "workspace" : "ws-fields"], `one scroll area at ${width}`);
      assert.deepEqual(await scrollAreas('#workspace .field-input[data-key="chinese_name"]'), await scrollAreas(last));
      // The last field brought into view: the save button has not moved away.
      await page.locator(last).scrollIntoViewIfNeeded();
      assert.ok(await inView(last), `last field in view at ${width}`);
      assert.ok(await inView("#wsSave"), `save still in view at ${width}`);
      assert.equal(await page.evaluate(() => document.querySelector("#mainContent").scrollTop), 0);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
    }
    await page.setViewportSize({ width: 900, height: 600 });

    // The idle progress band is not shown but keeps its place; a followed run shows it there,
    // and the tiles stay where they are.
    const tilesTop = () => page.evaluate(() => document.querySelector("#tileStrip").getBoundingClientRect().top);
    const idle = await tilesTop();
    assert.equal(await page.locator("#progressBar").isVisible(), false);
    assert.ok(await page.evaluate(() => $("progressBar").getBoundingClientRect().height) > 0);
    await page.evaluate(() => {
      _phaseState = progressState({ status: "processing", total: 4, preprocessed: 1, processed: 0 });
      pollTimer = setInterval(() => {}, 100000);
      render();
    });
    assert.equal(await page.locator("#progressBar").isVisible(), true);
    assert.equal(await tilesTop(), idle, "the band takes the place kept for it");
    await page.evaluate(() => {
      clearInterval(pollTimer);
      pollTimer = null;
      _phaseState = null;
      render();
    });
    assert.equal(await tilesTop(), idle);

    // A photo shown keeps its image element through rebuilds (no placeholder in between).
    await page.locator('.photo-slot[data-slot="P"] img.photo-img').waitFor();
    await page.evaluate(() => (document.querySelector('.photo-slot[data-slot="P"] img.photo-img').__mark = 1));
    await page.evaluate(() => {
      render();
      window.__placeholderAfterRender = document.querySelectorAll('.photo-slot[data-slot="P"] .photo-placeholder').length;
    });
    assert.equal(await page.evaluate(() => window.__placeholderAfterRender), 0);
    assert.equal(await page.evaluate(() => document.querySelector('.photo-slot[data-slot="P"] img.photo-img').__mark), 1);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("waiting photos, the field check banner names its fields, native questions carry the page's buttons", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "提示團" }) });
  const { page, host } = w;
  try {
    await page.locator("#dropZone").waitFor();
    // Photos stored but without a row yet: said at once, in the drop zone and beside the tiles.
    await showRows(page, [], { active: null, pending: 3 });
    assert.equal(await page.locator("#dropZone .dz-title").textContent(), "3 張照片等待辨識");
    await showRows(page, ROWS, { pending: 2 });
    assert.equal(await page.locator("#tileStrip #pendingChip").textContent(), "2 張待辨識");

    // The travel permit row flagged for a field check: its bad number and missing date, as the
    // core names them, in the workspace's order and with the workspace's labels.
    const permit = Object.assign({}, ROWS[3], {
      taibaozheng_number: "0123456", date_of_birth: "", field_review_fields: "taibaozheng_number|date_of_birth",
    });
    await showRows(page, ROWS.slice(0, 3).concat([permit]), { active: permit.row_id });
    assert.deepEqual(await page.locator("#workspace .banner-title").allTextContents(), ["部分欄位需確認"]);
    assert.equal(await page.locator("#workspace .banner-fields").textContent(), "請核對：出生日期、臺胞證號碼");
    // A passport row with only a name: the missing required fields; the two 有效日期 carry their
    // document's name.
    await showRows(page, [{
      row_id: "b0000009", english_name: "HSU", field_review: "1",
      field_review_fields: "date_of_birth|id_number|passport_number|passport_expiry_date",
    }]);
    assert.equal(await page.locator("#workspace .banner-fields").textContent(), "請核對：出生日期、身分證字號、護照號碼、護照有效日期");

    // The row actions ask through the window's question with the page's own buttons, the
    // confirming one destructive; declining sends nothing that changes data.
    await showRows(page, ROWS);
    await page.locator("#tileStrip .tile").first().hover();
    await page.locator("#tileStrip .tile").first().locator(".tile-remove").click();
    await page.locator("#reOcrBtn").click();
    await page.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 500));
    const asked = (await dialogLog(host)).filter((d) => d.kind === "confirm");
    assert.deepEqual(
      asked.map((d) => [d.message, d.options]),
      [
        ["確定移除「林美玲」這筆記錄？將永久移除照片與辨識結果。", { title: "Kardelo", kind: "warning", okLabel: "移除", cancelLabel: "取消", destructive: true }],
        [
          "重新辨識本筆？將刪除目前的辨識結果並用最新的預處理 / 模型重跑 OCR。原始照片保留。",
          { title: "Kardelo", kind: "warning", okLabel: "重新辨識", cancelLabel: "取消", destructive: true },
        ],
      ],
    );
    assert.deepEqual(w.named("delete_result").concat(w.named("delete_row")), []);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

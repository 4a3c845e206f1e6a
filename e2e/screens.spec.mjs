// The screens at the smallest window and in both themes, in Chromium against the real program
// with the real stylesheet: at 900 x 600 the photo and the first field are in view without
// scrolling, also while a run is followed, and the export preview keeps the MRZ and travel-permit columns in view; every text
// of the workspace, the settings sections, the export preview and the tour meets its contrast
// in the light and the dark theme; a row is removed from the keyboard, the project menu button
// has a name, the MRZ line is shown whole, and a rebuilt tile strip shows the active tile.
// Screenshots of the workspace and the export preview at 900 x 600 in both themes go to the
// test artifacts folder. Rows are put into the page's state as `loadResults` does; every
// command the page sends goes to the real core unless a test answers it itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBrowser, call } from "./harness.mjs";
import { workspacePage, answerDialog, dialogLog, artifactsDir } from "./workspace_support.mjs";
import { lowContrastTexts } from "./contrast.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

const SCHEMES = ["light", "dark"];
const MRZ = "P<TWNLIN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<<|3123456785TWN8507158F3203086A123456789<<<<74";
const PHOTO =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="700" height="480"><rect width="700" height="480" fill="#d8e4dc"/>' +
      '<rect x="40" y="60" width="180" height="230" fill="#9fb3a6"/><text x="260" y="120" font-size="36">PASSPORT</text></svg>',
  );
const ROWS = [
  {
    row_id: "c0000001", chinese_name: "林美玲", english_name: "LIN MEI LING", sex: "F", date_of_birth: "19850715",
    id_number: "A123456789", passport_number: "312345678", passport_expiry_date: "20320308", mrz_raw: MRZ,
    mrz_validated: "true", passport_source: "p1.jpg", taibaozheng_number: "01234567", taibaozheng_valid_until: "20300101",
    taibaozheng_source: "t1.jpg",
  },
  {
    row_id: "c0000002", chinese_name: "王", english_name: "WANG DA MING", sex: "M", date_of_birth: "1990/13/01",
    passport_number: "300000001", passport_expiry_date: "20300101", mrz_validated: "false", name_review: "1",
    doc_type_review: "1", passport_source: "p2.jpg",
  },
  {
    row_id: "c0000003", chinese_name: "陳怡婷", english_name: "CHEN YI TING", sex: "F", date_of_birth: "19900305",
    id_number: "B223456789", passport_number: "398765432", passport_expiry_date: "20300102", mrz_validated: "manual",
    field_corrected: "passport_id_swapped", passport_source: "p3.jpg",
  },
  {
    row_id: "c0000004", english_name: "HUANG CHIH MING", sex: "M", date_of_birth: "19780203", field_review: "1",
    taibaozheng_number: "0123456", taibaozheng_valid_until: "20300101", taibaozheng_source: "t4.jpg",
  },
];

async function showRows(page, rows, { active = rows.length ? rows[0].row_id : null, pending = 0 } = {}) {
  await page.evaluate(
    ({ rows, active, pending, photo }) => {
      for (const row of rows) {
        for (const key of ["passport_source", "taibaozheng_source"]) {
          if (row[key]) _imgCache[currentProject + "/" + row[key]] = photo;
        }
      }
      results = rows;
      activeRowId = active;
      pendingCount = pending;
      render();
    },
    { rows, active, pending, photo: PHOTO },
  );
}

const rect = (page, selector) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height };
  });
const inWindow = (r, vh, vw) => r.top >= 0 && r.bottom <= vh && r.left >= 0 && r.right <= vw;

function assertReadable({ checked, failures }, where) {
  assert.ok(checked > 0, `${where}: no text checked`);
  assert.deepEqual(failures, [], `${where}: ${checked} texts checked`);
}

test("900 x 600: the photo and the first field in view without scrolling, in both themes", async () => {
  const w = await workspacePage(chromium, { width: 900, height: 600, before: (host) => call(host, "create_project", { name: "小視窗團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    for (const scheme of SCHEMES) {
      await page.emulateMedia({ colorScheme: scheme });
      // A photo waiting keeps the "辨識" button in the header, its widest form.
      for (const row of ROWS) {
        await showRows(page, ROWS, { active: row.row_id, pending: 1 });
        const where = `${scheme}, row ${row.row_id}`;
        const slot = row.passport_source ? "P" : "T";
        await page.locator(`.photo-slot[data-slot="${slot}"] img.photo-img`).waitFor();
        const photo = await rect(page, `.photo-slot[data-slot="${slot}"] .photo-card`);
        assert.ok(inWindow(photo, 600, 900), `${where}: photo card at ${JSON.stringify(photo)}`);
        // The first field is wholly inside the window and inside the workspace's own view.
        const first = await rect(page, "#workspace .field-input");
        const view = await rect(page, "#workspace");
        assert.ok(inWindow(first, 600, 900) && first.bottom <= view.bottom, `${where}: first field at ${JSON.stringify(first)}, view ${JSON.stringify(view)}`);
        assert.equal(await page.evaluate(() => $("workspace").scrollTop), 0);
        if (row === ROWS[0]) {
          const shot = join(artifactsDir(), `workspace-900x600-${scheme}.png`);
          await page.screenshot({ path: shot });
          console.log(`# screenshot of the workspace at 900 x 600 (${scheme}): ${shot}`);
        }
      }
    }

    // A followed run shows the band in the header, in the place kept for it beside the counts;
    // the tiles do not move when it shows or goes.
    await showRows(page, ROWS);
    const idleTiles = (await rect(page, "#tileStrip")).top;
    const idleBand = await rect(page, "#progressBar");
    await page.evaluate(() => {
      _phaseState = progressState({ status: "processing", total: 4, preprocessed: 1, processed: 0 });
      pollTimer = setInterval(() => {}, 100000);
      render();
    });
    const bar = await rect(page, "#progressBar");
    const tiles = await rect(page, "#tileStrip");
    assert.ok(await page.locator("#progressBar").isVisible());
    assert.deepEqual([bar.top, bar.height], [idleBand.top, idleBand.height]);
    assert.ok(bar.bottom <= (await rect(page, ".ws-header")).bottom && bar.bottom <= tiles.top, JSON.stringify(bar));
    assert.equal(tiles.top, idleTiles);
    await page.evaluate(() => {
      clearInterval(pollTimer);
      pollTimer = null;
      _phaseState = null;
      render();
    });
    assert.equal((await rect(page, "#tileStrip")).top, idleTiles);
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("export preview at 900 px: the travel-permit and MRZ columns in view, in both themes", async () => {
  const w = await workspacePage(chromium, { width: 900, height: 600, before: (host) => call(host, "create_project", { name: "匯出團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    // The columns the operator checks last: both travel-permit columns and the MRZ mark.
    const lastColumns = () =>
      page.evaluate(() => {
        const wrap = document.querySelector("#exportModal .export-table-wrap");
        const view = wrap.getBoundingClientRect();
        const left = view.left + wrap.clientLeft;
        const right = left + wrap.clientWidth;
        const cells = Array.from(document.querySelectorAll("#exportModal tr")).flatMap((tr) => Array.from(tr.children).slice(8));
        const outside = cells.filter((c) => {
          const r = c.getBoundingClientRect();
          return r.left < left - 0.5 || r.right > right + 0.5;
        });
        return { outside: outside.map((c) => c.textContent), cells: cells.length, scroll: wrap.scrollWidth - wrap.clientWidth };
      });
    for (const scheme of SCHEMES) {
      await page.emulateMedia({ colorScheme: scheme });
      await showRows(page, ROWS);
      await page.locator("#wsExport").click();
      await page.locator("#exportModal.active .export-table").waitFor();
      await page.waitForTimeout(300); // the box slides in over 0.18 s
      const fit = await lastColumns();
      assert.equal(fit.cells, 3 * (ROWS.length + 1));
      assert.deepEqual(fit.outside, [], scheme);
      assert.equal(fit.scroll, 0, `${scheme}: the table fits the box`);
      assert.deepEqual(await page.locator("#exportModal thead th").allTextContents(), [
        "#", "中文姓名", "英文姓名", "性別", "出生日期", "身分證字號", "護照號碼", "有效日期", "臺胞證號碼", "有效日期", "MRZ",
      ]);
      const shot = join(artifactsDir(), `export-preview-900x600-${scheme}.png`);
      await page.screenshot({ path: shot });
      console.log(`# screenshot of the export preview at 900 x 600 (${scheme}): ${shot}`);
      await page.keyboard.press("Escape");
      await page.locator("#exportModal.active").waitFor({ state: "detached" });
    }

    // Values too long to fit: the table scrolls, and the MRZ column stays at its right edge.
    const long = Object.assign({}, ROWS[0], { row_id: "c0000009", chinese_name: "歐陽".repeat(12), id_number: "X".repeat(40) });
    await showRows(page, ROWS.concat([long]));
    await page.locator("#wsExport").click();
    await page.locator("#exportModal.active .export-table").waitFor();
    await page.waitForTimeout(300);
    const mrz = await page.evaluate(() => {
      const wrap = document.querySelector("#exportModal .export-table-wrap");
      const right = wrap.getBoundingClientRect().left + wrap.clientLeft + wrap.clientWidth;
      const marks = Array.from(document.querySelectorAll("#exportModal tr > :last-child")).map((c) => c.getBoundingClientRect());
      return { scroll: wrap.scrollWidth - wrap.clientWidth, out: marks.filter((r) => r.right > right + 0.5 || r.left > right).length };
    });
    assert.ok(mrz.scroll > 0, "the long values make the table scroll");
    assert.equal(mrz.out, 0, "every MRZ cell is in view");
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("every text meets its contrast in both themes: workspace, export preview, settings, tour", async () => {
  const w = await workspacePage(chromium, { width: 1280, height: 800, before: (host) => call(host, "create_project", { name: "對比團" }) });
  const { page } = w;
  // A running server with a webhook, so that the LAN section shows all its cards.
  const lan = {
    enabled: true, running: true, port: 9898, webhookUrl: "https://example.com/hook", ips: ["192.168.1.20", "10.0.0.5"],
    url: "http://192.168.1.20:9898/?t=abcdef", qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>', locked: false,
  };
  await page.route("**/ipc/lan_status", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value: lan }) }));
  try {
    await page.locator("#dropZone").waitFor();
    for (const scheme of SCHEMES) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.locator('#topnav .nav-tab[data-route="home"]').click();
      // The empty project: the drop zone and its link.
      await showRows(page, []);
      assertReadable(await lowContrastTexts(page), `${scheme} drop zone`);

      // Rows of every look: the active tile, banners of both tones, locked, attention and edited
      // fields, the counts of the header, the pending chip and a followed run's step chips.
      await showRows(page, ROWS, { active: "c0000002", pending: 2 });
      await page.locator("#workspace .field-input[data-key=english_name]").fill("WANG DA-MING");
      await page.locator("#workspace .field-input[data-key=english_name]").press("Enter");
      await page.evaluate(() => {
        _phaseState = progressState({ status: "processing", total: 4, preprocessed: 4, processed: 1, skipped: 1 });
        pollTimer = setInterval(() => {}, 100000);
        render();
      });
      assertReadable(await lowContrastTexts(page), `${scheme} workspace`);
      for (const id of ["c0000001", "c0000003", "c0000004"]) {
        await page.locator(`#tileStrip .tile[data-row-id="${id}"]`).click();
        assertReadable(await lowContrastTexts(page, "#mainContent"), `${scheme} workspace row ${id}`);
      }
      await page.evaluate(() => {
        _phaseState = progressState({ status: "done", total: 4, preprocessed: 4, processed: 4 });
        clearInterval(pollTimer);
        pollTimer = null;
        render();
      });
      assertReadable(await lowContrastTexts(page, "#progressBar"), `${scheme} finished run`);

      await page.locator("#wsExport").click();
      await page.locator("#exportModal.active .export-table").waitFor();
      await page.waitForTimeout(300);
      assertReadable(await lowContrastTexts(page, "#exportModal"), `${scheme} export preview`);
      await page.keyboard.press("Escape");
      await page.locator("#exportModal.active").waitFor({ state: "detached" });
      await page.evaluate(() => {
        _phaseState = null;
        editedRows = {};
      });

      // Every section of the settings page; About with an update on offer.
      await page.locator('#topnav .nav-tab[data-route="settings"]').click();
      await page.waitForFunction(() => _sysInfo !== null);
      const sections = {
        vlm: "#ocrModelList .model-card",
        security: ".settings-section *",
        notify: "#notifyBody .info-table",
        lan: "#lanLinksCard",
        about: "#updateOffer button",
      };
      await page.evaluate(() => {
        _updateInfo = { version: "9.9.9", current_version: "0.1.0", notes: "修正" };
      });
      for (const [id, ready] of Object.entries(sections)) {
        await page.locator(`.settings-nav-btn[data-section="${id}"]`).click();
        await page.locator(`.settings-inner[data-section="${id}"] ${ready}`).first().waitFor();
        assertReadable(await lowContrastTexts(page), `${scheme} settings ${id}`);
      }
      await page.evaluate(() => {
        _updateInfo = null;
        renderTopNav();
      });

      // The tour: its tooltip reads, and its veil dims the page (more strongly in the dark).
      await page.evaluate(() => startOnboarding());
      await page.locator("#tourTooltip .tour-title").waitFor();
      assertReadable(await lowContrastTexts(page, "#tourTooltip"), `${scheme} tour`);
      const veil = await page.locator("#tourVeil").evaluate((el) => getComputedStyle(el).fill);
      const alpha = Number((/rgba\([^)]*,\s*([\d.]+)\)/.exec(veil) || [])[1]);
      assert.ok(scheme === "dark" ? alpha >= 0.75 : alpha >= 0.5, `${scheme} veil ${veil}`);
      await page.locator("#tourTooltip button", { hasText: "跳過導覽" }).click();
      await page.locator("#tourOverlay").waitFor({ state: "detached" });
    }
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("keyboard: a row removed from its tile, named in the question; the project menu button has a name", async () => {
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "鍵盤團" }) });
  const { page, host } = w;
  try {
    await page.locator("#dropZone").waitFor();
    await showRows(page, ROWS);
    const tile = (id) => page.locator(`#tileStrip .tile[data-row-id="${id}"]`);
    const asked = async () => (await dialogLog(host)).filter((d) => d.kind === "confirm").map((d) => d.message);
    const question = (name) => `確定移除「${name}」這筆記錄？將永久移除照片與辨識結果。`;

    // Tab from a tile reaches its x button, named after the row; Enter asks, naming the row.
    await tile("c0000003").focus();
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => ({ cls: document.activeElement.className, name: document.activeElement.getAttribute("aria-label") }));
    assert.deepEqual(focused, { cls: "tile-remove", name: "移除此筆記錄：陳怡婷" });
    assert.equal(await tile("c0000003").locator(".tile-remove").isVisible(), true);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await asked(), [question("陳怡婷")]);
    assert.deepEqual(w.named("delete_result"), [], "declined: nothing removed");

    // Delete on a focused tile asks too; a row without a Chinese name goes by its English one.
    await answerDialog(host, "confirm", true);
    await tile("c0000004").focus();
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => document.querySelectorAll(".toast-text").length > 0);
    assert.deepEqual((await asked()).slice(1), [question("HUANG CHIH MING")]);
    assert.deepEqual(w.named("delete_result").map((c) => c.args.rowId), ["c0000004"]);
    // Keys other than Delete on the tile remove nothing.
    await tile("c0000001").focus();
    await page.keyboard.press("Backspace");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await asked()).length, 2);

    // The project's menu button: reached with Tab from its item, named, and opened with Enter.
    const item = page.locator("#projectList .project-item").first();
    await item.focus();
    await page.keyboard.press("Tab");
    const kebab = await page.evaluate(() => ({
      cls: document.activeElement.className,
      name: document.activeElement.getAttribute("aria-label"),
      expanded: document.activeElement.getAttribute("aria-expanded"),
    }));
    assert.deepEqual(kebab, { cls: "icon-btn kebab-btn", name: "專案選單：鍵盤團", expanded: "false" });
    await page.keyboard.press("Enter");
    await page.locator(".project-item .kebab-menu").waitFor();
    assert.equal(await page.locator(".project-item .kebab-btn").first().getAttribute("aria-expanded"), "true");
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

test("the MRZ line is shown whole at every width; the active tile stays in view after a rebuild", async () => {
  const w = await workspacePage(chromium, { width: 1280, height: 800, before: (host) => call(host, "create_project", { name: "長列團" }) });
  const { page } = w;
  try {
    await page.locator("#dropZone").waitFor();
    // Many rows, so that the tile strip scrolls sideways.
    const rows = Array.from({ length: 40 }, (_, i) =>
      Object.assign({}, ROWS[0], { row_id: "d" + String(i).padStart(7, "0"), chinese_name: "旅客" + (i + 1) }),
    );
    for (const [width, height] of [[1280, 800], [1000, 700], [961, 700], [900, 600], [700, 600]]) {
      await page.setViewportSize({ width, height });
      await showRows(page, rows, { active: rows[0].row_id });
      const mrz = page.locator('#workspace .field-input[data-key="mrz_raw"]');
      assert.equal(await mrz.inputValue(), MRZ);
      const shown = await mrz.evaluate((el) => {
        const s = getComputedStyle(el);
        const lines = (el.scrollHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)) / parseFloat(s.lineHeight);
        return { lines: Math.round(lines * 10) / 10, hiddenX: el.scrollWidth - el.clientWidth, hiddenY: el.scrollHeight - el.clientHeight, font: s.fontFamily };
      });
      assert.equal(shown.lines, 2, `${width}: ${JSON.stringify(shown)}`);
      assert.ok(shown.hiddenX <= 0 && shown.hiddenY <= 0, `${width}: ${JSON.stringify(shown)}`);
      assert.match(shown.font, /mono/i);

      // The active tile far to the right is in view after a full rebuild.
      await page.evaluate((id) => {
        activeRowId = id;
        render();
      }, rows[37].row_id);
      const view = await page.evaluate(() => {
        const strip = $("tileStrip").getBoundingClientRect();
        const t = document.querySelector("#tileStrip .tile.active").getBoundingClientRect();
        return { inside: t.left >= strip.left && t.right <= strip.right, scrolled: $("tileStrip").scrollLeft };
      });
      assert.ok(view.inside && view.scrolled > 0, `${width}: ${JSON.stringify(view)}`);
    }
    assert.deepEqual(w.errors, []);
  } finally {
    await w.close();
  }
});

// The frame after unlocking and the project sidebar in Chromium against the real program:
// dialogs, toasts, dates, the narrow layout, and creating, renaming and removing projects
// through the real project commands.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startBrowser, openPage, setupPin, call } from "./harness.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

async function unlockedPage(options) {
  const host = await startHost();
  const opened = await openPage(chromium.browser, host, options);
  await opened.page.locator("#lockOverlay[data-mode=setup]").waitFor();
  await setupPin(opened.page);
  await opened.page.locator("#topnav .nav-tab").first().waitFor();
  return { host, ...opened };
}

async function sidebarNames(page) {
  return page.locator("#projectList .project-name").allTextContents();
}

test("frame: tabs, dialogs close only from outside the box, dates, no context menu, narrow layout", async () => {
  const { host, page, errors, close } = await unlockedPage();
  try {
    assert.deepEqual(await page.locator("#topnav .nav-tab").allTextContents(), ["主頁", "設定"]);
    assert.equal(await page.locator("#topnav .brand").textContent(), "Kardelo");

    await page.locator("#newProjectBtn").click();
    const modal = page.locator("#projectModal");
    await modal.locator(".modal-box").waitFor();
    assert.equal(await modal.locator(".modal-title").textContent(), "新增專案");
    assert.equal(await modal.locator(".modal-subtitle").textContent(), "建立一個新的辨識專案。");
    assert.equal(await modal.locator("label").textContent(), "專案名稱");
    assert.equal(await modal.locator("input").getAttribute("placeholder"), "例：2026-05 入境團");
    assert.deepEqual(await modal.locator(".modal-footer button").allTextContents(), ["取消", "建立"]);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "projectNameInput");
    await modal.locator(".modal-body").click();
    assert.ok(await modal.evaluate((el) => el.classList.contains("active")), "a click inside the box keeps it open");
    await page.mouse.click(5, 400);
    assert.ok(!(await modal.evaluate((el) => el.classList.contains("active"))), "a click on the backdrop closes it");

    // An empty name does nothing and sends nothing.
    await page.locator("#newProjectBtn").click();
    await modal.locator("input").fill("   ");
    await modal.locator("#projectModalSubmit").click();
    assert.ok(await modal.evaluate((el) => el.classList.contains("active")));
    await modal.locator(".modal-close").click();

    const dates = await page.evaluate(() => [
      fmtProjectMtime({ updated_at: "2026-05-22T01:25:00+08:00", created_at: "2020-01-01T00:00:00Z" }),
      fmtProjectMtime({ updated_at: "", created_at: "2025-12-31T23:59:59+08:00" }),
      fmtProjectMtime({ id: "20260522_012500_a1b2c3" }),
      fmtProjectMtime({ updated_at: "yesterday at noon" }),
      fmtProjectMtime({}),
    ]);
    assert.deepEqual(dates, ["2026/05/22", "2025/12/31", "2026/05/22", "yesterday ", ""]);

    const prevented = await page.evaluate(() => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById("mainContent").dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);

    // Toasts: text only, above dialogs, gone after 2.5 s plus the fade.
    await page.evaluate(() => toast("<b>x</b>", "error"));
    const t = page.locator("#toastStack .toast").last();
    assert.equal(await t.locator(".toast-text").textContent(), "<b>x</b>");
    assert.equal(await t.locator("b").count(), 0);
    await t.waitFor({ state: "detached", timeout: 5000 });

    // The settings tab hides the sidebar; its security section shows the PIN rows.
    await page.locator(".nav-tab[data-route=settings]").click();
    await page.locator(".settings-nav-btn[data-section=security]").click();
    await page.locator(".info-row").first().waitFor();
    assert.ok(await page.locator("#sidebar").isHidden());
    assert.deepEqual(await page.locator(".info-label").allTextContents(), ["PIN 碼", "生物辨識登入"]);
    assert.equal(await page.locator(".settings-note").textContent(), "此裝置不支援生物辨識登入，請使用 PIN 碼保護辨識資料。");

    // Change PIN: a wrong current PIN keeps the dialog open with the core's text in its line.
    await page.locator("#changePinBtn").click();
    await page.locator("#cpOld").fill("9999");
    await page.locator("#cpNew").fill("5678");
    await page.locator("#cpNew2").fill("5678");
    await page.locator("#cpSave").click();
    await page.locator("#cpError", { hasText: "目前的 PIN 碼不正確" }).waitFor();
    assert.ok(await page.locator("#pinModal").evaluate((el) => el.classList.contains("active")));
    await page.locator("#cpOld").fill("1234");
    await page.locator("#cpSave").click();
    await page.locator("#toastStack .toast-text", { hasText: "PIN 碼已更新" }).waitFor();
    assert.ok(!(await page.locator("#pinModal").evaluate((el) => el.classList.contains("active"))));

    await page.locator(".nav-tab[data-route=home]").click();
    await page.setViewportSize({ width: 720, height: 700 });
    assert.ok(!(await page.locator("#sidebar").isVisible()), "no sidebar at 720 px");
    await page.setViewportSize({ width: 1000, height: 700 });
    assert.ok(await page.locator("#sidebar").isVisible());
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await host.stop();
  }
});

test("sidebar: create, markup shown literally, rename, remove the open project", async () => {
  const { host, page, errors, close } = await unlockedPage();
  try {
    assert.equal(await page.locator(".sidebar-empty-title").textContent(), "尚無專案");
    assert.equal(await page.locator(".sidebar-empty-hint").textContent(), "點上方「新增專案」開始。");
    assert.equal(await page.locator(".empty-title").textContent(), "還沒有專案");

    const create = async (name) => {
      await page.locator("#newProjectBtn").click();
      await page.locator("#projectNameInput").fill(name);
      await page.locator("#projectNameInput").press("Enter");
      await page.locator("#projectModal:not(.active)").waitFor({ state: "attached" });
    };
    const tricky = '<img src=x onerror="window.__pwned=1"><b>團</b> & "A"';
    await create("  第一團  ");
    await page.locator("#toastStack .toast-text", { hasText: "專案已建立" }).first().waitFor();
    await page.waitForTimeout(1100); // the list is ordered by change time, kept to the second
    await create(tricky);
    await page.waitForFunction(() => document.querySelectorAll("#projectList .project-item").length === 2);

    assert.deepEqual(await sidebarNames(page), [tricky, "第一團"], "newest first, names trimmed");
    assert.equal(await page.locator("#projectList img, #projectList b").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator(".project-item.active .project-name").textContent(), tricky, "the new project is open");
    assert.equal(await page.locator(".sidebar-section span").nth(1).textContent(), "2");
    assert.equal(await page.locator(".project-item.active .project-count").textContent(), "0 筆記錄");
    assert.match(await page.locator(".project-item.active .project-date").textContent(), /^\d{4}\/\d{2}\/\d{2}$/);

    // Opening another project by clicking it.
    await page.locator(".project-item", { hasText: "第一團" }).click();
    await page.waitForFunction(() => document.querySelector(".project-item.active .project-name").textContent === "第一團");

    // Rename through the menu: only spaces does nothing; a new name keeps the project open.
    const active = page.locator(".project-item.active");
    await active.locator(".kebab-btn").click();
    assert.deepEqual(await page.locator(".kebab-menu .kebab-item").allTextContents(), ["編輯", "移除"]);
    await page.mouse.click(900, 600);
    assert.equal(await page.locator(".kebab-menu").count(), 0, "a click elsewhere closes the menu");
    await active.locator(".kebab-btn").click();
    await page.locator(".kebab-item", { hasText: "編輯" }).click();
    assert.equal(await page.locator("#projectModal .modal-title").textContent(), "編輯專案");
    assert.equal(await page.locator("#projectNameInput").inputValue(), "第一團");
    await page.locator("#projectNameInput").fill("   ");
    await page.locator("#projectModalSubmit").click();
    assert.ok(await page.locator("#projectModal").evaluate((el) => el.classList.contains("active")));
    await page.locator("#projectNameInput").fill("第二團");
    await page.locator("#projectModalSubmit").click();
    await page.locator("#toastStack .toast-text", { hasText: "已重新命名" }).waitFor();
    await page.waitForFunction(() => document.querySelector(".project-item.active .project-name").textContent === "第二團");

    // Remove the open project: the confirmation names it, the other one opens.
    await page.locator(".project-item.active .kebab-btn").click();
    await page.locator(".kebab-item", { hasText: "移除" }).click();
    assert.equal(await page.locator("#confirmModal .modal-title").textContent(), "移除專案");
    assert.equal(await page.locator("#confirmModal .modal-subtitle").textContent(), "「第二團」將被永久移除，包含所有記錄。此操作無法復原。");
    await page.locator("#confirmModalSubmit").click();
    await page.locator("#toastStack .toast-text", { hasText: "專案已刪除" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll("#projectList .project-item").length === 1);
    assert.equal(await page.locator(".project-item.active .project-name").textContent(), tricky);
    assert.equal(await page.locator("#projectTitle, .project-header, #mainContent h1").first().textContent(), tricky);

    // Removing the last project shows the empty home screen.
    await page.locator(".project-item.active .kebab-btn").click();
    await page.locator(".kebab-item", { hasText: "移除" }).click();
    await page.locator("#confirmModalSubmit").click();
    await page.locator(".empty-title").waitFor();
    assert.equal(await page.locator(".empty-title").textContent(), "還沒有專案");
    assert.deepEqual(await call(host, "list_projects"), []);
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await host.stop();
  }
});

test("sidebar: at start the first project of the list is opened", async () => {
  const host = await startHost();
  try {
    assert.deepEqual(await call(host, "list_projects"), [], "a new data folder holds no project");
    await call(host, "create_project", { name: "舊團" });
    await new Promise((r) => setTimeout(r, 1100)); // change times are kept to the second
    await call(host, "create_project", { name: "新團" });
    const listed = await call(host, "list_projects");
    assert.deepEqual(listed.map((p) => p.name), ["新團", "舊團"], "the list comes newest first");
    const { page, close } = await openPage(chromium.browser, host);
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(page);
    await page.locator(".project-item.active").waitFor();
    assert.deepEqual(await sidebarNames(page), ["新團", "舊團"]);
    assert.equal(await page.locator(".project-item.active .project-name").textContent(), "新團");
    await close();
  } finally {
    await host.stop();
  }
});

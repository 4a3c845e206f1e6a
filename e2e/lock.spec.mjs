// The lock screen in Chromium against the real program: first-start setup, the format texts,
// unlock with wrong and right PINs, the core's lockout, and no project command before unlock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startHost, startBrowser, openPage, setupPin, waitForPinFocus, call, LOCK_SCREEN_COMMANDS } from "./harness.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

test("first start shows PIN setup and checks the entries before sending anything", async () => {
  const host = await startHost();
  try {
    const { page, ipc, errors, close } = await openPage(chromium.browser, host);
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    assert.equal(await page.locator("#lockTitle").textContent(), "設定 PIN 碼");
    assert.equal(await page.locator("#lockSubmit").textContent(), "建立並進入");
    assert.equal(await page.locator("#lockPin").getAttribute("placeholder"), "輸入 PIN 碼");
    assert.equal(await page.locator("#lockPin2").getAttribute("placeholder"), "再次輸入 PIN 碼");
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "lockPin");

    const cases = [
      { first: "", second: "", text: "PIN 碼只能包含數字" },
      { first: "123", second: "123", text: "PIN 碼長度需為 4–8 位數字" },
      { first: "1234", second: "1235", text: "兩次輸入的 PIN 碼不一致" },
    ];
    for (const c of cases) {
      await page.locator("#lockPin").fill(c.first);
      await page.locator("#lockPin2").fill(c.second);
      await page.locator("#lockSubmit").click();
      assert.equal(await page.locator("#lockError").textContent(), c.text, JSON.stringify(c));
      assert.ok(await page.locator("#lockError").isVisible());
    }
    assert.deepEqual(ipc, ["auth_status"], "format failures send no command");

    // Only digits can be entered, at most eight.
    await page.locator("#lockPin").fill("");
    await page.locator("#lockPin").pressSequentially("12ab34５6789");
    assert.equal(await page.locator("#lockPin").inputValue(), "12346789");

    await page.locator("#lockPin").fill("2468");
    await page.locator("#lockPin2").fill("2468");
    await page.keyboard.press("Enter");
    await page.locator("#lockOverlay").waitFor({ state: "detached" });
    assert.ok(existsSync(join(host.dataHome, "com.zelvor.desktop", ".pin_hash")));
    assert.equal(await page.locator(".nav-tab.active").textContent(), "主頁");
    assert.deepEqual(errors, []);
    await close();
  } finally {
    await host.stop();
  }
});

test("unlock: empty, wrong and right PINs, the lockout text, and no project command before unlock", async () => {
  const first = await startHost();
  const dataHome = first.dataHome;
  {
    const { page, close } = await openPage(chromium.browser, first);
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(page, "13579");
    await close();
  }
  await first.stop({ keepData: true });

  const host = await startHost(dataHome);
  try {
    const { page, ipc, close } = await openPage(chromium.browser, host);
    await page.locator("#lockOverlay[data-mode=unlock]").waitFor();
    assert.equal(await page.locator("#lockTitle").textContent(), "解鎖");
    assert.equal(await page.locator("#lockPin").getAttribute("placeholder"), "PIN 碼");
    assert.equal(await page.locator("#lockPin2").count(), 0);
    assert.equal(await page.locator("#lockBiometric").count(), 0, "no biometric button on this platform");
    await waitForPinFocus(page);

    await page.locator("#lockSubmit").click();
    assert.equal(await page.locator("#lockError").textContent(), "請輸入 PIN 碼");
    assert.ok(!ipc.includes("verify_pin"), "an empty field sends nothing");

    // Wrong PINs: the field is emptied and focused again; the third and fourth warn of the
    // pause, and the fifth starts it.
    const lines = ["PIN 碼錯誤", "PIN 碼錯誤", "PIN 碼錯誤，再錯 2 次將暫停輸入 30 秒", "PIN 碼錯誤，再錯 1 次將暫停輸入 30 秒"];
    for (const [i, line] of lines.entries()) {
      await page.locator("#lockPin").fill("0000");
      await page.locator("#lockPin").press("Enter");
      await page.waitForFunction((t) => document.getElementById("lockError").textContent === t && document.getElementById("lockPin").value === "", line);
      assert.equal(await page.evaluate(() => document.activeElement.id), "lockPin", "after wrong PIN " + (i + 1));
    }
    await page.locator("#lockPin").fill("0000");
    await page.locator("#lockPin").press("Enter");
    await page.waitForFunction(() => /^PIN 碼錯誤次數過多，請於 \d+ 秒後再試$/.test(document.getElementById("lockError").textContent));
    const seconds = async () => Number(/請於 (\d+) 秒/.exec(await page.locator("#lockError").textContent())[1]);
    const first5 = await seconds();
    assert.ok(first5 === 30 || first5 === 29, String(first5));
    assert.equal(await page.locator("#lockPin").inputValue(), "");
    assert.equal(await page.locator("#lockPin").isDisabled(), true);
    await page.waitForFunction(() => document.getElementById("lockSubmit").disabled);
    // The seconds count down.
    await page.waitForFunction((n) => Number(/請於 (\d+) 秒/.exec(document.getElementById("lockError").textContent)[1]) < n, first5);

    // A page that did not count the wrong PINs (reloaded) learns of the pause from the core:
    // the same line in Chinese after the page's prefix, counting down, the field emptied.
    await page.reload();
    await page.locator("#lockOverlay[data-mode=unlock]").waitFor();
    await waitForPinFocus(page);
    await page.locator("#lockPin").fill("13579");
    await page.locator("#lockSubmit").click();
    await page.waitForFunction(() => document.getElementById("lockError").textContent.startsWith("驗證失敗："));
    assert.match(await page.locator("#lockError").textContent(), /^驗證失敗：PIN 碼錯誤次數過多，請於 \d+ 秒後再試$/);
    assert.equal(await page.locator("#lockPin").inputValue(), "");
    assert.equal(await page.locator("#lockPin").isDisabled(), true);
    const fromCore = await seconds();
    assert.ok(fromCore >= 1 && fromCore <= 29, String(fromCore));
    // When the pause ends the field is free and focused again, and the core takes a PIN again.
    await page.waitForFunction(() => !document.getElementById("lockPin").disabled, null, { timeout: 40000 });
    assert.equal(await page.locator("#lockError").isVisible(), false);
    assert.equal(await page.locator("#lockSubmit").isDisabled(), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "lockPin");
    await page.locator("#lockPin").fill("0000");
    await page.locator("#lockPin").press("Enter");
    // The core's count was not cleared by the pause: this wrong PIN pauses again at once.
    await page.waitForFunction(() => /請於 \d+ 秒後再試$/.test(document.getElementById("lockError").textContent));

    // Nothing but the lock screen's commands went out while locked.
    const outside = ipc.filter((name) => !LOCK_SCREEN_COMMANDS.has(name));
    assert.deepEqual(outside, [], "commands sent before unlock: " + outside.join(", "));
    assert.equal(await page.locator("#sidebar").evaluate((el) => el.children.length), 0);
    assert.equal(await page.locator("#mainContent").evaluate((el) => el.children.length), 0);
    await close();
  } finally {
    await host.stop();
  }
});

test("a reload of an unlocked application goes straight in, and the right PIN unlocks", async () => {
  const first = await startHost();
  const dataHome = first.dataHome;
  {
    const { page, close } = await openPage(chromium.browser, first);
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(page, "8080");
    await close();
  }
  await first.stop({ keepData: true });

  const host = await startHost(dataHome);
  try {
    // While locked the project commands refuse or give their neutral answers.
    assert.deepEqual(await call(host, "auth_status"), { pin_set: true, biometric_available: false, biometric_enabled: false, unlocked: false });
    await assert.rejects(call(host, "create_project", { name: "x" }), { message: "locked" });
    assert.deepEqual(await call(host, "list_projects"), []);
    assert.equal(await call(host, "rename_project", { projectId: "20260101_000000_abcdef", name: "y" }), false);
    assert.equal(await call(host, "delete_project", { projectId: "20260101_000000_abcdef" }), false);
    await assert.rejects(call(host, "setup_pin", { pin: "1234" }), { message: "PIN 碼已設定" });

    const { page, ipc, close } = await openPage(chromium.browser, host);
    await page.locator("#lockOverlay[data-mode=unlock]").waitFor();
    await waitForPinFocus(page);
    await page.locator("#lockPin").fill("8080");
    await page.locator("#lockSubmit").click();
    await page.locator("#lockOverlay").waitFor({ state: "detached" });
    const unlockedAt = ipc.indexOf("verify_pin");
    assert.ok(unlockedAt >= 0);
    assert.ok(ipc.indexOf("list_projects") > unlockedAt, "projects are loaded after the unlock");
    assert.equal((await call(host, "create_project", { name: "團" })).name, "團");

    await page.reload();
    await page.locator("#topnav .nav-tab").first().waitFor();
    assert.equal(await page.locator("#lockOverlay").count(), 0);
    await close();
  } finally {
    await host.stop();
  }
});

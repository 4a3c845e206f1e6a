// The phone's side of the LAN server: the mobile upload page in Chromium at a phone-size
// viewport against the real program's LAN server (on 127.0.0.1 in test-host mode), with the
// desktop page open beside it. Every text of the page, in each of its states, meets its
// contrast whichever colour scheme the phone asks for.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost, startBrowser, openPage, setupPin, call } from "./harness.mjs";
import { writePassportPhotos } from "./documents.mjs";
import { recordToasts } from "./workspace_support.mjs";
import { lowContrastTexts } from "./contrast.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const PERSONS = [
  { surname: "CHEN", givenNames: "MEI LING", chineseName: "陳美玲", passportNumber: "312345678", birth: "900101", sex: "F", expiry: "300101", personalNumber: "A223456789" },
  { surname: "LIN", givenNames: "CHIH HAO", chineseName: "林志豪", passportNumber: "323456789", birth: "850505", sex: "M", expiry: "310505", personalNumber: "B123456780" },
];

// Every text of the phone page meets its contrast, in the light and the dark scheme.
async function assertReadable(page, where) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    const { checked, failures } = await lowContrastTexts(page);
    assert.ok(checked > 0, `${where} (${scheme}): no text checked`);
    assert.deepEqual(failures, [], `${where} (${scheme}): ${checked} texts checked`);
  }
}

async function phonePage(url) {
  const page = await chromium.browser.newPage();
  await page.setViewportSize({ width: 390, height: 844 });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  return { page, errors };
}

test("mobile page: pick a project, choose photos, upload, the desktop schedules the run", async () => {
  const host = await startHost();
  const dir = mkdtempSync(join(tmpdir(), "kardelo-lan-photos-"));
  const desktop = await openPage(chromium.browser, host);
  try {
    await desktop.page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(desktop.page);
    const toasts = await recordToasts(desktop.page);
    const name = "<b>團&</b>";
    const project = await call(host, "create_project", { name });

    const port = await freePort();
    const status = await call(host, "lan_set_config", { enabled: true, port, webhookUrl: null });
    assert.equal(status.running, true);
    assert.equal(status.port, port);
    assert.ok(status.url.length > 0, "no LAN address was found");
    assert.ok(status.qrSvg.startsWith("<svg xmlns="), "no QR code in the status");
    const token = new URL(status.url).searchParams.get("t");
    assert.match(token, /^[0-9a-f]{64}$/);

    // A stale token never gets past the list.
    const stale = await phonePage(`http://127.0.0.1:${port}/?t=${"0".repeat(64)}`);
    await stale.page.locator("#projList", { hasText: "存取權杖無效，請重新掃描電腦端顯示的 QR code 或網址" }).waitFor();
    await assertReadable(stale.page, "a refused token");
    await stale.page.close();

    const { page, errors } = await phonePage(`http://127.0.0.1:${port}/?t=${token}`);
    assert.equal(await page.title(), "Kardelo · 區網上傳");
    const button = page.locator("#projList button.proj");
    await button.waitFor();
    assert.equal(await button.locator(".name").textContent(), name, "the name was not shown literally");
    assert.equal(await button.locator(".count").textContent(), "0 筆");
    await assertReadable(page, "the project list");
    await button.click();
    assert.equal(await page.locator("#step1").isHidden(), true);
    assert.equal(await page.locator("#selName").textContent(), name);
    assert.equal(await page.locator("#submitBtn").isDisabled(), true);

    const paths = await writePassportPhotos(chromium.browser, dir, [
      { name: "p1.jpg", person: PERSONS[0] },
      { name: "p2.jpg", person: PERSONS[1] },
    ]);
    await page.locator("#passportInput").setInputFiles(paths);
    assert.equal(await page.locator("#passportCount").textContent(), "已選 2 張");
    assert.equal(await page.locator("#passportThumbs img").count(), 2);
    assert.equal(await page.locator("#submitBtn").isEnabled(), true);
    await assertReadable(page, "the pickers with photos chosen");

    await page.locator("#submitBtn").click();
    const ok = page.locator("#alert .msg.ok");
    await ok.waitFor({ timeout: 60000 });
    assert.equal(await ok.textContent(), "已上傳 2 張，已加入辨識排程，辨識完成後可於電腦端查看結果。");
    assert.equal(await page.locator("#passportCount").textContent(), "");
    assert.equal(await page.locator("#submitBtn").textContent(), "送出並加入辨識排程");
    assert.equal(await page.locator("#submitBtn").isDisabled(), true);
    await assertReadable(page, "the answer of an upload");

    await toasts.waitFor(`區網上傳：2 張已加入「${name}」辨識排程`);
    const run = await call(host, "get_status", { projectId: project.id });
    assert.ok(["processing", "done"].includes(run.status), `no run started: ${JSON.stringify(run)}`);
    assert.equal(run.total, 2);

    // The same photos again: nothing new, nothing scheduled. An answer that stored nothing is
    // a notice, not a success.
    await page.locator("#passportInput").setInputFiles(paths);
    await page.locator("#submitBtn").click();
    await page.locator("#alert .msg.note", { hasText: "已上傳 0 張" }).waitFor();
    assert.equal(await page.locator("#alert .msg").textContent(), "已上傳 0 張，略過重複 2 張，未排入辨識。");
    assert.equal(await page.locator("#alert .msg.ok").count(), 0);
    await assertReadable(page, "the notice of an upload that stored nothing");

    await page.locator("#changeProj").click();
    await page.locator("#projList button.proj").waitFor();
    assert.equal(await page.locator("#step2").isHidden(), true);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await desktop.close();
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

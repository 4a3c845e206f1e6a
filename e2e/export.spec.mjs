// The export preview in Chromium against the real program: the preview of the loaded rows, and
// both files saved through the save dialog (answered by the test) and read back from disk.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, call } from "./harness.mjs";
import { workspacePage, answerDialog, dialogLog } from "./workspace_support.mjs";

let chromium;
before(async () => {
  chromium = await startBrowser();
});
after(async () => {
  await chromium.stop();
});

const ROWS = [
  {
    row_id: "e0000001", chinese_name: "林美玲", english_name: "LIN, MEI-LING", sex: "女", date_of_birth: "1985.07.15",
    id_number: "A123456789", passport_number: "012345678", passport_expiry_date: "20320308", mrz_validated: "true",
  },
  { row_id: "e0000002", chinese_name: "=HYPERLINK(\"x\")", taibaozheng_number: "01234567", field_review: "1" },
];

test("export preview saves a CSV and a workbook where the save dialog says", async () => {
  const out = mkdtempSync(join(tmpdir(), "kardelo-export-"));
  const w = await workspacePage(chromium, { before: (host) => call(host, "create_project", { name: "台北 2024/03" }) });
  const { page, host } = w;
  try {
    await page.locator("#dropZone").waitFor();
    await page.evaluate((rows) => {
      results = rows;
      activeRowId = rows[0].row_id;
      render();
    }, ROWS);

    // CSV: the preview lists the rows; the download asks for a path and writes the page's text.
    const csvPath = join(out, "export.csv");
    await answerDialog(host, "save", csvPath);
    await page.locator("#wsExport").click();
    await page.locator("#exportModal.active").waitFor();
    assert.equal(await page.locator("#exportModal tbody tr").count(), 2);
    assert.equal(await page.locator("#exportModal .export-go").textContent(), "下載 CSV");
    await page.locator("#exportModal .export-go").click();
    await waitForFile(csvPath);
    const csv = readFileSync(csvPath, "utf8");
    assert.ok(csv.startsWith("\uFEFF"), "the CSV begins with a byte-order mark");
    assert.ok(!csv.endsWith("\n"), "no line feed after the last line");
    assert.ok(csv.includes("林美玲"));
    assert.ok(csv.includes("'012345678"), "numbers keep their leading zero for spreadsheets");
    assert.ok(csv.includes('"\'=HYPERLINK(""x"")"'), "a formula-like value is guarded by an apostrophe");
    assert.ok(csv.startsWith('\uFEFF"專案：台北 2024/03\u3000匯出時間：'), "the title line names the project");
    const saveDialog = (await dialogLog(host)).filter((d) => d.kind === "save");
    assert.equal(saveDialog.length, 1);

    // Workbook: switch the format, save, and find a zip container holding the sheet.
    const xlsxPath = join(out, "export.xlsx");
    await answerDialog(host, "save", xlsxPath);
    await page.locator("#wsExport").click();
    await page.locator('#exportModal .pill[data-format="xlsx"]').click();
    assert.equal(await page.locator("#exportModal .export-go").textContent(), "下載 Excel");
    await page.locator("#exportModal .export-go").click();
    await waitForFile(xlsxPath);
    const xlsx = readFileSync(xlsxPath);
    assert.equal(xlsx.subarray(0, 2).toString("latin1"), "PK");
    assert.ok(xlsx.includes(Buffer.from("xl/worksheets/sheet1.xml")));
  } finally {
    await w.close();
    rmSync(out, { recursive: true, force: true });
  }
});

async function waitForFile(path) {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      if (readFileSync(path).length > 0) return;
    } catch (_) {
      // not written yet
    }
    if (Date.now() > deadline) throw new Error("not written: " + path);
    await new Promise((r) => setTimeout(r, 100));
  }
}

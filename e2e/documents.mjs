// Passport data pages drawn by the page tests for whole recognition runs: a title line, a
// portrait box, printed fields with the Chinese name, and a TD3 machine-readable zone with
// correct check digits in OCR-B, 1400 × 1000 like the pipeline's own fixtures. Chromium draws
// them on a canvas (Debian's OCR-B and Noto Sans CJK) and encodes them as JPEG.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const OCR_B = process.env.KARDELO_OCRB_FONT || "/usr/share/fonts/opentype/ocr-b/OCRB.otf";

function charValue(c) {
  if (c >= "0" && c <= "9") return c.charCodeAt(0) - 48;
  if (c >= "A" && c <= "Z") return c.charCodeAt(0) - 55;
  return 0; // "<"
}

// The MRZ check digit of `s` (weights 7, 3, 1).
export function mrzCheck(s) {
  const weights = [7, 3, 1];
  let sum = 0;
  for (let i = 0; i < s.length; i++) sum += charValue(s[i]) * weights[i % 3];
  return String(sum % 10);
}

const pad = (s, n) => (s + "<".repeat(n)).slice(0, n);

// The two TD3 lines of a Taiwan passport holder:
// {surname, givenNames, chineseName, passportNumber, birth (YYMMDD), sex, expiry (YYMMDD), personalNumber}.
export function td3Lines(p) {
  const line1 = pad("P<TWN" + p.surname + "<<" + p.givenNames.replace(/ /g, "<"), 44);
  const doc = pad(p.passportNumber, 9);
  const personal = pad(p.personalNumber, 14);
  let line2 = doc + mrzCheck(doc) + "TWN" + p.birth + mrzCheck(p.birth) + p.sex + p.expiry + mrzCheck(p.expiry) + personal + mrzCheck(personal);
  const composite = line2.slice(0, 10) + line2.slice(13, 20) + line2.slice(21, 43);
  line2 += mrzCheck(composite);
  return [line1, line2];
}

// Draws one data page per person in a page of `browser` and writes them as JPEG files named
// `name` into `dir`, as PNG when the name ends in ".png" (any case), else as JPEG. Answers the
// paths.
export async function writePassportPhotos(browser, dir, pages) {
  const page = await browser.newPage();
  try {
    await page.goto("about:blank");
    const font = readFileSync(OCR_B).toString("base64");
    const paths = [];
    for (const { name, person, shift = 0 } of pages) {
      const type = /\.png$/i.test(name) ? "image/png" : "image/jpeg";
      const [l1, l2] = td3Lines(person);
      const dataUrl = await page.evaluate(
        async ({ font, person, l1, l2, shift, type }) => {
          if (!window.__ocrb) {
            const bytes = Uint8Array.from(atob(font), (c) => c.charCodeAt(0));
            window.__ocrb = new FontFace("KardeloOcrB", bytes.buffer);
            await window.__ocrb.load();
            document.fonts.add(window.__ocrb);
          }
          await document.fonts.load("34px 'Noto Sans CJK TC'", "中華民國護照");
          const canvas = document.createElement("canvas");
          canvas.width = 1400;
          canvas.height = 1000;
          const g = canvas.getContext("2d");
          g.fillStyle = "rgb(242,238,232)";
          g.fillRect(0, 0, 1400, 1000);
          g.fillStyle = "rgb(20,20,20)";
          const m = 60 + shift;
          g.font = "40px 'Noto Sans CJK TC'";
          g.fillText("中華民國護照  REPUBLIC OF CHINA  PASSPORT", m, 70);
          // Portrait box: a head and shoulders in greys.
          g.fillStyle = "rgb(185,190,196)";
          g.fillRect(m, 130, 300, 380);
          g.fillStyle = "rgb(120,110,100)";
          g.beginPath();
          g.ellipse(m + 150, 280, 75, 95, 0, 0, Math.PI * 2);
          g.fill();
          g.fillRect(m + 40, 400, 220, 110);
          g.fillStyle = "rgb(20,20,20)";
          const lines = [
            "Passport No. " + person.passportNumber,
            person.chineseName,
            "Surname " + person.surname,
            "Given names " + person.givenNames,
            "Nationality REPUBLIC OF CHINA",
            "Sex " + person.sex,
          ];
          let y = 160;
          g.font = "34px 'Noto Sans CJK TC'";
          for (const line of lines) {
            g.fillText(line, m + 360, y);
            y += 62;
          }
          g.font = "30px KardeloOcrB";
          g.fillText(l1, m, 800);
          g.fillText(l2, m, 848);
          return canvas.toDataURL(type, 0.92);
        },
        { font, person, l1, l2, shift, type },
      );
      const file = join(dir, name);
      writeFileSync(file, Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64"));
      paths.push(file);
    }
    return paths;
  } finally {
    await page.close();
  }
}

// A photo of something that is no document (a shop receipt: printed words, no passport or
// travel-permit text), 1200 × 900, written as JPEG into `dir` under `name`. Answers the path.
export async function writeReceiptPhoto(browser, dir, name) {
  const page = await browser.newPage();
  try {
    await page.goto("about:blank");
    const dataUrl = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 1200;
      canvas.height = 900;
      const g = canvas.getContext("2d");
      g.fillStyle = "rgb(245,240,235)";
      g.fillRect(0, 0, 1200, 900);
      g.fillStyle = "rgb(30,30,30)";
      g.font = "bold 64px sans-serif";
      let y = 150;
      for (const line of ["CORNER GROCERY", "MILK 2 x 45", "BREAD 1 x 60", "TOTAL 150", "THANK YOU"]) {
        g.fillText(line, 120, y);
        y += 150;
      }
      return canvas.toDataURL("image/jpeg", 0.92);
    });
    const file = join(dir, name);
    writeFileSync(file, Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64"));
    return file;
  } finally {
    await page.close();
  }
}

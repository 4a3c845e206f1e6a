// The whole update from the About page in Chromium: an installed copy of the program (a prefix
// with bin/kardelo and share/kardelo) checks a loopback HTTPS feed made by this test (its own
// self-signed certificate, trusted only through the program's test-feed setting), finds a newer
// version, downloads it with a moving progress bar, verifies its minisign signature (a key and
// signature made with Debian's minisign), swaps it in and, after "立即重新啟動", runs the new
// version with the same arguments in the same process.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync, createReadStream, statSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { KARDELO_BIN, startBrowser, setupPin, call } from "./harness.mjs";

const NEXT_BIN = process.env.KARDELO_NEXT_BIN;
let chromium;
let work;
before(async () => {
  chromium = await startBrowser();
  work = mkdtempSync(join(tmpdir(), "kardelo-update-"));
});
after(async () => {
  await chromium.stop();
  rmSync(work, { recursive: true, force: true });
});

// An installed copy: the launcher in bin/ and the program's library, built beside it, in lib/kardelo/.
function layPrefix(prefix, program) {
  mkdirSync(join(prefix, "bin"), { recursive: true });
  mkdirSync(join(prefix, "lib", "kardelo"), { recursive: true });
  mkdirSync(join(prefix, "share", "kardelo"), { recursive: true });
  copyFileSync(program, join(prefix, "bin", "kardelo"));
  chmodSync(join(prefix, "bin", "kardelo"), 0o755);
  const library = `lib${basename(program)}_program.so`;
  copyFileSync(join(dirname(program), library), join(prefix, "lib", "kardelo", library));
}

// The feed: /latest.json from `feed.manifest`, /pkg streamed from the package file.
async function startFeed(dir) {
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")], { stdio: "ignore" });
  const feed = { manifest: "{}", packagePath: null };
  const server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) }, (req, res) => {
    if (req.url === "/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(feed.manifest);
    } else if (req.url === "/pkg" && feed.packagePath) {
      res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": statSync(feed.packagePath).size });
      createReadStream(feed.packagePath, { highWaterMark: 256 * 1024 }).pipe(res);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  feed.base = "https://127.0.0.1:" + server.address().port;
  feed.ca = join(dir, "cert.pem");
  feed.close = () => new Promise((r) => server.close(r));
  return feed;
}

// Starts the installed program in test-host mode; `urls` collects every URL it prints (one per
// start of the program: a restart prints a new one from the same process).
function startInstalled(program, env) {
  const child = spawn(program, ["--test-host"], { env, stdio: ["ignore", "pipe", "pipe"] });
  const urls = [];
  const waiters = [];
  let out = "";
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.on("data", (d) => {
    out += d;
    let m;
    const re = /KARDELO_TEST_HOST_URL=(\S+)/g;
    const found = [];
    while ((m = re.exec(out))) found.push(m[1]);
    while (urls.length < found.length) urls.push(found[urls.length]);
    for (const w of waiters.splice(0)) w();
  });
  const nthUrl = async (n, ms = 60000) => {
    const deadline = Date.now() + ms;
    while (urls.length < n) {
      if (Date.now() > deadline || child.exitCode !== null) throw new Error("no URL #" + n + ": " + stderr);
      await new Promise((r) => {
        waiters.push(r);
        setTimeout(r, 500);
      });
    }
    return urls[n - 1];
  };
  return { child, nthUrl, stderr: () => stderr };
}

test("About page: check, download with progress, verify, install and restart into the new version", { timeout: 600000 }, async () => {
  assert.ok(KARDELO_BIN && NEXT_BIN, "KARDELO_BIN and KARDELO_NEXT_BIN must be set");
  const prefix = join(work, "kardelo");
  layPrefix(prefix, KARDELO_BIN);
  const next = join(work, "next");
  layPrefix(next, NEXT_BIN);
  writeFileSync(join(next, "share", "kardelo", "RELEASE"), "1.7.0\n");
  const pkg = join(work, "kardelo-1.7.0-linux-x86_64.tar.gz");
  execFileSync("tar", ["-czf", pkg, "-C", next, "."]);
  rmSync(next, { recursive: true, force: true });
  execFileSync("minisign", ["-G", "-W", "-p", join(work, "test.pub"), "-s", join(work, "test.key")], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", join(work, "test.key"), "-m", pkg, "-x", pkg + ".minisig", "-t", "kardelo 1.7.0"], { stdio: "ignore" });
  const pubkey = readFileSync(join(work, "test.pub")).toString("base64");
  assert.equal(pubkey.length, 152);

  const feed = await startFeed(work);
  feed.packagePath = pkg;
  const manifest = (version) =>
    JSON.stringify({
      version,
      notes: "更穩定的辨識",
      platforms: { "linux-x86_64": { url: feed.base + "/pkg", signature: readFileSync(pkg + ".minisig").toString("base64") } },
    });
  feed.manifest = manifest("1.7.0");

  const dataHome = join(work, "data");
  mkdirSync(join(dataHome, "com.zelvor.desktop"), { recursive: true });
  writeFileSync(join(dataHome, "com.zelvor.desktop", ".pref_onboarding_done"), "1");
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    KARDELO_UPDATE_ENDPOINT: feed.base + "/latest.json",
    KARDELO_UPDATE_PUBKEY: pubkey,
    KARDELO_UPDATE_CA_FILE: feed.ca,
  };
  const program = startInstalled(join(prefix, "bin", "kardelo"), env);
  try {
    const url = await program.nthUrl(1);
    const page = await chromium.browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(url);
    await page.locator("#lockOverlay[data-mode=setup]").waitFor();
    await setupPin(page);

    // The silent check after unlocking found the update: the red dot on "設定".
    await page.locator("#topnav .update-dot").waitFor({ timeout: 60000 });
    await page.locator('#topnav .nav-tab[data-route="settings"]').click();
    await page.locator('.settings-nav-btn[data-section="about"]').click();
    await page.locator("#updateInstallBtn").waitFor();
    assert.equal(await page.locator("#updateStatus").textContent(), "發現新版本 v1.7.0：更穩定的辨識");

    // A check from the panel finds it again.
    await page.locator("#updateCheckBtn").click();
    await page.locator("#updateInstallBtn").waitFor();

    // Watch the progress bar while the package comes in.
    await page.evaluate(() => {
      window.__widths = [];
      window.__texts = [];
      new MutationObserver(() => {
        const fill = document.querySelector("#updateTrack .progress-fill");
        const text = document.querySelector("#updateProgressText");
        if (fill) window.__widths.push(fill.style.width);
        if (text) window.__texts.push(text.textContent);
      }).observe(document.querySelector("#updatePanel"), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.locator("#updateInstallBtn").click();
    await page.locator("#restartNowBtn").waitFor({ timeout: 300000 });
    assert.equal(await page.locator("#updateStatus").textContent(), "已更新到 v1.7.0，重新啟動以套用新版本。");
    const widths = await page.evaluate(() => window.__widths.map((w) => parseFloat(w)));
    const texts = await page.evaluate(() => window.__texts);
    assert.ok(widths.some((w) => w > 0 && w < 100), "the bar moved: " + JSON.stringify(widths.slice(0, 20)));
    assert.ok(texts.includes("準備下載…"));
    const size = (statSync(pkg).size / 1048576).toFixed(1);
    assert.ok(texts.some((t) => t === size + " / " + size + " MB（100%）"), "last progress text");
    assert.ok(texts.some((t) => /^\d+\.\d \/ \d+\.\d MB（\d{1,2}%）$/.test(t)), "a progress text on the way");
    assert.equal(await page.locator(".update-dot").count(), 0);

    // The installed copy is the new program now; the old one is gone from beside it.
    assert.ok(readFileSync(join(prefix, "bin", "kardelo")).equals(readFileSync(NEXT_BIN)));
    assert.equal(readFileSync(join(prefix, "share", "kardelo", "RELEASE"), "utf8"), "1.7.0\n");

    // Restart: the same process starts the new version with the same arguments.
    feed.manifest = manifest("1.8.0");
    await page.locator("#restartNowBtn").click();
    await page.waitForFunction(() => document.querySelector("#updateStatus").textContent === "重新啟動中…");
    const again = await program.nthUrl(2);
    const host = { url: again, origin: new URL(again).origin };
    const info = await call(host, "check_for_update");
    assert.deepEqual(info, { version: "1.8.0", current_version: "1.7.0", notes: "更穩定的辨識" });
    assert.equal(program.child.exitCode, null, "the same process runs on");
    assert.equal(await page.locator("#updateStatus").textContent(), "重新啟動中…", "restart_app never answered");
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    program.child.kill("SIGTERM");
    await feed.close();
  }
});

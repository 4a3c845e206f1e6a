// The mobile upload page: one self-contained document (style and script inline) served at "/".
// It reads its token from its own address and uses the project list and the upload route.
// Every name and server text is set as text (textContent), never as markup.
#include "lan_server/routes.h"

namespace zelvor_app::lan {

// In this raw string quotes and backslashes stand unescaped, but the page must never contain the
// closing mark: a parenthesis, PAGE and a quote. The script goes from loadProjects to pickProject
// to submit, and api() adds the token to each request. Both pickers are sent under the one field
// "files", so the request does not tell which picker a photo came from. Previews stop at 8,
// uploads do not: 12 chosen photos show 8 and send 12. Pickers are cleared only after a successful
// answer, so a failed upload can be sent again; the last then() follows the catch and restores the
// button either way.
const char* const MOBILE_PAGE_HTML = R"PAGE(<!doctype html>
<html lang="zh-TW">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="robots" content="noindex">
<title>Kardelo · 區網上傳</title>
<style>
*{box-sizing:border-box}
body{margin:0;background:#fafaf9;color:#1c1b18;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI","PingFang TC","Noto Sans TC",sans-serif;padding-top:env(safe-area-inset-top);padding-bottom:env(safe-area-inset-bottom)}
header{position:sticky;top:0;z-index:2;background:#0f766e;color:#fff;padding:14px 16px}
header h1{margin:0;font-size:17px;font-weight:650}
header p{margin:4px 0 0;font-size:12.5px}
main{max-width:560px;margin:0 auto;padding:16px 14px 40px}
.card{background:#fff;border:1px solid #e6e5e0;border-radius:14px;padding:16px;margin-bottom:14px}
.label{font-size:13px;color:#696965;margin-bottom:10px}
.muted{color:#696965;font-size:14px}
.proj{display:flex;width:100%;align-items:center;justify-content:space-between;gap:10px;padding:13px 14px;margin-bottom:8px;border:1px solid #e6e5e0;border-radius:11px;background:#fff;color:#1c1b18;font-size:15.5px;text-align:left;cursor:pointer}
.proj .name{font-weight:600;overflow-wrap:anywhere}
.proj .count{font-size:12.5px;color:#696965;white-space:nowrap}
.bar{display:flex;align-items:flex-start;justify-content:space-between;gap:10px;margin-bottom:14px}
.bar .sel{font-weight:600;font-size:16px;overflow-wrap:anywhere}
.bar .sub{font-size:12.5px;color:#696965;margin-top:2px}
.link{background:none;border:none;color:#0f766e;font-size:14px;padding:2px 0;cursor:pointer;white-space:nowrap}
.picker{border:1.5px dashed #cfcec8;border-radius:12px;background:#fcfcfb;text-align:center;padding:14px;margin-bottom:12px}
.picker h2{margin:0 0 4px;font-size:15px}
.picker .hint{font-size:12.5px;color:#696965;margin-bottom:10px}
.pick{display:inline-block;background:#0f766e;color:#fff;border-radius:10px;padding:9px 18px;font-size:14.5px;cursor:pointer}
.pick input{display:none}
.count-line{color:#0f766e;font-size:13px;margin-top:8px;min-height:1em}
.thumbs{display:flex;flex-wrap:wrap;gap:6px;justify-content:center;margin-top:8px}
.thumbs img{width:54px;height:54px;object-fit:cover;border-radius:7px}
#submitBtn{width:100%;border:none;border-radius:12px;background:#0f766e;color:#fff;font-size:16px;font-weight:650;padding:14px;display:flex;align-items:center;justify-content:center;gap:8px;cursor:pointer}
#submitBtn:active{background:#0d655e}
#submitBtn:disabled{background:#c7c6c0;cursor:default}
.spinner{width:18px;height:18px;border:2px solid rgba(255,255,255,.35);border-top-color:#fff;border-radius:50%;animation:spin .7s linear infinite}
@keyframes spin{to{transform:rotate(360deg)}}
.msg{border-radius:12px;padding:12px 14px;margin-bottom:14px;font-size:14.5px;border:1px solid}
.msg.ok{background:#ecfdf3;color:#166534;border-color:#bbf7d0}
.msg.err{background:#fef2f2;color:#991b1b;border-color:#fecaca}
.msg.note{background:#fffbeb;color:#92400e;border-color:#fde68a}
[hidden]{display:none!important}
</style>
</head>
<body>
<header><h1>Kardelo · 區網上傳</h1><p>選擇專案後上傳護照或台胞證，送出即加入辨識排程</p></header>
<main>
<div id="alert"></div>
<section class="card" id="step1">
<div class="label">步驟 1 · 選擇專案</div>
<div id="projList"><div class="muted">載入中…</div></div>
</section>
<section class="card" id="step2" hidden>
<div class="bar"><div><div class="sel" id="selName">—</div><div class="sub">步驟 2 · 上傳證件</div></div><button type="button" class="link" id="changeProj">更換專案</button></div>
<div class="picker"><h2>護照</h2><div class="hint">可一次選多張，或用相機拍攝</div><label class="pick">選擇／拍攝<input type="file" id="passportInput" accept="image/*" multiple></label><div class="count-line" id="passportCount"></div><div class="thumbs" id="passportThumbs"></div></div>
<div class="picker"><h2>台胞證</h2><div class="hint">可一次選多張，或用相機拍攝</div><label class="pick">選擇／拍攝<input type="file" id="taibaoInput" accept="image/*" multiple></label><div class="count-line" id="taibaoCount"></div><div class="thumbs" id="taibaoThumbs"></div></div>
<button type="button" id="submitBtn" disabled>送出並加入辨識排程</button>
</section>
</main>
<script>
(function () {
  "use strict";
  var token = "";
  try { token = new URLSearchParams(location.search).get("t") || ""; } catch (e) { token = ""; }
  var selected = null;
  var $ = function (id) { return document.getElementById(id); };
  var SUBMIT_LABEL = "送出並加入辨識排程";

  function api(path) {
    return path + (path.indexOf("?") >= 0 ? "&t=" : "?t=") + encodeURIComponent(token);
  }
  function setListText(text) {
    var list = $("projList");
    list.textContent = "";
    var div = document.createElement("div");
    div.className = "muted";
    div.textContent = text;
    list.appendChild(div);
  }
  // kind: "ok" (photos stored), "note" (an answer that stored nothing), else an error.
  function showMessage(kind, text) {
    var area = $("alert");
    area.textContent = "";
    var box = document.createElement("div");
    box.className = "msg " + (kind === "ok" || kind === "note" ? kind : "err");
    box.textContent = text;
    area.appendChild(box);
  }
  function clearMessage() { $("alert").textContent = ""; }
  function chosenCount() { return $("passportInput").files.length + $("taibaoInput").files.length; }
  function updateSubmit() { $("submitBtn").disabled = chosenCount() === 0; }

  function renderFiles(input, countEl, thumbsEl) {
    var files = input.files;
    countEl.textContent = files.length ? "已選 " + files.length + " 張" : "";
    thumbsEl.textContent = "";
    for (var i = 0; i < files.length && i < 8; i++) {
      var img = document.createElement("img");
      var url = URL.createObjectURL(files[i]);
      img.onload = img.onerror = (function (u) { return function () { URL.revokeObjectURL(u); }; })(url);
      img.alt = "";
      img.src = url;
      thumbsEl.appendChild(img);
    }
    updateSubmit();
  }
  function clearPickers() {
    $("passportInput").value = "";
    $("taibaoInput").value = "";
    renderFiles($("passportInput"), $("passportCount"), $("passportThumbs"));
    renderFiles($("taibaoInput"), $("taibaoCount"), $("taibaoThumbs"));
  }

  function loadProjects() {
    setListText("載入中…");
    fetch(api("/api/projects")).then(function (res) {
      if (res.status === 403) { setListText("存取權杖無效，請重新掃描電腦端顯示的 QR code 或網址"); return; }
      if (res.status === 423) { setListText("電腦端 App 目前為鎖定狀態，請先解鎖後重新整理"); return; }
      if (!res.ok) { setListText("載入失敗，請下拉重新整理"); return; }
      return res.json().then(function (list) {
        if (!Array.isArray(list)) throw new Error("not a list");
        if (list.length === 0) { setListText("尚無專案，請先在電腦端建立專案"); return; }
        var area = $("projList");
        area.textContent = "";
        list.forEach(function (p) {
          var btn = document.createElement("button");
          btn.type = "button";
          btn.className = "proj";
          var name = document.createElement("span");
          name.className = "name";
          name.textContent = String(p.name);
          var count = document.createElement("span");
          count.className = "count";
          count.textContent = String(p.recordCount) + " 筆";
          btn.appendChild(name);
          btn.appendChild(count);
          btn.addEventListener("click", function () { pickProject(String(p.id), String(p.name)); });
          area.appendChild(btn);
        });
      });
    }).catch(function () { setListText("載入失敗，請下拉重新整理"); });
  }

  function pickProject(id, name) {
    selected = { id: id, name: name };
    $("selName").textContent = name;
    $("step1").hidden = true;
    $("step2").hidden = false;
    clearPickers();
    clearMessage();
    window.scrollTo(0, 0);
  }

  function restoreButton() {
    var btn = $("submitBtn");
    btn.textContent = SUBMIT_LABEL;
    updateSubmit();
  }

  function submit() {
    if (chosenCount() === 0 || !selected) return;
    var form = new FormData();
    var lists = [$("passportInput").files, $("taibaoInput").files];
    lists.forEach(function (files) {
      for (var i = 0; i < files.length; i++) form.append("files", files[i], files[i].name);
    });
    var btn = $("submitBtn");
    btn.disabled = true;
    btn.textContent = "";
    var spin = document.createElement("span");
    spin.className = "spinner";
    btn.appendChild(spin);
    btn.appendChild(document.createTextNode("上傳中…"));
    clearMessage();
    fetch(api("/api/projects/" + encodeURIComponent(selected.id) + "/upload"), { method: "POST", body: form })
      .then(function (res) {
        if (res.status === 403) { showMessage("err", "存取權杖無效，請重新掃描電腦端顯示的 QR code 或網址。"); return; }
        if (res.status === 423) { showMessage("err", "電腦端 App 已鎖定，請先解鎖後再試。"); return; }
        if (!res.ok) {
          return res.text().then(function (text) { showMessage("err", "上傳失敗：" + (text || "上傳失敗")); });
        }
        return res.text().then(function (text) {
          var r = {};
          try { r = JSON.parse(text) || {}; } catch (e) { r = {}; }
          var uploaded = r.uploaded != null ? r.uploaded : 0;
          var pieces = ["已上傳 " + uploaded + " 張"];
          if (r.skipped != null && r.skipped !== 0) pieces.push("略過重複 " + r.skipped + " 張");
          pieces.push(r.scheduled === true ? "已加入辨識排程，辨識完成後可於電腦端查看結果" : "未排入辨識");
          // An answer that stored nothing (every photo a duplicate) is no success.
          showMessage(Number(uploaded) > 0 ? "ok" : "note", pieces.join("，") + "。");
          clearPickers();
        });
      })
      .catch(function (e) { showMessage("err", "上傳失敗：" + (e && e.message ? e.message : String(e))); })
      .then(function () { window.scrollTo(0, 0); restoreButton(); });
  }

  $("passportInput").addEventListener("change", function () { renderFiles($("passportInput"), $("passportCount"), $("passportThumbs")); });
  $("taibaoInput").addEventListener("change", function () { renderFiles($("taibaoInput"), $("taibaoCount"), $("taibaoThumbs")); });
  $("submitBtn").addEventListener("click", submit);
  $("changeProj").addEventListener("click", function () {
    $("step2").hidden = true;
    $("step1").hidden = false;
    clearMessage();
    loadProjects();
  });
  loadProjects();
})();
</script>
</body>
</html>
)PAGE";

}  // namespace zelvor_app::lan

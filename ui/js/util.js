// Shared helpers and the page-wide state. Loaded first; every later script uses these globals.
"use strict";

// ---- texts of this script ---------------------------------------------------------------
const UTIL_TEXT = {
  openLinkFailed: "無法開啟連結：",
};

// ---- page state -------------------------------------------------------------------------
let route = "home";            // "home" or "settings"
let projects = [];             // list_projects items
let currentProject = null;     // id of the open project
let results = [];              // rows of the open project
let activeRowId = null;        // row_id shown in the workspace
let editedRows = {};           // row id -> { field key -> text }
let pollTimer = null;          // running status poll
let _lastProcessed = 0;        // processed count at the last reload of rows
let sidebarCollapsed = false;
let _phaseState = null;        // last progress bar state
let pendingCount = 0;          // photos of the open project without a row
let settingsSection = "vlm";   // open section of the settings page
let kebabOpen = null;          // id of the project whose menu is open
let _updateInfo = null;        // update found by check_for_update
let _imgCache = {};            // "projectId/file" -> data address
let _sysInfo = null;           // cached get_system_info answer

// ---- the bridge to the core -------------------------------------------------------------
const _host = window.__KARDELO__;

// Calls a command of the core: resolves to its answer, rejects with its error text.
function invoke(name, args) {
  return _host.invoke(name, args);
}

// ---- elements ---------------------------------------------------------------------------
function $(id) {
  return document.getElementById(id);
}

// Builds an element. `cls` sets the class, `text` the text content, "on..." keys with a function
// add listeners, every other key becomes an attribute. String children become text nodes; empty
// children are skipped. There is no way to insert markup: data is only ever text.
function makeEl(tag, attrs, children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "cls") el.className = value;
      else if (key === "text") el.textContent = String(value);
      else if (key.startsWith("on") && typeof value === "function") el.addEventListener(key.slice(2).toLowerCase(), value);
      else el.setAttribute(key, value === true ? "" : String(value));
    }
  }
  for (const child of [].concat(children === undefined ? [] : children)) {
    if (child === undefined || child === null || child === false || child === "") continue;
    el.appendChild(typeof child === "string" || typeof child === "number" ? document.createTextNode(String(child)) : child);
  }
  return el;
}

// ---- icons ------------------------------------------------------------------------------
const ICON_PATHS = {
  plus: '<path d="M12 5v14M5 12h14"/>',
  edit: '<path d="M4 20h4L18.5 9.5a2.1 2.1 0 0 0-3-3L5 17v3z"/><path d="M13.5 6.5l3 3"/>',
  trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
  play: '<path d="M7 4l13 8-13 8z"/>',
  save: '<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>',
  download: '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
  upload: '<path d="M12 20V9M7 14l5-5 5 5M5 4h14"/>',
  home: '<path d="M4 11l8-7 8 7v9H4z"/><path d="M10 20v-6h4v6"/>',
  bell: '<path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z"/><path d="M10 20a2 2 0 0 0 4 0"/>',
  cog: '<circle cx="12" cy="12" r="3"/><path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1"/>',
  sidebar: '<rect x="4" y="5" width="16" height="14" rx="2"/><path d="M10 5v14"/>',
  x: '<path d="M6 6l12 12M18 6L6 18"/>',
  kebab: '<circle cx="12" cy="5" r="1.2"/><circle cx="12" cy="12" r="1.2"/><circle cx="12" cy="19" r="1.2"/>',
  check: '<path d="M5 12l5 5 9-10"/>',
  lock: '<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
  fingerprint: '<path d="M8 20c1.5-2 2-4 2-7a2 2 0 0 1 4 0c0 3-.5 5-2 7"/><path d="M5 16c.7-1.2 1-2.5 1-4a6 6 0 0 1 12 0c0 1.8-.2 3.5-.8 5"/>',
  doc: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4M9 12h6M9 16h6"/>',
  image: '<rect x="4" y="5" width="16" height="14" rx="2"/><circle cx="9" cy="10" r="1.5"/><path d="M20 16l-5-5-9 8"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>',
  cpu: '<rect x="7" y="7" width="10" height="10" rx="1"/><path d="M10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4"/>',
  "refresh-cw": '<path d="M20 5v5h-5M4 19v-5h5"/><path d="M6 9a7 7 0 0 1 12-2l2 3M18 15a7 7 0 0 1-12 2l-2-3"/>',
  zap: '<path d="M13 3L5 13h6l-1 8 8-10h-6z"/>',
  external: '<path d="M14 4h6v6M20 4l-9 9M18 14v6H4V6h6"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.5"/>',
  wifi: '<path d="M3 9a14 14 0 0 1 18 0M6 12.5a9 9 0 0 1 12 0M9 16a4 4 0 0 1 6 0"/><circle cx="12" cy="19" r=".8"/>',
};

// An inline line icon, `size` pixels square (default 16), drawn in the current text colour.
function icon(name, size) {
  const px = size || 16;
  const paths = ICON_PATHS[name] || "";
  const span = makeEl("span", { cls: "icon", "aria-hidden": "true" });
  span.innerHTML =
    '<svg width="' + px + '" height="' + px + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
    'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">' + paths + "</svg>";
  return span;
}

// ---- toasts -----------------------------------------------------------------------------
// What a toast reports. A later toast of the same topic makes the earlier one stale ("開始辨識"
// by "辨識完成", "開始下載升級包…" by "下載失敗") and takes its place at once; a toast without a
// topic replaces only a twin of its own text.
const TOAST_TOPIC = {
  run: "run",                      // a recognition run: its start, its end, a refusal
  upload: "upload",                // photos handed to the core
  save: "save",                    // saving the workspace's edits
  project: "project",              // creating, renaming, removing a project
  modelDownload: "model-download", // the upgrade model's download
  model: "model",                  // the local model's settings
  update: "update",                // the update check, install and restart
  pin: "pin",                      // the change-PIN dialog and the biometric switch
  lan: "lan",                      // the LAN server's settings
  notify: "notify",                // the notification switch
};

// At most this many toasts show at once, the newest on top; a new one pushes the oldest out.
const TOAST_LIMIT = 2;
// What the toasts must never cover: the workspace's review banners.
const TOAST_CLEAR_OF = "#workspace .banner";

// Shows `message` as plain text for 2500 ms, then fades it over 300 ms and removes it. `topic`
// (one of TOAST_TOPIC) names what it reports; see above.
function toast(message, kind, topic) {
  const k = kind === "success" || kind === "error" ? kind : "info";
  const text = String(message);
  const key = topic ? "topic:" + topic : "text:" + text;
  const stack = $("toastStack");
  for (const old of Array.from(stack.children)) {
    if (old.dataset.topic === key) old.remove();
  }
  const el = makeEl("div", { cls: "toast toast-" + k, role: "status", "data-topic": key }, [
    makeEl("span", { cls: "toast-dot" }),
    makeEl("span", { cls: "toast-text", text }),
  ]);
  stack.appendChild(el);
  while (stack.children.length > TOAST_LIMIT) stack.firstElementChild.remove();
  placeToasts();
  setTimeout(() => {
    el.classList.add("toast-out");
    setTimeout(() => el.remove(), 300);
  }, 2500);
  return el;
}

function _rectsMeet(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Keeps the toasts clear of the review banners (on a 900 × 600 window the banners sit just above
// the stack's place, lower still while a run's progress band shows): at the bottom of the window
// the oldest toasts make way until none covers a banner; when even the newest alone would, the
// stack moves to the top of the window, over the navigation bar.
function placeToasts() {
  const stack = $("toastStack");
  stack.classList.remove("toast-stack-top");
  if (stack.children.length === 0) return;
  const banners = Array.from(document.querySelectorAll(TOAST_CLEAR_OF))
    .map((b) => b.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.height > 0);
  if (banners.length === 0) return;
  const covers = () => Array.from(stack.children).some((t) => banners.some((b) => _rectsMeet(t.getBoundingClientRect(), b)));
  while (covers() && stack.children.length > 1) stack.firstElementChild.remove();
  if (covers()) stack.classList.add("toast-stack-top");
}

// The banners move when the screen is rebuilt (rows arriving, a run's band coming and going) or
// the window changes size: the toasts on screen are placed again.
let _toastPlacing = false;
function _placeToastsSoon() {
  if (_toastPlacing || $("toastStack").children.length === 0) return;
  _toastPlacing = true;
  requestAnimationFrame(() => {
    _toastPlacing = false;
    placeToasts();
  });
}
new MutationObserver(_placeToastsSoon).observe($("mainContent"), { childList: true, subtree: true });
window.addEventListener("resize", _placeToastsSoon);

// ---- lightbox ---------------------------------------------------------------------------
// The photo viewer holds the keyboard while it is shown (overlay_focus.js, loaded next).
function showLightbox(src) {
  $("lightboxImg").src = src;
  $("lightbox").classList.add("active");
  holdFocus($("lightbox"));
}

function hideLightbox() {
  $("lightbox").classList.remove("active");
  $("lightboxImg").removeAttribute("src");
  releaseFocus($("lightbox"));
}

// ---- external links ---------------------------------------------------------------------
async function openExternal(url) {
  try {
    await invoke("open_external_url", { url });
  } catch (e) {
    toast(UTIL_TEXT.openLinkFailed + e, "error");
  }
}

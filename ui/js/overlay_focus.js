// The keyboard focus of every overlay (the dialogs, the export preview, the photo viewer and the
// first-run tour), in one place: an overlay that opens takes the focus, keeps Tab and Shift+Tab
// inside itself and makes the page behind it inert (no focus, no clicks, hidden from assistive
// technology); when it closes, the focus goes back to the element that had it before. Overlays
// stack: one opened over another holds the keyboard until it closes, then the one below holds
// it again. The toasts and the lock screen are never made inert.
"use strict";

// Open overlays, the topmost last: {overlay, opener}.
const _focusLayers = [];

// Elements of the page that stay reachable whatever overlay is open.
const NEVER_INERT_IDS = ["toastStack", "lockOverlay", "bootFrame"];

const FOCUSABLE =
  'a[href], button, input:not([type="hidden"]), select, textarea, [tabindex], [contenteditable="true"]';

// The elements of `root` that Tab reaches, in order: enabled, shown, not taken out of the tab order.
function tabbableIn(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => {
    if (el.disabled || el.tabIndex < 0 || el.closest("[inert]")) return false;
    if (el.getClientRects().length === 0) return false;
    return getComputedStyle(el).visibility !== "hidden";
  });
}

function _topLayer() {
  return _focusLayers.length ? _focusLayers[_focusLayers.length - 1] : null;
}

// Makes every child of the body inert except the topmost overlay (and the elements that always
// stay reachable); with no overlay open, gives back what it took.
function _applyInert() {
  const top = _topLayer();
  for (const el of Array.from(document.body.children)) {
    if (el.tagName === "SCRIPT") continue;
    const keep = !top || el === top.overlay || el.contains(top.overlay) || NEVER_INERT_IDS.includes(el.id);
    if (!keep) {
      if (!el.inert) {
        el.inert = true;
        el.setAttribute("data-overlay-inert", "");
      }
    } else if (el.hasAttribute("data-overlay-inert")) {
      el.inert = false;
      el.removeAttribute("data-overlay-inert");
    }
  }
}

// Where the focus starts in `overlay` when the opener names nothing: its first text field, else
// the dialog box itself (focusable by script only), so Tab then goes to its first control.
function _initialFocus(overlay) {
  const field = tabbableIn(overlay).find((el) => el.matches("input, textarea, select"));
  if (field) return field;
  const box = overlay.matches('[role="dialog"]') ? overlay : overlay.querySelector('[role="dialog"]') || overlay;
  if (!box.hasAttribute("tabindex")) box.setAttribute("tabindex", "-1");
  return box;
}

// `overlay` (an element directly under the body) has opened: it takes the focus (`focus`, or
// its first text field, or its box) and holds the keyboard. Holding an overlay that already
// holds it (its box rebuilt) only moves the focus and keeps the element to go back to.
function holdFocus(overlay, focus) {
  if (!overlay) return;
  let layer = _focusLayers.find((l) => l.overlay === overlay);
  if (layer) {
    _focusLayers.splice(_focusLayers.indexOf(layer), 1);
  } else {
    const active = document.activeElement;
    layer = { overlay, opener: active && active !== document.body && !overlay.contains(active) ? active : null };
  }
  _focusLayers.push(layer);
  _applyInert();
  const target = focus && overlay.contains(focus) ? focus : _initialFocus(overlay);
  target.focus({ preventScroll: true });
}

// `overlay` has closed: the page behind it (or the overlay below) is usable again and, when it
// was the topmost, the focus goes back to its opener. An opener that a rebuild of the page
// replaced is found again by its id.
function releaseFocus(overlay) {
  const index = _focusLayers.findIndex((l) => l.overlay === overlay);
  if (index < 0) return;
  const wasTop = index === _focusLayers.length - 1;
  const [layer] = _focusLayers.splice(index, 1);
  _applyInert();
  if (!wasTop) return;
  let back = layer.opener;
  if (back && !back.isConnected) back = back.id ? document.getElementById(back.id) : null;
  const below = _topLayer();
  if (back && back.isConnected && !back.closest("[inert]") && (!below || below.overlay.contains(back))) {
    back.focus({ preventScroll: true });
  } else if (below) {
    _initialFocus(below.overlay).focus({ preventScroll: true });
  } else if (document.activeElement && overlay.contains(document.activeElement)) {
    document.activeElement.blur();
  }
}

// The overlay that holds the keyboard now, or null.
function topFocusOverlay() {
  const top = _topLayer();
  return top ? top.overlay : null;
}

// Tab and Shift+Tab go round the controls of the topmost overlay; from outside it (the focus on
// the body after a control went away) they enter it.
document.addEventListener(
  "keydown",
  (e) => {
    if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
    const top = _topLayer();
    if (!top) return;
    const items = tabbableIn(top.overlay);
    e.preventDefault();
    if (items.length === 0) {
      _initialFocus(top.overlay).focus();
      return;
    }
    const at = items.indexOf(document.activeElement);
    let next;
    if (at < 0) next = e.shiftKey ? items[items.length - 1] : items[0];
    else next = items[(at + (e.shiftKey ? items.length - 1 : 1)) % items.length];
    next.focus();
  },
  true,
);

// The focus never stays behind an open overlay: a script that focuses an element of the page
// behind it (a rebuild handing the focus back) loses to the overlay.
document.addEventListener("focusin", (e) => {
  const top = _topLayer();
  if (!top || top.overlay.contains(e.target)) return;
  const reachable = NEVER_INERT_IDS.map((id) => document.getElementById(id)).filter(Boolean);
  if (reachable.some((el) => el.contains(e.target))) return;
  _initialFocus(top.overlay).focus({ preventScroll: true });
});

// The lock overlay (PIN setup on first start, unlock afterwards), the change-PIN dialog and
// the security section of the settings page. All checking, hashing and lockout is the core's;
// the page only pre-checks the format of a new PIN and reports.
"use strict";

const AUTH_TEXT = {
  brand: "Kardelo",
  setupTitle: "設定 PIN 碼",
  unlockTitle: "解鎖",
  setupSubtitle: "首次使用請設定 4–8 位數字 PIN 碼，用於保護你的辨識資料。",
  unlockSubtitle: "輸入 PIN 碼以載入加密的專案與辨識結果。",
  setupPlaceholder: "輸入 PIN 碼",
  unlockPlaceholder: "PIN 碼",
  repeatPlaceholder: "再次輸入 PIN 碼",
  setupButton: "建立並進入",
  unlockButton: "解鎖",
  biometricButton: "使用 Touch ID",
  digitsOnly: "PIN 碼只能包含數字",
  lengthRule: "PIN 碼長度需為 4–8 位數字",
  mismatch: "兩次輸入的 PIN 碼不一致",
  setupFailed: "設定失敗：",
  enterPin: "請輸入 PIN 碼",
  wrongPin: "PIN 碼錯誤",
  verifyFailed: "驗證失敗：",
  biometricRejected: "Touch ID 驗證未通過，請改用 PIN 碼",
  biometricUnavailable: "Touch ID 目前無法使用",
  changeTitle: "修改 PIN 碼",
  changeSubtitle: "請先輸入目前的 PIN 碼，再設定新的 4–8 位數字 PIN 碼。",
  currentPin: "目前 PIN 碼",
  newPin: "新 PIN 碼",
  confirmNewPin: "確認新 PIN 碼",
  cancel: "取消",
  save: "儲存",
  newMismatch: "兩次輸入的新 PIN 碼不一致",
  wrongCurrentPin: "目前的 PIN 碼不正確",
  pinUpdated: "PIN 碼已更新",
  pinRow: "PIN 碼",
  pinEnabled: "已啟用",
  pinNotSet: "未設定",
  change: "修改",
  touchIdRow: "Touch ID 登入",
  biometricRow: "生物辨識登入",
  notSupported: "此裝置不支援",
  touchIdOn: "已啟用 Touch ID 登入",
  touchIdOff: "已停用 Touch ID 登入",
  biometricNote: "此裝置不支援生物辨識登入，請使用 PIN 碼保護辨識資料。",
};

let _lockOverlay = null;

// The core locks PIN entry after this many wrong PINs in a row, for PIN_LOCKOUT_SECS seconds; the
// page counts the wrong PINs of its own life to warn before that, and counts the seconds down.
// The lock screen and the change-PIN dialog share the core's count, and so this one.
const PIN_FAILURE_LIMIT = 5;
const PIN_LOCKOUT_SECS = 30;
let _pinFailures = 0;
let _lockoutTimer = null;

// The format pre-check of a new PIN; answers the message of the first broken rule, or null.
function _pinFormatError(pin) {
  if (!/^[0-9]+$/.test(pin)) return AUTH_TEXT.digitsOnly;
  if (pin.length < 4 || pin.length > 8) return AUTH_TEXT.lengthRule;
  return null;
}

// A PIN input: password field, numeric keypad hint, no autocompletion, at most 8 digits; any
// character that is not a digit is removed as it is typed or pasted.
function _pinInput(id, placeholder) {
  const input = makeEl("input", {
    id,
    cls: "pin-input",
    type: "password",
    inputmode: "numeric",
    autocomplete: "off",
    maxlength: "8",
    placeholder,
  });
  input.addEventListener("input", () => {
    const digits = input.value.replace(/[^0-9]/g, "");
    if (digits !== input.value) input.value = digits;
  });
  return input;
}

async function _authStatus() {
  try {
    return await invoke("auth_status");
  } catch (_) {
    return { pin_set: false, biometric_available: false, biometric_enabled: false, unlocked: true };
  }
}

// Resolves once the brand frame has been on screen: the first animation frame comes before a
// paint, the second after it. A page that is not shown gets no frames; the limit lets it go on.
function _bootFrameShown() {
  return new Promise((resolve) => {
    setTimeout(resolve, 250);
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  });
}

// Called last at page load: shows setup, unlock, or boots an already unlocked application. The
// brand frame stays until the card (or the application) takes its place in the same frame, so
// the empty shell behind it is never seen.
async function initAuthGate() {
  const [status] = await Promise.all([_authStatus(), _bootFrameShown()]);
  const frame = $("bootFrame");
  if (frame) frame.remove();
  if (!status.pin_set) {
    _showLockOverlay("setup", status);
    return;
  }
  if (status.unlocked) {
    bootApp();
    return;
  }
  _showLockOverlay("unlock", status);
  if (status.biometric_available && status.biometric_enabled) {
    setTimeout(() => _tryBiometric(false), 350);
  }
}

function _showLockOverlay(mode, status) {
  if (_lockOverlay) _lockOverlay.remove();
  const setup = mode === "setup";
  const pin1 = _pinInput("lockPin", setup ? AUTH_TEXT.setupPlaceholder : AUTH_TEXT.unlockPlaceholder);
  const pin2 = setup ? _pinInput("lockPin2", AUTH_TEXT.repeatPlaceholder) : null;
  const error = makeEl("div", { id: "lockError", cls: "lock-error" });
  const main = makeEl("button", { id: "lockSubmit", cls: "btn btn-primary lock-submit", type: "button", text: setup ? AUTH_TEXT.setupButton : AUTH_TEXT.unlockButton });
  // One check per submission: the button and Enter are inert while the core answers, so a
  // second Enter never spends a second attempt.
  const submit = oneAtATime(() => (setup ? _submitSetup() : _submitUnlock()), [main]);
  main.addEventListener("click", submit);
  for (const input of [pin1, pin2]) {
    if (!input) continue;
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        submit();
      }
    });
  }
  const showBiometric = !setup && status.biometric_available && status.biometric_enabled;
  const card = makeEl("div", { id: "lockCard", cls: "lock-card" }, [
    makeEl("div", { cls: "lock-brand" }, [makeEl("span", { cls: "lock-badge" }, [icon("lock", 20)]), makeEl("span", { cls: "lock-brand-name", text: AUTH_TEXT.brand })]),
    makeEl("h1", { id: "lockTitle", cls: "lock-title", text: setup ? AUTH_TEXT.setupTitle : AUTH_TEXT.unlockTitle }),
    makeEl("p", { cls: "lock-subtitle", text: setup ? AUTH_TEXT.setupSubtitle : AUTH_TEXT.unlockSubtitle }),
    pin1,
    pin2,
    error,
    main,
    showBiometric
      ? makeEl("button", { id: "lockBiometric", cls: "btn lock-biometric", type: "button", onclick: () => _tryBiometric(true) }, [icon("fingerprint", 16), makeEl("span", { text: AUTH_TEXT.biometricButton })])
      : null,
  ]);
  _lockOverlay = makeEl("div", { id: "lockOverlay", cls: "lock-overlay", "data-mode": mode }, [card]);
  document.body.appendChild(_lockOverlay);
  setTimeout(() => pin1.focus(), 80);
}

function _lockError(message) {
  const error = $("lockError");
  const card = $("lockCard");
  if (!error || !card) return;
  error.textContent = message;
  error.classList.add("visible");
  card.classList.remove("shake");
  void card.offsetWidth; // restart the animation even when the message is unchanged
  card.classList.add("shake");
}

async function _submitSetup() {
  const first = $("lockPin").value;
  const second = $("lockPin2").value;
  const format = _pinFormatError(first);
  if (format) {
    _lockError(format);
    return;
  }
  if (first !== second) {
    _lockError(AUTH_TEXT.mismatch);
    return;
  }
  try {
    await invoke("setup_pin", { pin: first });
  } catch (e) {
    _lockError(AUTH_TEXT.setupFailed + e);
    return;
  }
  _unlockSuccess();
}

// The lock card as a place that shows the answers to PIN entry (see _startLockout).
function _lockCardPlace() {
  const input = $("lockPin");
  return { fields: [input], button: $("lockSubmit"), focus: input, line: () => $("lockError"), show: _lockError };
}

async function _submitUnlock() {
  const input = $("lockPin");
  const pin = input.value;
  if (_lockoutTimer) return; // entry is paused; the field and button are disabled meanwhile
  if (!pin) {
    _lockError(AUTH_TEXT.enterPin);
    return;
  }
  let ok;
  try {
    ok = await invoke("verify_pin", { pin });
  } catch (e) {
    const seconds = lockoutSeconds(e);
    if (seconds === null) {
      _lockError(AUTH_TEXT.verifyFailed + coreErrorText(e));
      return;
    }
    // The core pauses only after the limit; its count is not cleared by the pause, so the next
    // wrong PIN pauses again (counted here from now on).
    _pinFailures = Math.max(_pinFailures, PIN_FAILURE_LIMIT);
    _startLockout(_lockCardPlace(), seconds, AUTH_TEXT.verifyFailed);
    return;
  }
  if (ok === true) {
    _pinFailures = 0;
    _unlockSuccess();
    return;
  }
  _pinFailures++;
  input.value = "";
  if (_pinFailures >= PIN_FAILURE_LIMIT) {
    _startLockout(_lockCardPlace(), PIN_LOCKOUT_SECS, "");
    return;
  }
  _lockError(wrongPinText(_pinFailures, PIN_FAILURE_LIMIT, PIN_LOCKOUT_SECS));
  input.focus();
}

// Pauses PIN entry for `seconds` in `place`, where the answers to PIN entry show (the lock card
// or the change-PIN dialog): {fields, button, focus, line(), show(text)}. Its `fields` are
// emptied and disabled with its `button`, and its message `line` counts the seconds down (after
// `prefix`). At the end both are enabled again, the line is cleared and `focus` takes the focus.
// The line is looked up at each tick: once the card or dialog is gone the count stops.
function _startLockout(place, seconds, prefix) {
  if (_lockoutTimer) clearInterval(_lockoutTimer);
  const endsAt = Date.now() + seconds * 1000;
  const enable = (on) => {
    for (const el of place.fields.concat([place.button])) if (el) el.disabled = !on;
  };
  for (const el of place.fields) if (el) el.value = "";
  enable(false);
  // The submission that ends here enables its button again once it returns (oneAtATime): the
  // pause takes it back right after.
  setTimeout(() => {
    if (_lockoutTimer) enable(false);
  }, 0);
  place.show(prefix + lockoutText(seconds));
  _lockoutTimer = setInterval(() => {
    const line = place.line();
    const left = Math.ceil((endsAt - Date.now()) / 1000);
    if (!line || left <= 0) {
      clearInterval(_lockoutTimer);
      _lockoutTimer = null;
      if (!line) return; // the card or dialog is gone
      enable(true);
      line.textContent = "";
      line.classList.remove("visible");
      if (place.focus) place.focus.focus();
      return;
    }
    line.textContent = prefix + lockoutText(left);
  }, 250);
}

async function _tryBiometric(fromButton) {
  let ok;
  try {
    ok = await invoke("biometric_unlock");
  } catch (_) {
    if (fromButton) _lockError(AUTH_TEXT.biometricUnavailable);
    return;
  }
  if (ok === true) {
    _unlockSuccess();
    return;
  }
  if (fromButton) _lockError(AUTH_TEXT.biometricRejected);
}

function _unlockSuccess() {
  const overlay = _lockOverlay;
  _lockOverlay = null;
  if (overlay) {
    overlay.classList.add("fade-out");
    setTimeout(() => overlay.remove(), 220);
  }
  bootApp();
}

// The change-PIN dialog. Its own line under the fields answers a wrong current PIN as the lock
// screen does: the plain text, then how many tries are left before the pause, then the pause
// counting down with the current-PIN field and "儲存" disabled.
function openChangePinModal() {
  const oldPin = _pinInput("cpOld", "");
  const newPin = _pinInput("cpNew", "");
  const newPin2 = _pinInput("cpNew2", "");
  const field = (label, input) => makeEl("div", { cls: "form-row" }, [makeEl("label", { cls: "field-label", for: input.id, text: label }), input]);
  const errorLine = makeEl("div", { id: "cpError", cls: "lock-error pin-dialog-error", role: "alert" });
  const saveButton = makeEl("button", { id: "cpSave", cls: "btn btn-primary", type: "button", text: AUTH_TEXT.save });
  const place = {
    fields: [oldPin],
    button: saveButton,
    focus: oldPin,
    line: () => (errorLine.isConnected ? errorLine : null),
    show: (text) => {
      errorLine.textContent = text;
      errorLine.classList.add("visible");
    },
  };
  const save = oneAtATime(async () => {
    if (_lockoutTimer) return; // entry is paused; Enter in a new-PIN field waits too
    const format = _pinFormatError(newPin.value);
    if (format) {
      toast(format, "error", TOAST_TOPIC.pin);
      return;
    }
    if (newPin.value !== newPin2.value) {
      toast(AUTH_TEXT.newMismatch, "error", TOAST_TOPIC.pin);
      return;
    }
    try {
      await invoke("change_pin", { oldPin: oldPin.value, newPin: newPin.value });
    } catch (e) {
      const seconds = lockoutSeconds(e);
      if (seconds !== null) {
        _pinFailures = Math.max(_pinFailures, PIN_FAILURE_LIMIT);
        _startLockout(place, seconds, "");
        return;
      }
      if (String(e) !== AUTH_TEXT.wrongCurrentPin) {
        toast(coreErrorText(e), "error", TOAST_TOPIC.pin);
        return;
      }
      // A wrong current PIN counts toward the pause; it is entered again, not kept.
      _pinFailures++;
      if (_pinFailures >= PIN_FAILURE_LIMIT) {
        _startLockout(place, PIN_LOCKOUT_SECS, "");
        return;
      }
      place.show(wrongPinText(_pinFailures, PIN_FAILURE_LIMIT, PIN_LOCKOUT_SECS, AUTH_TEXT.wrongCurrentPin));
      oldPin.value = "";
      oldPin.focus();
      return;
    }
    _pinFailures = 0;
    closeModal("pinModal");
    toast(AUTH_TEXT.pinUpdated, "success", TOAST_TOPIC.pin);
  }, [saveButton]);
  saveButton.addEventListener("click", save);
  for (const input of [oldPin, newPin, newPin2]) {
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        save();
      }
    });
  }
  openModal("pinModal", {
    title: AUTH_TEXT.changeTitle,
    subtitle: AUTH_TEXT.changeSubtitle,
    body: [field(AUTH_TEXT.currentPin, oldPin), field(AUTH_TEXT.newPin, newPin), field(AUTH_TEXT.confirmNewPin, newPin2), errorLine],
    buttons: [
      makeEl("button", { cls: "btn", type: "button", text: AUTH_TEXT.cancel, onclick: () => closeModal("pinModal") }),
      saveButton,
    ],
    focus: oldPin,
  });
}

// The body of the settings page's security section, built into `container`.
async function renderSecuritySettings(container) {
  let status;
  try {
    status = await invoke("auth_status");
  } catch (_) {
    status = { pin_set: false, biometric_available: false, biometric_enabled: false, unlocked: false };
  }
  container.textContent = "";
  const pinValue = makeEl("div", { cls: "info-value" }, [
    makeEl("span", { text: status.pin_set ? AUTH_TEXT.pinEnabled : AUTH_TEXT.pinNotSet }),
    status.pin_set ? makeEl("button", { id: "changePinBtn", cls: "btn btn-small", type: "button", text: AUTH_TEXT.change, onclick: openChangePinModal }) : null,
  ]);
  const rows = [makeEl("div", { cls: "info-row" }, [makeEl("div", { cls: "info-label", text: AUTH_TEXT.pinRow }), pinValue])];
  if (status.biometric_available) {
    const toggle = makeEl("input", { type: "checkbox", cls: "switch" });
    toggle.checked = !!status.biometric_enabled;
    toggle.addEventListener("change", async () => {
      const wanted = toggle.checked;
      try {
        await invoke("set_biometric_enabled", { enabled: wanted });
        toast(wanted ? AUTH_TEXT.touchIdOn : AUTH_TEXT.touchIdOff, "success", TOAST_TOPIC.pin);
      } catch (e) {
        toggle.checked = !wanted;
        toast(coreErrorText(e), "error", TOAST_TOPIC.pin);
      }
    });
    rows.push(makeEl("div", { cls: "info-row" }, [makeEl("div", { cls: "info-label", text: AUTH_TEXT.touchIdRow }), makeEl("div", { cls: "info-value" }, [toggle])]));
  } else {
    rows.push(
      makeEl("div", { cls: "info-row" }, [makeEl("div", { cls: "info-label", text: AUTH_TEXT.biometricRow }), makeEl("div", { cls: "info-value dim", text: AUTH_TEXT.notSupported })]),
    );
  }
  container.appendChild(makeEl("div", { cls: "info-table" }, rows));
  if (!status.biometric_available) container.appendChild(makeEl("p", { cls: "settings-note", text: AUTH_TEXT.biometricNote }));
}

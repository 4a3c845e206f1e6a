// Dialogs: the shared overlay frame and the project dialogs (new / rename, removal).
"use strict";

const MODAL_TEXT = {
  cancel: "取消",
  newTitle: "新增專案",
  newSubtitle: "建立一個新的辨識專案。",
  renameTitle: "編輯專案",
  renameSubtitle: "修改專案名稱。",
  nameLabel: "專案名稱",
  namePlaceholder: "例：2026-05 入境團",
  create: "建立",
  save: "儲存",
  removeTitle: "移除專案",
  removeSubtitlePre: "「",
  removeSubtitlePost: "」將被永久移除，包含所有記錄。此操作無法復原。",
  confirmRemove: "確認移除",
  close: "關閉",
};

// Builds the box of overlay `id` afresh and shows it. `spec`: title, subtitle, body (element
// or list), buttons (list of elements), focus (the element that takes the focus; by default
// the first text field, else the box). A click on the backdrop itself closes the dialog. The
// dialog holds the keyboard until it closes (overlay_focus.js).
function openModal(id, spec) {
  const overlay = $(id);
  const pending = overlay._onClose; // a question still open on this overlay is answered "stay"
  overlay._onClose = null;
  if (pending) pending();
  overlay.textContent = "";
  const width = overlay.getAttribute("data-width");
  const box = makeEl("div", { cls: "modal-box", role: "dialog", "aria-modal": "true", "aria-labelledby": id + "Title" }, [
    makeEl("div", { cls: "modal-header" }, [
      makeEl("div", { cls: "modal-heading" }, [
        makeEl("div", { id: id + "Title", cls: "modal-title", text: spec.title }),
        spec.subtitle ? makeEl("div", { cls: "modal-subtitle", text: spec.subtitle }) : null,
      ]),
      makeEl(
        "button",
        { cls: "icon-btn modal-close", type: "button", title: MODAL_TEXT.close, "aria-label": MODAL_TEXT.close, onclick: () => closeModal(id) },
        [icon("x", 16)],
      ),
    ]),
    makeEl("div", { cls: "modal-body" }, spec.body || []),
    makeEl("div", { cls: "modal-footer" }, spec.buttons || []),
  ]);
  if (width) box.style.width = width + "px";
  overlay.appendChild(box);
  overlay.onclick = (e) => {
    if (e.target === overlay) closeModal(id);
  };
  overlay.classList.add("active");
  holdFocus(overlay, spec.focus);
  return box;
}

// Hides overlay `id`; a question waiting on it (askModal) is answered "stay".
function closeModal(id) {
  const overlay = $(id);
  overlay.classList.remove("active");
  releaseFocus(overlay);
  const onClose = overlay._onClose;
  overlay._onClose = null;
  if (onClose) onClose();
}

// Runs `work` (a call into the core) at most once at a time: while it runs, `buttons` are
// disabled and further submissions (a second click, Enter again) are ignored. Answers a
// function that starts it.
function oneAtATime(work, buttons) {
  let busy = false;
  return async (...args) => {
    if (busy) return;
    busy = true;
    const list = (buttons || []).filter(Boolean);
    for (const b of list) b.disabled = true;
    try {
      await work(...args);
    } finally {
      busy = false;
      for (const b of list) b.disabled = false;
    }
  };
}

// A question in the page's own dialog with two answers: `stay` (the default, also the close
// button, Escape and the backdrop) and `go` (marked destructive). Answers true for `go`.
function askModal(spec) {
  return new Promise((resolve) => {
    const id = "confirmModal";
    let answered = false;
    const answer = (value) => {
      if (answered) return;
      answered = true;
      $(id)._onClose = null;
      closeModal(id);
      resolve(value);
    };
    const stay = makeEl("button", { id: "askStay", cls: "btn", type: "button", text: spec.stay, onclick: () => answer(false) });
    const go = makeEl("button", { id: "askGo", cls: "btn btn-danger", type: "button", text: spec.go, onclick: () => answer(true) });
    openModal(id, { title: spec.title, subtitle: spec.subtitle, body: [], buttons: [stay, go], focus: stay });
    $(id)._onClose = () => answer(false);
  });
}

// The topmost open dialog, export preview or photo viewer closes on Escape. The lock screen
// has nothing to close and stays; the tour ends only by its own buttons.
function closeTopOverlay() {
  if (document.getElementById("lockOverlay")) return false;
  const top = topFocusOverlay();
  if (!top) return false;
  if (top.id === "lightbox") hideLightbox();
  else if (top.id === "exportModal") closeExportModal();
  else if (top.classList.contains("modal-overlay")) closeModal(top.id);
  else return false;
  return true;
}

function _cancelButton(id) {
  return makeEl("button", { cls: "btn", type: "button", text: MODAL_TEXT.cancel, onclick: () => closeModal(id) });
}

// The project dialog: mode "new" or "rename" (with the project to rename).
function openProjectModal(mode, project) {
  const renaming = mode === "rename" && project;
  const input = makeEl("input", {
    id: "projectNameInput",
    cls: "input",
    type: "text",
    placeholder: MODAL_TEXT.namePlaceholder,
    autocomplete: "off",
  });
  if (renaming) input.value = project.name || "";
  const submitButton = makeEl("button", {
    id: "projectModalSubmit",
    cls: "btn btn-primary",
    type: "button",
    text: renaming ? MODAL_TEXT.save : MODAL_TEXT.create,
  });
  const submit = oneAtATime(async () => {
    const name = input.value.trim();
    if (!name) return;
    if (renaming) await renameProject(project.id, name);
    else await createProject(name);
    closeModal("projectModal");
  }, [submitButton]);
  submitButton.addEventListener("click", submit);
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
    }
  });
  openModal("projectModal", {
    title: renaming ? MODAL_TEXT.renameTitle : MODAL_TEXT.newTitle,
    subtitle: renaming ? MODAL_TEXT.renameSubtitle : MODAL_TEXT.newSubtitle,
    body: [makeEl("label", { cls: "field-label", for: "projectNameInput", text: MODAL_TEXT.nameLabel }), input],
    buttons: [_cancelButton("projectModal"), submitButton],
    focus: input,
  });
}

// The removal dialog of one project.
function openConfirmModal(project) {
  const submitButton = makeEl("button", { id: "confirmModalSubmit", cls: "btn btn-danger", type: "button", text: MODAL_TEXT.confirmRemove });
  submitButton.addEventListener(
    "click",
    oneAtATime(async () => {
      await doDeleteProject(project.id);
      closeModal("confirmModal");
    }, [submitButton]),
  );
  openModal("confirmModal", {
    title: MODAL_TEXT.removeTitle,
    subtitle: MODAL_TEXT.removeSubtitlePre + project.name + MODAL_TEXT.removeSubtitlePost,
    body: [],
    buttons: [_cancelButton("confirmModal"), submitButton],
  });
}

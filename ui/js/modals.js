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
};

// Builds the box of overlay `id` afresh and shows it. `spec`: title, subtitle, body (element
// or list), buttons (list of elements). A click on the backdrop itself closes the dialog.
function openModal(id, spec) {
  const overlay = $(id);
  overlay.textContent = "";
  const width = overlay.getAttribute("data-width");
  const box = makeEl("div", { cls: "modal-box", role: "dialog", "aria-modal": "true" }, [
    makeEl("div", { cls: "modal-header" }, [
      makeEl("div", { cls: "modal-heading" }, [
        makeEl("div", { cls: "modal-title", text: spec.title }),
        spec.subtitle ? makeEl("div", { cls: "modal-subtitle", text: spec.subtitle }) : null,
      ]),
      makeEl("button", { cls: "icon-btn modal-close", type: "button", onclick: () => closeModal(id) }, [icon("x", 16)]),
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
  return box;
}

function closeModal(id) {
  $(id).classList.remove("active");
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
  let busy = false;
  const submit = async () => {
    const name = input.value.trim();
    if (!name || busy) return;
    busy = true;
    try {
      if (renaming) await renameProject(project.id, name);
      else await createProject(name);
    } finally {
      busy = false;
    }
    closeModal("projectModal");
  };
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
    buttons: [
      _cancelButton("projectModal"),
      makeEl("button", {
        id: "projectModalSubmit",
        cls: "btn btn-primary",
        type: "button",
        text: renaming ? MODAL_TEXT.save : MODAL_TEXT.create,
        onclick: submit,
      }),
    ],
  });
  setTimeout(() => input.focus(), 100);
}

// The removal dialog of one project.
function openConfirmModal(project) {
  let busy = false;
  openModal("confirmModal", {
    title: MODAL_TEXT.removeTitle,
    subtitle: MODAL_TEXT.removeSubtitlePre + project.name + MODAL_TEXT.removeSubtitlePost,
    body: [],
    buttons: [
      _cancelButton("confirmModal"),
      makeEl("button", {
        id: "confirmModalSubmit",
        cls: "btn btn-danger",
        type: "button",
        text: MODAL_TEXT.confirmRemove,
        onclick: async () => {
          if (busy) return;
          busy = true;
          try {
            await doDeleteProject(project.id);
          } finally {
            busy = false;
          }
          closeModal("confirmModal");
        },
      }),
    ],
  });
}

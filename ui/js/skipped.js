// Photos of the open project that a recognition run found to be no passport or travel permit.
// They wait for the operator, not for a run: a small entry beside the tiles counts them, and
// its dialog shows each one with a way to remove it or to have it read again.
"use strict";

const SKIPPED_TEXT = {
  entryPost: " 張非證件照片",
  title: "非證件照片",
  subtitle: "辨識時沒有在這些照片中找到護照或台胞證，之後的辨識不會再讀取它們。可移除照片，或重新辨識其中一張。",
  photo: "非證件照片",
  remove: "移除",
  reread: "重新辨識",
  close: "關閉",
  confirmRemove: "確定移除這張照片？照片將從專案中永久刪除。",
  confirmRemoveOk: "移除",
  removed: "已移除照片",
  removeFailed: "移除失敗：",
  gone: "找不到這張照片，可能已被移除",
  rereadFailed: "重新辨識失敗：",
};

let skippedPhotos = []; // stored names of the open project's photos found to be no document

// The stored names from the core; none when they cannot be had.
async function fetchSkippedPhotos(projectId) {
  try {
    const names = await invoke("list_skipped_images", { projectId });
    return Array.isArray(names) ? names.filter((n) => typeof n === "string") : [];
  } catch (_) {
    return [];
  }
}

// The entry beside the tiles ("N 張非證件照片"), or null when there is none.
function skippedEntry() {
  if (skippedPhotos.length === 0) return null;
  return makeEl("button", { id: "skippedEntry", cls: "skipped-entry", type: "button", onclick: () => openSkippedModal() }, [
    icon("image", 13),
    makeEl("span", { text: skippedPhotos.length + SKIPPED_TEXT.entryPost }),
  ]);
}

// The dialog listing the photos with their thumbnails; rebuilt after each change, closed when
// none is left.
function openSkippedModal() {
  const projectId = currentProject;
  if (!projectId) return;
  if (skippedPhotos.length === 0) {
    closeModal("skippedModal");
    return;
  }
  const grid = makeEl("div", { id: "skippedGrid", cls: "skipped-grid" });
  for (const name of skippedPhotos) grid.appendChild(_skippedCard(projectId, name));
  openModal("skippedModal", {
    title: SKIPPED_TEXT.title,
    subtitle: SKIPPED_TEXT.subtitle,
    body: [grid],
    buttons: [makeEl("button", { id: "skippedClose", cls: "btn", type: "button", text: SKIPPED_TEXT.close, onclick: () => closeModal("skippedModal") })],
  });
}

function _skippedCard(projectId, name) {
  const thumb = makeEl("div", { cls: "skipped-thumb" }, [makeEl("div", { cls: "photo-placeholder" }, [icon("image", 24)])]);
  getImageDataUrl(projectId, name).then((url) => {
    if (!url || !thumb.isConnected) return;
    thumb.replaceChildren(makeEl("img", { alt: SKIPPED_TEXT.photo, src: url, onclick: () => showLightbox(url) }));
  });
  const remove = makeEl("button", { cls: "btn btn-small skipped-remove", type: "button" }, [icon("trash", 12), makeEl("span", { text: SKIPPED_TEXT.remove })]);
  const reread = makeEl("button", { cls: "btn btn-small skipped-reread", type: "button" }, [icon("refresh-cw", 12), makeEl("span", { text: SKIPPED_TEXT.reread })]);
  remove.addEventListener("click", oneAtATime(() => removeSkippedPhoto(name), [remove, reread]));
  reread.addEventListener("click", oneAtATime(() => rereadSkippedPhoto(name), [remove, reread]));
  return makeEl("div", { cls: "skipped-card", "data-file": name }, [thumb, makeEl("div", { cls: "skipped-actions" }, [reread, remove])]);
}

// Reloads the open project's rows and photos and redraws the page and, when open, the dialog.
async function _afterSkippedChange(projectId) {
  if (currentProject !== projectId) return;
  await loadResults();
  render();
  if ($("skippedModal").classList.contains("active")) openSkippedModal();
}

// Removes a photo for good, after the operator confirms.
async function removeSkippedPhoto(name) {
  const projectId = currentProject;
  if (!projectId) return;
  if (!(await _askNative(SKIPPED_TEXT.confirmRemove, SKIPPED_TEXT.confirmRemoveOk))) return;
  let ok;
  try {
    ok = await invoke("delete_skipped_image", { projectId, filename: name });
  } catch (e) {
    toast(SKIPPED_TEXT.removeFailed + coreErrorText(e), "error");
    return;
  }
  toast(ok === true ? SKIPPED_TEXT.removed : SKIPPED_TEXT.gone, ok === true ? "success" : "info");
  delete _imgCache[projectId + "/" + name];
  await _afterSkippedChange(projectId);
}

// Has the photo read once more: it becomes pending and a run starts. Refused while the project
// has a run going (the photo would wait for the next one).
async function rereadSkippedPhoto(name) {
  const projectId = currentProject;
  if (!projectId || !(await _reOcrAllowed(projectId))) return;
  try {
    await invoke("reread_skipped_image", { projectId, filename: name });
  } catch (e) {
    toast(SKIPPED_TEXT.rereadFailed + coreErrorText(e), "error");
    return;
  }
  closeModal("skippedModal");
  await _afterSkippedChange(projectId);
  if (currentProject === projectId) await startProcess();
}

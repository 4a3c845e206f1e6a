// Commands of the frame: projects, the start after unlocking, the window's events. Its last
// statement starts the lock screen.
//
// Seams for the screens that other scripts add (each is called only when it is defined):
//   renderWorkspace(container), renderSettingsPage(container)   (render.js)
//   resumePollIfProcessing()      follow a run of the newly opened project
//   handleFileDrop(event)         window drag-and-drop {type, paths} while a project is open
//   onLocalModelProgress(payload) "local-model-progress" events
//   onLanUploadScheduled(payload) "lan-upload-scheduled" events
//   startOnboarding()             the first-run tour
"use strict";

const APP_TEXT = {
  createFailed: "建立失敗：",
  created: "專案已建立",
  renamed: "已重新命名",
  renameFailed: "重新命名失敗",
  deleteFailed: "刪除失敗",
  deleteFailedPrefix: "刪除失敗：",
  deleted: "專案已刪除",
};

function _callIfDefined(name, ...args) {
  const fn = window[name];
  if (typeof fn === "function") return fn(...args);
  return undefined;
}

// Stops following a run and forgets everything of the project being left.
function _resetProjectState() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
  _phaseState = null;
  _lastProcessed = 0;
  editedRows = {};
  activeRowId = null;
  results = [];
  pendingCount = 0;
  _imgCache = {};
}

// Rows and pending photos of the open project; the first row becomes the active one.
async function loadResults() {
  const id = currentProject;
  if (!id) {
    results = [];
    activeRowId = null;
    pendingCount = 0;
    return;
  }
  let rows = [];
  let pending = 0;
  try {
    rows = await invoke("get_results", { projectId: id });
  } catch (_) {
    rows = [];
  }
  try {
    pending = await invoke("count_pending_images", { projectId: id });
  } catch (_) {
    pending = 0;
  }
  if (currentProject !== id) return; // another project was opened meanwhile
  results = Array.isArray(rows) ? rows : [];
  pendingCount = Number(pending) || 0;
  if (!results.some((r) => r.row_id === activeRowId)) activeRowId = results.length ? results[0].row_id : null;
}

async function loadProjects() {
  let list;
  try {
    list = await invoke("list_projects");
  } catch (_) {
    list = [];
  }
  projects = Array.isArray(list) ? list : [];
  const stillThere = currentProject && projects.some((p) => p.id === currentProject);
  if (!stillThere) {
    // No project open, or the open one is gone: open the first of the list (or none).
    _resetProjectState();
    currentProject = projects.length ? projects[0].id : null;
    if (currentProject) await loadResults();
  }
  render();
}

async function selectProject(id) {
  _resetProjectState();
  currentProject = id;
  await loadResults();
  _callIfDefined("resumePollIfProcessing");
  render();
}

async function createProject(name) {
  let created;
  try {
    created = await invoke("create_project", { name });
  } catch (e) {
    toast(APP_TEXT.createFailed + e, "error");
    return;
  }
  _resetProjectState();
  currentProject = created && created.id ? created.id : null;
  await loadProjects();
  toast(APP_TEXT.created, "success");
}

async function renameProject(id, name) {
  try {
    const ok = await invoke("rename_project", { projectId: id, name });
    if (ok === false) throw APP_TEXT.renameFailed;
    toast(APP_TEXT.renamed, "success");
  } catch (_) {
    toast(APP_TEXT.renameFailed, "error");
  }
  await loadProjects();
}

async function doDeleteProject(id) {
  try {
    const ok = await invoke("delete_project", { projectId: id });
    if (ok !== true) {
      toast(APP_TEXT.deleteFailed, "error");
      return;
    }
    if (id === currentProject) {
      _resetProjectState();
      currentProject = null;
    }
    toast(APP_TEXT.deleted, "info");
  } catch (e) {
    toast(APP_TEXT.deleteFailedPrefix + e, "error");
  }
  await loadProjects();
}

// The start of the unlocked application: a silent update check, and the projects followed by
// the first-run tour when it has not been done.
function bootApp() {
  invoke("check_for_update").then(
    (info) => {
      if (info) {
        _updateInfo = info;
        renderTopNav();
      }
    },
    () => {},
  );
  (async () => {
    await loadProjects();
    let done = true;
    try {
      done = (await invoke("is_onboarding_done")) !== false;
    } catch (_) {
      done = true;
    }
    if (!done) setTimeout(() => _callIfDefined("startOnboarding"), 400);
  })();
}

// ---- page-wide listeners ----------------------------------------------------------------
document.addEventListener("contextmenu", (e) => e.preventDefault());

document.addEventListener("click", () => {
  if (kebabOpen !== null) {
    kebabOpen = null;
    renderSidebar();
  }
});

$("lightbox").addEventListener("click", hideLightbox);

_host
  .onDragDrop((event) => {
    if (!currentProject) return;
    _callIfDefined("handleFileDrop", event);
  })
  .catch((e) => console.error("drag-drop init:", e));
_host.listen("local-model-progress", (e) => _callIfDefined("onLocalModelProgress", e.payload));
_host.listen("lan-upload-scheduled", (e) => _callIfDefined("onLanUploadScheduled", e.payload));

initAuthGate();

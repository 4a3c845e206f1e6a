// The page frame built from the page state: top navigation, project sidebar, main area. The
// main area is the home screen (the workspace of the open project, `renderWorkspace`,
// workspace.js) or the settings page (`renderSettings`, settings.js).
"use strict";

const RENDER_TEXT = {
  brand: "Kardelo",
  tabHome: "主頁",
  tabSettings: "設定",
  updateDot: "有可用更新",
  collapse: "收合側邊欄",
  expand: "展開側邊欄",
  newProject: "新增專案",
  section: "專案",
  noProjects: "尚無專案",
  noProjectsHint: "點上方「新增專案」開始。",
  records: "筆記錄",
  menu: "專案選單",
  menuEdit: "編輯",
  menuRemove: "移除",
  emptyTitle: "還沒有專案",
  emptyLine: "建立一個專案開始辨識證件照片。",
};

// Rebuilds the top navigation, the sidebar and the main area.
function render() {
  renderTopNav();
  renderSidebar();
  renderMain();
}

function renderTopNav() {
  const nav = $("topnav");
  nav.textContent = "";
  const tab = (name, label, iconName) => {
    const children = [icon(iconName, 16), makeEl("span", { text: label })];
    if (name === "settings" && _updateInfo) {
      children.push(makeEl("span", { cls: "update-dot", title: RENDER_TEXT.updateDot }));
    }
    return makeEl(
      "button",
      {
        cls: "nav-tab" + (route === name ? " active" : ""),
        type: "button",
        "data-route": name,
        onclick: () => {
          route = name;
          render();
        },
      },
      children,
    );
  };
  nav.appendChild(makeEl("div", { cls: "brand" }, [makeEl("span", { cls: "brand-name", text: RENDER_TEXT.brand })]));
  nav.appendChild(makeEl("div", { cls: "nav-divider" }));
  nav.appendChild(makeEl("div", { cls: "nav-spacer" }));
  nav.appendChild(makeEl("nav", { cls: "nav-tabs" }, [tab("home", RENDER_TEXT.tabHome, "home"), tab("settings", RENDER_TEXT.tabSettings, "cog")]));
}

// The date shown for a project: from updated_at, else created_at, else the project id.
function fmtProjectMtime(project) {
  const text = String((project && (project.updated_at || project.created_at || project.id)) || "");
  if (!text) return "";
  let m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (m) return m[1] + "/" + m[2] + "/" + m[3];
  m = /^(\d{4})(\d{2})(\d{2})/.exec(text);
  if (m) return m[1] + "/" + m[2] + "/" + m[3];
  return text.slice(0, 10);
}

function _projectRecordCount(project) {
  if (project.id === currentProject) return results.length;
  return Number(project.record_count) || 0;
}

function renderSidebar() {
  const side = $("sidebar");
  const body = $("appBody");
  side.textContent = "";
  if (route !== "home") {
    side.hidden = true;
    body.classList.add("single-column");
    return;
  }
  side.hidden = false;
  body.classList.remove("single-column");
  side.classList.toggle("collapsed", sidebarCollapsed);
  body.classList.toggle("sidebar-folded", sidebarCollapsed);

  side.appendChild(
    makeEl("div", { cls: "sidebar-header" }, [
      makeEl(
        "button",
        {
          id: "sidebarToggle",
          cls: "icon-btn",
          type: "button",
          title: sidebarCollapsed ? RENDER_TEXT.expand : RENDER_TEXT.collapse,
          onclick: () => {
            sidebarCollapsed = !sidebarCollapsed;
            renderSidebar();
          },
        },
        [icon("sidebar", 16)],
      ),
    ]),
  );
  if (sidebarCollapsed) return;

  side.appendChild(
    makeEl("button", { id: "newProjectBtn", cls: "btn-new-project", type: "button", onclick: () => openNewProjectModal() }, [
      icon("plus", 14),
      makeEl("span", { text: RENDER_TEXT.newProject }),
    ]),
  );
  side.appendChild(
    makeEl("div", { cls: "sidebar-section" }, [
      makeEl("span", { text: RENDER_TEXT.section }),
      makeEl("span", { cls: "mono", text: String(projects.length) }),
    ]),
  );
  const list = makeEl("div", { id: "projectList", cls: "project-list" });
  if (projects.length === 0) {
    list.appendChild(
      makeEl("div", { cls: "sidebar-empty" }, [
        makeEl("div", { cls: "sidebar-empty-title", text: RENDER_TEXT.noProjects }),
        makeEl("div", { cls: "sidebar-empty-hint", text: RENDER_TEXT.noProjectsHint }),
      ]),
    );
  }
  for (const p of projects) list.appendChild(_projectItem(p));
  side.appendChild(list);
}

function _projectItem(p) {
  const open = p.id === currentProject;
  const menuButton = makeEl(
    "button",
    {
      cls: "icon-btn kebab-btn",
      type: "button",
      title: RENDER_TEXT.menu,
      "aria-label": RENDER_TEXT.menu + "：" + p.name,
      "aria-haspopup": "menu",
      "aria-expanded": kebabOpen === p.id ? "true" : "false",
      onclick: (e) => {
        e.stopPropagation();
        kebabOpen = kebabOpen === p.id ? null : p.id;
        renderSidebar();
      },
    },
    [icon("kebab", 14)],
  );
  const children = [
    makeEl("div", { cls: "project-line1" }, [makeEl("span", { cls: "project-name", text: p.name }), menuButton]),
    makeEl("div", { cls: "project-line2" }, [
      makeEl("span", { cls: "project-count", text: _projectRecordCount(p) + " " + RENDER_TEXT.records }),
      makeEl("span", { cls: "project-date mono", text: fmtProjectMtime(p) }),
    ]),
  ];
  if (kebabOpen === p.id) {
    const choose = (action) => (e) => {
      e.stopPropagation();
      kebabOpen = null;
      renderSidebar();
      action();
    };
    children.push(
      makeEl("div", { cls: "kebab-menu" }, [
        makeEl("button", { cls: "kebab-item", type: "button", onclick: choose(() => openProjectModal("rename", p)) }, [
          icon("edit", 14),
          makeEl("span", { text: RENDER_TEXT.menuEdit }),
        ]),
        makeEl("button", { cls: "kebab-item danger", type: "button", onclick: choose(() => openConfirmModal(p)) }, [
          icon("trash", 14),
          makeEl("span", { text: RENDER_TEXT.menuRemove }),
        ]),
      ]),
    );
  }
  return makeEl(
    "div",
    {
      cls: "project-item" + (open ? " active" : "") + (kebabOpen === p.id ? " menu-open" : ""),
      "data-project-id": p.id,
      role: "button",
      tabindex: "0",
      "aria-current": open ? "true" : null,
      onclick: () => selectProject(p.id),
      onkeydown: (e) => _activateOnKey(e, () => selectProject(p.id)),
    },
    children,
  );
}

// Enter or Space on a focused item that acts as a button (project items, tiles); keys that
// come from a control inside it (the menu button) are left to that control.
function _activateOnKey(event, action) {
  if (event.target !== event.currentTarget) return;
  if (event.key !== "Enter" && event.key !== " ") return;
  event.preventDefault();
  action();
}

function renderMain() {
  const main = $("mainContent");
  main.textContent = "";
  if (route === "home") renderHome(main);
  else renderSettings(main);
}

function renderHome(main) {
  if (!currentProject) {
    main.appendChild(
      makeEl("div", { cls: "empty-state" }, [
        makeEl("h2", { cls: "empty-title", text: RENDER_TEXT.emptyTitle }),
        makeEl("p", { cls: "empty-line", text: RENDER_TEXT.emptyLine }),
        makeEl("button", { cls: "btn btn-primary", type: "button", onclick: () => openProjectModal("new") }, [
          icon("plus", 14),
          makeEl("span", { text: RENDER_TEXT.newProject }),
        ]),
      ]),
    );
    return;
  }
  renderWorkspace(main);
}

// The notifications section of the settings page: the switch for the notification at the end
// of a recognition run, and the warning when the system has notifications turned off.
"use strict";

const NOTIFY_TEXT = {
  notifySubtitle: "辨識整批完成時發送系統通知，彙總辨識張數與需複查筆數；點擊通知可把視窗帶回前景。",
  notifyRow: "辨識完成時通知",
  notifyOn: "已開啟辨識完成通知",
  notifyOff: "已關閉辨識完成通知",
  notifyBlocked: "通知已被系統關閉，開關開啟仍不會顯示。",
  notifyOpenSettings: "前往系統設定",
};

async function renderNotifySettings(container) {
  _sectionHead(container, SETTINGS_TEXT.navNotify, NOTIFY_TEXT.notifySubtitle);
  const body = makeEl("div", { id: "notifyBody" });
  container.appendChild(body);
  let enabled = true;
  let permission = "unknown";
  try {
    enabled = (await invoke("get_notifications_enabled")) !== false;
  } catch (_) {
    enabled = true;
  }
  try {
    permission = String(await invoke("notification_permission"));
  } catch (_) {
    permission = "unknown";
  }
  body.textContent = "";
  const toggle = makeEl("input", { id: "notifySwitch", type: "checkbox", cls: "switch" });
  toggle.checked = enabled;
  toggle.addEventListener("change", async () => {
    const wanted = toggle.checked;
    try {
      await invoke("set_notifications_enabled", { enabled: wanted });
    } catch (e) {
      toggle.checked = !wanted;
      toast(coreErrorText(e), "error", TOAST_TOPIC.notify);
      return;
    }
    toast(wanted ? NOTIFY_TEXT.notifyOn : NOTIFY_TEXT.notifyOff, "success", TOAST_TOPIC.notify);
    _redrawSection(container, renderNotifySettings);
  });
  body.appendChild(
    makeEl("div", { cls: "info-table" }, [
      makeEl("div", { cls: "info-row" }, [makeEl("div", { cls: "info-label", text: NOTIFY_TEXT.notifyRow }), makeEl("div", { cls: "info-value" }, [toggle])]),
    ]),
  );
  if (enabled && (permission === "denied" || permission === "prompt")) {
    body.appendChild(
      makeEl("div", { id: "notifyBlocked", cls: "settings-warn" }, [
        makeEl("span", { text: NOTIFY_TEXT.notifyBlocked }),
        makeEl("button", {
          cls: "btn btn-small",
          type: "button",
          text: NOTIFY_TEXT.notifyOpenSettings,
          onclick: () => invoke("open_notification_settings").catch(() => {}),
        }),
      ]),
    );
  }
}

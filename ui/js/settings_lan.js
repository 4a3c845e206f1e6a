// The LAN server section of the settings page: the server's settings, the address and QR code
// a phone opens, and the webhook's download links.
"use strict";

const LAN_TEXT = {
  lanSubtitle: "在區域網路開一個上傳服務：手機／電腦掃 QR code 或輸入網址即可選專案、上傳護照或台胞證並加入辨識排程；辨識完成可觸發 webhook 串接自動化。",
  lanEnable: "啟用區網伺服器",
  lanRunningPre: "執行中 · 埠 ",
  lanOff: "未啟用",
  lanPort: "連接埠（預設 9898）",
  lanWebhook: "Webhook URL（辨識完成時通知，可留空）",
  lanWebhookPlaceholder: "https://example.com/hooks/kardelo",
  lanSave: "儲存設定",
  lanBadPort: "連接埠需介於 1–65535",
  lanApplied: "已套用區網伺服器設定",
  lanConnection: "區網連線",
  lanManyNets: "手機連不到？這台電腦有多個網路，請選與手機同一個 Wi-Fi／網段的位址：",
  lanSuggested: "（建議）",
  lanScanHint: "用手機掃描 QR code，或在區網裝置瀏覽器開啟：",
  lanCopyTitle: "複製網址",
  lanCopied: "已複製網址",
  lanLinksTitle: "Webhook 下載連結",
  lanLinksNote: "辨識完成後 webhook 會收到 JSON，內含該專案的下載連結（自動化可直接抓取）：",
  lanProjectPlaceholder: "<專案ID>",
};

const LAN_DEFAULT_PORT = 9898;

async function renderLanSettings(container) {
  _sectionHead(container, SETTINGS_TEXT.navLan, LAN_TEXT.lanSubtitle);
  const body = makeEl("div", { id: "lanBody" });
  container.appendChild(body);
  const status = await _readLanStatus();
  body.textContent = "";
  const redraw = () => _redrawSection(container, renderLanSettings);
  body.appendChild(_lanSettingsCard(status, redraw));
  if (!status.running || !status.url) return;
  // The connection card and the webhook links follow the address chosen in the first.
  const endpoint = _lanEndpoint(status);
  body.appendChild(_lanConnectionCard(status, endpoint));
  if (status.webhookUrl) body.appendChild(_lanLinksCard(endpoint));
  endpoint.paint();
}

// `lan_status`, or the server shown as off on the default port when the call fails.
async function _readLanStatus() {
  let status;
  try {
    status = await invoke("lan_status");
  } catch (_) {
    status = null;
  }
  if (!status || typeof status !== "object") {
    status = { enabled: false, running: false, port: LAN_DEFAULT_PORT, webhookUrl: null, ips: [], url: null, qrSvg: null, locked: false };
  }
  return status;
}

// The settings card: the switch, the port and the webhook address, applied by the switch or
// by "儲存設定"; `redraw` draws the section again from a fresh status afterwards.
function _lanSettingsCard(status, redraw) {
  const toggle = makeEl("input", { id: "lanSwitch", type: "checkbox", cls: "switch" });
  toggle.checked = Boolean(status.enabled);
  const port = makeEl("input", { id: "lanPort", cls: "input", type: "number", min: "1", max: "65535" });
  port.value = String(status.port === undefined || status.port === null ? LAN_DEFAULT_PORT : status.port);
  const webhook = makeEl("input", { id: "lanWebhook", cls: "input", type: "url", placeholder: LAN_TEXT.lanWebhookPlaceholder });
  webhook.value = status.webhookUrl ? String(status.webhookUrl) : "";
  const apply = async (enabled) => {
    const m = /^\s*(\d+)/.exec(port.value);
    const n = m ? Number(m[1]) : NaN;
    if (!(n >= 1 && n <= 65535)) {
      toast(LAN_TEXT.lanBadPort, "error", TOAST_TOPIC.lan);
      return;
    }
    const hook = webhook.value.trim();
    try {
      await invoke("lan_set_config", { enabled, port: n, webhookUrl: hook === "" ? null : hook });
      toast(LAN_TEXT.lanApplied, "success", TOAST_TOPIC.lan);
    } catch (e) {
      toast(coreErrorText(e), "error", TOAST_TOPIC.lan);
    }
    redraw();
  };
  toggle.addEventListener("change", () => apply(toggle.checked));
  const running = Boolean(status.running);
  return makeEl("div", { id: "lanSettingsCard", cls: "settings-card" }, [
    makeEl("div", { cls: "card-head" }, [
      makeEl("div", {}, [
        makeEl("div", { cls: "card-title", text: LAN_TEXT.lanEnable }),
        makeEl("div", { id: "lanState", cls: "card-line" + (running ? " ok" : ""), text: running ? LAN_TEXT.lanRunningPre + status.port : LAN_TEXT.lanOff }),
      ]),
      toggle,
    ]),
    makeEl("div", { cls: "form-row" }, [makeEl("label", { cls: "field-label", for: "lanPort", text: LAN_TEXT.lanPort }), port]),
    makeEl("div", { cls: "form-row" }, [makeEl("label", { cls: "field-label", for: "lanWebhook", text: LAN_TEXT.lanWebhook }), webhook]),
    makeEl("div", { cls: "card-actions" }, [_iconButton("check", " " + LAN_TEXT.lanSave, "btn-primary", () => apply(toggle.checked), "lanSaveBtn")]),
  ]);
}

// The current endpoint (address and QR drawing, first the status's own) and the elements that
// show it; `paint()` redraws them all after another address was chosen.
function _lanEndpoint(status) {
  const endpoint = {
    url: String(status.url),
    qrSvg: status.qrSvg ? String(status.qrSvg) : "",
    qrBox: makeEl("div", { id: "lanQr", cls: "lan-qr" }),
    address: makeEl("div", { id: "lanUrl", cls: "lan-url mono" }),
    links: makeEl("div", { id: "lanLinks", cls: "lan-links" }),
  };
  endpoint.paint = () => {
    endpoint.qrBox.textContent = "";
    if (endpoint.qrSvg) {
      endpoint.qrBox.appendChild(makeEl("img", { alt: "QR", src: "data:image/svg+xml;charset=utf-8," + encodeURIComponent(endpoint.qrSvg) }));
    }
    endpoint.address.textContent = endpoint.url;
    endpoint.links.textContent = "";
    const q = endpoint.url.indexOf("?");
    const base = q >= 0 ? endpoint.url.slice(0, q) : endpoint.url;
    const query = q >= 0 ? endpoint.url.slice(q) : "";
    for (const file of ["export.json", "export.csv", "export.xlsx"]) {
      endpoint.links.appendChild(makeEl("div", { cls: "lan-link mono", text: "• " + base + "api/projects/" + LAN_TEXT.lanProjectPlaceholder + "/" + file + query }));
    }
  };
  return endpoint;
}

// The connection card: the QR code, the choice of local address when there are several, the
// address and its copy button.
function _lanConnectionCard(status, endpoint) {
  const ips = Array.isArray(status.ips) ? status.ips.map(String) : [];
  const side = makeEl("div", { cls: "lan-side" });
  if (ips.length >= 2) {
    const select = makeEl("select", { id: "lanIpSelect", cls: "input" });
    ips.forEach((ip, i) => select.appendChild(makeEl("option", { value: ip, text: i === 0 ? ip + LAN_TEXT.lanSuggested : ip })));
    select.addEventListener("change", async () => {
      try {
        const link = await invoke("lan_qr", { ip: select.value });
        endpoint.url = String(link.url);
        endpoint.qrSvg = link.qrSvg ? String(link.qrSvg) : "";
        endpoint.paint();
      } catch (e) {
        toast(coreErrorText(e), "error", TOAST_TOPIC.lan);
      }
    });
    side.appendChild(makeEl("div", { cls: "card-note", text: LAN_TEXT.lanManyNets }));
    side.appendChild(select);
  }
  side.appendChild(makeEl("div", { cls: "card-note", text: LAN_TEXT.lanScanHint }));
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(endpoint.url);
      toast(LAN_TEXT.lanCopied, "success", TOAST_TOPIC.lan);
    } catch (e) {
      toast(coreErrorText(e), "error", TOAST_TOPIC.lan);
    }
  };
  side.appendChild(
    makeEl("div", { cls: "lan-url-line" }, [
      endpoint.address,
      makeEl("button", { id: "lanCopyBtn", cls: "icon-btn", type: "button", title: LAN_TEXT.lanCopyTitle, "aria-label": LAN_TEXT.lanCopyTitle, onclick: copy }, [
        icon("copy", 14),
      ]),
    ]),
  );
  return makeEl("div", { id: "lanConnectionCard", cls: "settings-card" }, [
    makeEl("div", { cls: "card-title", text: LAN_TEXT.lanConnection }),
    makeEl("div", { cls: "lan-connection" }, [endpoint.qrBox, side]),
  ]);
}

// The webhook links card: the three export addresses of a project at the chosen address.
function _lanLinksCard(endpoint) {
  return makeEl("div", { id: "lanLinksCard", cls: "settings-card" }, [
    makeEl("div", { cls: "card-title", text: LAN_TEXT.lanLinksTitle }),
    makeEl("div", { cls: "card-note", text: LAN_TEXT.lanLinksNote }),
    endpoint.links,
  ]);
}

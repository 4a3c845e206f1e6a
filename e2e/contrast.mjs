// Text contrast as the browser draws it: every element that shows text (its own text nodes, the
// value of a field, or the placeholder of an empty field in its ::placeholder colour and
// opacity) is checked against the colour behind it, composed from its own and its
// ancestors' background colours, as WCAG 2 defines the ratio. Normal text needs 4.5:1, large
// text (24 px, or 18.66 px bold) 3:1. Disabled controls are exempt, as WCAG exempts inactive
// components; elements not drawn (display none, hidden, no box) are skipped.

// Runs in the page: answers the elements under `rootSelector` whose text falls short.
function lowContrastInPage(rootSelector) {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const luminance = (c) =>
    [c.r, c.g, c.b]
      .map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      })
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => {
    const x = luminance(a);
    const y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  // The colour behind an element: its background and its ancestors', composed from the first
  // opaque one upwards (the page's own background at the latest).
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg && bg.a > 0) layers.push(bg);
      if (bg && bg.a >= 1) break;
    }
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    for (let i = layers.length - 1; i >= 0; i--) colour = over(layers[i], colour);
    return colour;
  };
  const disabled = (el) => Boolean(el.closest("button:disabled, input:disabled, [aria-disabled=true]"));
  const drawn = (el) => {
    const s = getComputedStyle(el);
    return s.visibility === "visible" && el.getClientRects().length > 0 && Number(s.opacity) > 0;
  };
  const describe = (el) => {
    let d = el.tagName.toLowerCase();
    if (el.id) d += "#" + el.id;
    if (el.className && typeof el.className === "string") d += "." + el.className.trim().split(/\s+/).join(".");
    return d;
  };
  const failures = [];
  let checked = 0;
  const root = document.querySelector(rootSelector) || document.body;
  for (const el of [root, ...root.querySelectorAll("*")]) {
    if (["SCRIPT", "STYLE", "OPTION", "svg", "path"].includes(el.tagName)) continue;
    const field = el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
    const placeholder = field && el.tagName !== "SELECT" && !el.value && el.placeholder ? el.placeholder : "";
    const own = placeholder
      ? placeholder
      : field
      ? el.type === "checkbox" || el.type === "radio"
        ? ""
        : String(el.value || "")
      : Array.from(el.childNodes)
          .filter((n) => n.nodeType === Node.TEXT_NODE)
          .map((n) => n.textContent)
          .join("")
          .trim();
    if (own === "" || !drawn(el) || disabled(el)) continue;
    // The text's own style: the field's, or its placeholder's (colour, opacity, size).
    const s = placeholder ? getComputedStyle(el, "::placeholder") : getComputedStyle(el);
    let fg = parse(s.color);
    fg.a *= placeholder ? Number(s.opacity) : 1;
    const bg = behind(el);
    fg = over(fg, bg);
    const size = parseFloat(s.fontSize);
    const bold = Number(s.fontWeight) >= 700;
    const large = size >= 24 || (bold && size >= 18.66);
    const need = large ? 3 : 4.5;
    const r = ratio(fg, bg);
    checked++;
    if (r < need - 0.005) {
      failures.push({
        element: describe(el) + (placeholder ? "::placeholder" : ""),
        text: own.slice(0, 40),
        ratio: Math.round(r * 100) / 100,
        need,
        color: s.color,
      });
    }
  }
  return { checked, failures };
}

// Answers {checked, failures} for the texts under `rootSelector` (the whole page by default).
export function lowContrastTexts(page, rootSelector = "body") {
  return page.evaluate(lowContrastInPage, rootSelector);
}

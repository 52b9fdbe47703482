// What both phone pages share: element helpers, the key, the page's texts,
// the key box, calls to the player and the theme. The program puts this in
// place of the marker in each page before serving it.
function el(id) { return document.getElementById(id); }
// Keeps the pointer's moves on `node` (a pointer the browser does not know
// of, as a script's, is simply not captured).
function capture(node, e) { try { node.setPointerCapture(e.pointerId); } catch (err) { /* not a live pointer */ } }
function make(tag, cls, s) {
  const n = document.createElement(tag);
  if (cls) n.className = cls;
  if (s !== undefined) n.textContent = s;
  return n;
}

let key = null;
{
  const q = new URLSearchParams(location.search);
  if (q.has("k")) {
    key = q.get("k");
    localStorage.setItem("ks-key", key);
    history.replaceState(null, "", location.pathname);
  } else {
    key = localStorage.getItem("ks-key");
  }
}

document.documentElement.lang = LANG;
document.querySelectorAll("[data-t]").forEach((n) => { n.textContent = T(n.textContent.trim()); });
document.querySelectorAll("[data-t-label]").forEach((n) => {
  n.setAttribute("aria-label", T(n.getAttribute("data-t-label")));
});

let stopped = false;
function showKeyBox() {
  el("app").hidden = true;
  el("keybox").hidden = false;
  stopped = true;
}
el("keygo").addEventListener("click", () => {
  localStorage.setItem("ks-key", el("keyinput").value.trim());
  location.reload();
});

async function call(path, body) {
  const init = { headers: { "X-Key": key } };
  if (body !== undefined) {
    init.method = "POST";
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const r = await fetch(path, init);
  if (r.status === 401) { showKeyBox(); throw new Error(T("wrong key")); }
  if (r.status === 204) return null;
  let data = null;
  try { data = await r.json(); } catch (e) { data = null; }
  if (!r.ok) throw new Error((data && data.error) || r.statusText);
  return data;
}

// The player's colours; a light theme gets the wordmark in its text colour.
let logoSrc = "/logo.png";
function applyTheme(t) {
  if (!t) return;
  const map = { bg: "--bg", panel: "--panel", panel_hi: "--panel-hi", line: "--line", text: "--text",
    dim: "--dim", accent: "--accent", on_accent: "--on-accent", ok: "--ok", danger: "--danger" };
  for (const k in map) if (typeof t[k] === "string") document.documentElement.style.setProperty(map[k], t[k]);
  document.querySelector('meta[name="theme-color"]').setAttribute("content", t.bg);
  const src = t.dark === false && typeof t.text === "string" ? "/logo.png?ink=" + t.text.replace("#", "") : "/logo.png";
  if (src !== logoSrc) {
    logoSrc = src;
    document.querySelectorAll(".wordmark").forEach((i) => { i.src = src; });
  }
}

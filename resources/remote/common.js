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
el("keyinput").placeholder = T("access key");

// Why the player refused `refused`: no key yet is the first visit (no
// reason); the key that was let in last was since changed in the program;
// any other is not right.
function refusedKeyLine(refused, lastLetIn) {
  if (!refused) return "";
  if (refused === lastLetIn)
    return T("The key was changed in the app: scan its new code (Settings → Remote control) or type the new key.");
  return T("That key is not right: check it in the app (Settings → Remote control) and type it again.");
}

let stopped = false;
// The key box, with the reason it is shown again when there is one.
function showKeyBox(why) {
  el("app").hidden = true;
  el("keybox").hidden = false;
  const line = el("keywhy");
  line.textContent = why || "";
  line.hidden = !why;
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
  if (r.status === 401) {
    showKeyBox(refusedKeyLine(key, localStorage.getItem("ks-key-ok")));
    throw new Error(T("wrong key"));
  }
  if (r.status === 429) {
    showKeyBox(T("Too many wrong keys from this phone: wait a minute, then try again."));
    throw new Error(T("wrong key"));
  }
  // The key that was last let in: when it is refused later, it was changed
  // in the program.
  if (r.ok && localStorage.getItem("ks-key-ok") !== key) localStorage.setItem("ks-key-ok", key);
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

// The web listen page: a station's listen link opens it. It tunes in to the
// station over WebRTC through the radio server's join and wait, plays its
// sound, shows its meta, and keeps the station's chat (chat.js) on the same
// connection: the age check, a name and picture, public and private
// messages, pictures, the files the station shares, and, when the host asks,
// the microphone on the air. Everything that came from outside is shown as
// text or as a picture made from its bytes, never as markup.
"use strict";
(() => {
const K = self.KsChat;
const $ = (id) => document.getElementById(id);

// An element with its class, text and children; attributes as given.
function el(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}
const svg = (tag, attrs) => {
  const e = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
};
const store = {
  get(k) { try { return localStorage.getItem(k); } catch (e) { return null; } },
  set(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* a browser that keeps nothing */ } },
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fill = K.fill;

// ---- the page's state ----

const code = K.stationCode(location.search);
let stationName = "";
let pc = null;  // the connection while tuning in or listening
let transceiver = null;
let chatChannel = null;
let chat = null;
let keys = null;
let keysReady = Promise.resolve(null);
let mic = null;  // the microphone's stream while on the air
let canSpeak = false;
let pane = "messages";  // or "people", "shares"
let editing = false;  // the name step reopened
const seen = new Map();  // conversation (null or id) → entries seen
const urls = new Map();  // picture bytes → object URL
let savedFiles = [];  // {id, name, url}

function status(text, live) {
  $("status").textContent = text;
  $("dot").classList.toggle("live", !!live);
}

// ---- the radio server ----

async function ask(op, fields) {
  let answer;
  try {
    const r = await fetch("../radio.php", { method: "POST", cache: "no-store",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify(Object.assign({ op }, fields)) });
    answer = await r.json();
  } catch (e) {
    throw Object.assign(new Error(fill("Couldn't reach the radio server ({why}).", { why: e.message || e.name })),
      { transport: true });
  }
  if (answer && typeof answer.error === "string") throw new Error(K.serverError(answer.error));
  if (!answer || answer.ok !== true)
    throw Object.assign(new Error("Couldn't reach the radio server (its answer can't be read)."), { transport: true });
  return answer;
}

function showNow(title, artist) {
  $("title").textContent = K.cleanLine(title || "", 200);
  $("artist").textContent = K.cleanLine(artist || "", 200);
}

function showStation(name) {
  stationName = K.cleanName(name || "", 200);
  $("station").textContent = stationName || code || "Station";
  document.title = (stationName || code || "Station") + " · KestrunePlayer radio";
}

function showCover(url) {
  const img = $("cover");
  img.hidden = !url;
  $("nocover").hidden = !!url;
  if (url) img.src = url; else img.removeAttribute("src");
}

async function lookUp() {
  try {
    const s = await ask("station", { code });
    if (s.on_air !== true) { status("The station is off air."); return; }
    showStation(typeof s.name === "string" ? s.name : "");
    if (s.now && typeof s.now === "object") showNow(s.now.title, s.now.artist);
    if (typeof s.cover === "string" && /^[0-9a-f]{16}$/.test(s.cover))
      showCover("../radio.php?cover=" + encodeURIComponent(code) + "&v=" + s.cover);
    if (!pc) status("On the air: Listen to tune in.");
  } catch (e) {
    if (!pc) status(e.message);
  }
}

// The station's meta: {station, title, artist, cover}; a cover only as a
// PNG or JPEG data: address of at most 61,440 characters.
function meta(text) {
  if (typeof text !== "string" || text.length > 65536) return;
  let m;
  try { m = JSON.parse(text); } catch (e) { return; }
  if (!m || typeof m !== "object") return;
  if (typeof m.station === "string" && m.station) showStation(m.station);
  showNow(typeof m.title === "string" ? m.title : "", typeof m.artist === "string" ? m.artist : "");
  const cover = m.cover;
  if (typeof cover === "string" && cover.length <= 61440 &&
      /^data:image\/(png|jpeg);base64,[A-Za-z0-9+/]+=*$/.test(cover)) showCover(cover);
}

// ---- tuning in ----

async function micAvailable() {
  if (!window.isSecureContext || !navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) return false;
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.some((d) => d.kind === "audioinput");
  } catch (e) {
    return false;
  }
}

function gathered(connection, ms) {
  return new Promise((done) => {
    if (connection.iceGatheringState === "complete") return done();
    const t = setTimeout(done, ms);
    connection.addEventListener("icegatheringstatechange", () => {
      if (connection.iceGatheringState === "complete") { clearTimeout(t); done(); }
    });
  });
}

async function tuneIn() {
  stopListening();
  status(fill("Tuning in to {code}…", { code }));
  $("listen").textContent = "Stop";
  $("listen").classList.remove("lit");
  let ice = [];
  try {
    const a = await ask("ice", { code });
    if (Array.isArray(a.ice)) ice = a.ice;
  } catch (e) { /* no ICE servers: loopback and open networks still connect */ }
  let mine;
  try {
    mine = new RTCPeerConnection({ iceServers: ice, bundlePolicy: "max-bundle" });
  } catch (e) {
    mine = new RTCPeerConnection({ bundlePolicy: "max-bundle" });
  }
  pc = mine;
  keys = await keysReady;
  canSpeak = await micAvailable();
  if (pc !== mine) return;
  try {
    transceiver = mine.addTransceiver("audio", { direction: canSpeak ? "sendrecv" : "recvonly" });
    const metaChannel = mine.createDataChannel("meta");
    metaChannel.onmessage = (e) => { if (pc === mine) meta(e.data); };
    const channel = mine.createDataChannel("chat");
    openChat(channel, mine);
    mine.ontrack = (e) => {
      const audio = $("audio");
      audio.srcObject = e.streams[0] || new MediaStream([e.track]);
      audio.play().catch(() => status("Press Listen again to hear the station."));
    };
    mine.onconnectionstatechange = () => {
      if (pc !== mine) return;
      const s = mine.connectionState;
      if (s === "connected") status(fill("Listening to {station}", { station: stationName || code }), true);
      else if (s === "failed") stopListening("The connection to the station was lost: Listen to tune in again.");
      else if (s === "disconnected") status("The connection to the station is interrupted…");
    };
    const offer = await mine.createOffer();
    await mine.setLocalDescription({ type: "offer", sdp: K.stereoSdp(offer.sdp) });
    await gathered(mine, 5000);
    const joined = await ask("join", { code, offer: mine.localDescription.sdp });
    if (typeof joined.ticket !== "string") throw new Error("Couldn't reach the radio server (its answer can't be read).");
    const end = Date.now() + 30000;
    let answer = null, trouble = null;
    while (pc === mine && Date.now() < end && answer === null) {
      await sleep(500);
      try {
        const w = await ask("wait", { code, ticket: joined.ticket });
        if (typeof w.answer === "string") answer = w.answer;
      } catch (e) {
        if (!e.transport) throw e;
        trouble = e;
      }
    }
    if (pc !== mine) return;
    if (answer === null) throw trouble || new Error("The station didn't answer in time.");
    if (!answer.startsWith("v=0"))
      throw new Error(fill("The station can't take you: {why}", { why: K.cleanLine(answer, 200) }));
    await mine.setRemoteDescription({ type: "answer", sdp: answer });
  } catch (e) {
    if (pc === mine) stopListening(e.message || String(e));
  }
}

function stopListening(why) {
  stopMic();
  if (pc) {
    const old = pc;
    pc = null;
    old.close();
  }
  transceiver = null;
  chatChannel = null;
  $("audio").srcObject = null;
  $("listen").textContent = "Listen";
  $("listen").classList.add("lit");
  if (why) status(why);
  render();
}

// ---- the chat on one connection ----

function openChat(channel, connection) {
  chatChannel = channel;
  seen.clear();
  chat = new K.Chat({
    send: (text) => { if (channel.readyState === "open") channel.send(text); },
    now: () => Date.now(),
    keys,
    changed: () => schedule(),
  });
  chat.setCanSpeak(canSpeak);
  chat.setAdult(store.get("ks-radio-age") === "adult");
  chat.setIdentity(store.get("ks-radio-nick") || "", Number(store.get("ks-radio-avatar") || 0));
  channel.onmessage = (e) => { if (typeof e.data === "string") chat.receive(e.data); };
  channel.onclose = () => {
    if (pc !== connection) return;
    const ended = chat.removed ? chat.byeNote : fill("{station} has ended its stream.", { station: stationName || code });
    stopListening(ended);
  };
  render();
}

let scheduled = false;
function schedule() {
  if (scheduled) return;
  scheduled = true;
  requestAnimationFrame(() => { scheduled = false; render(); });
}
setInterval(() => { if (chat) chat.tick(); }, 1000);

// ---- the age check ----

function fillBirthChoices() {
  const add = (select, from, to) => {
    select.append(el("option", { value: "", text: "—" }));
    for (let n = from; from <= to ? n <= to : n >= to; n += from <= to ? 1 : -1)
      select.append(el("option", { value: String(n), text: String(n) }));
  };
  add($("day"), 1, 31);
  add($("month"), 1, 12);
  add($("year"), Math.max(1900, new Date().getFullYear()), 1900);
  for (const id of ["day", "month", "year"]) $(id).addEventListener("change", () => { $("ageerror").textContent = ""; });
}

function judgeAge() {
  const n = (id) => Number($(id).value) || 0;
  const now = new Date();
  const outcome = K.judgeBirth(n("day"), n("month"), n("year"),
    { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() });
  if (outcome.error) { $("ageerror").textContent = outcome.error; return; }
  store.set("ks-radio-age", outcome.adult ? "adult" : "minor");
  for (const id of ["day", "month", "year"]) $(id).value = "";
  if (chat) chat.setAdult(outcome.adult);
  render();
}

// ---- pictures ----

function pictureUrl(picture) {
  if (!urls.has(picture.bytes)) urls.set(picture.bytes, URL.createObjectURL(new Blob([picture.bytes], { type: picture.type })));
  return urls.get(picture.bytes);
}
// Object URLs of pictures no longer shown are let go.
function forgetPictures(kept) {
  for (const [bytes, url] of urls) if (!kept.has(bytes)) { URL.revokeObjectURL(url); urls.delete(bytes); }
}

// A person's picture: the station's own when it has it, else a built-in
// disc with its shape.
function avatar(number, kept) {
  if (chat && number >= K.BUILT_IN_AVATARS) {
    const p = chat.stationPictures[number - K.BUILT_IN_AVATARS];
    if (p) { kept.add(p.bytes); return el("img", { class: "avatar", src: pictureUrl(p), alt: "" }); }
  }
  const look = K.builtInAvatar(number);
  const s = svg("svg", { class: "avatar", viewBox: "-1 -1 2 2", "aria-hidden": "true" });
  s.append(svg("circle", { r: "1", fill: look.colour }));
  const t = 0.5, white = "#ffffff";
  const points = (n, radius, first, dy = 0) => Array.from({ length: n }, (_, i) => {
    const a = (first + 360 * i / n) * Math.PI / 180;
    return (radius * Math.cos(a)).toFixed(3) + "," + (dy + radius * Math.sin(a)).toFixed(3);
  }).join(" ");
  switch (look.shape) {
    case 0: s.append(svg("circle", { r: String(t), fill: white })); break;
    case 1: s.append(svg("rect", { x: String(-0.8 * t), y: String(-0.8 * t), width: String(1.6 * t), height: String(1.6 * t), rx: "0.05", fill: white })); break;
    case 2: s.append(svg("polygon", { points: points(3, 1.15 * t, -90, 0.15 * t), fill: white })); break;
    case 3: s.append(svg("polygon", { points: points(4, 1.15 * t, -90), fill: white })); break;
    case 4: s.append(svg("polygon", { points: points(6, 1.05 * t, 0), fill: white })); break;
    case 5: s.append(svg("polygon", { points: Array.from({ length: 10 }, (_, k) => {
      const r = k % 2 === 0 ? 1.2 * t : 0.5 * t, a = (-90 + 36 * k) * Math.PI / 180;
      return (r * Math.cos(a)).toFixed(3) + "," + (r * Math.sin(a)).toFixed(3);
    }).join(" "), fill: white })); break;
    case 6: s.append(svg("circle", { r: String(0.95 * t), fill: "none", stroke: white, "stroke-width": "0.25" })); break;
    default:
      s.append(svg("rect", { x: String(-t), y: "-0.2", width: String(2 * t), height: "0.4", fill: white }));
      s.append(svg("rect", { x: "-0.2", y: String(-t), width: "0.4", height: String(2 * t), fill: white }));
  }
  return s;
}

// The mark of a private conversation: a small padlock.
function padlock() {
  const s = svg("svg", { class: "padlock", viewBox: "0 0 10 12", "aria-hidden": "true" });
  s.append(svg("path", { d: "M2.5 5V3.5a2.5 2.5 0 0 1 5 0V5", fill: "none", stroke: "currentColor", "stroke-width": "1.4" }));
  s.append(svg("rect", { x: "1", y: "5", width: "8", height: "6.5", rx: "1.2", fill: "currentColor" }));
  return s;
}

// A picture the user chose, made a JPEG small enough for 64 parts.
async function jpegOf(file, sealed) {
  if (file.size > 64 * 1024 * 1024) return null;
  let bitmap;
  try { bitmap = await createImageBitmap(file); } catch (e) { return null; }
  const room = K.PART_CHARS * K.MAX_PARTS;
  let side = 1600;
  for (let attempt = 0; attempt < 10; ++attempt, side = Math.floor(side * 0.8)) {
    const scale = Math.min(1, side / Math.max(bitmap.width, bitmap.height));
    const canvas = el("canvas");
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext("2d").drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise((r) => canvas.toBlob(r, "image/jpeg", 0.85));
    if (!blob) return null;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (Math.ceil((bytes.length + (sealed ? 16 : 0)) / 3) * 4 <= room) return bytes;
  }
  return null;
}

async function sharePicture(file) {
  if (!chat || !file) return;
  const to = chat.view;
  const bytes = await jpegOf(file, to !== null);
  if (!bytes) { chat.note(to, chat.texts.tooBig); render(); return; }
  await chat.sendPicture(bytes, "image/jpeg", to);
}

function enlarge(picture) {
  $("large").src = pictureUrl(picture);
  $("viewer").hidden = false;
}

// ---- on the air ----

async function goOnAir() {
  if (!chat || chat.voice !== "asked" || !transceiver) return;
  try {
    mic = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true,
      autoGainControl: true }, video: false });
    const track = mic.getAudioTracks()[0];
    if (!track) throw new Error("no microphone");
    await transceiver.sender.replaceTrack(track);
    if (chat.voice !== "asked") { stopMic(); return; }
    chat.answerVoice(true);
  } catch (e) {
    stopMic();
    chat.answerVoice(false);
    chat.note(null, fill("No microphone can be opened: {why}", { why: e.message || e.name }));
    render();
  }
}

function stopMic() {
  if (mic) for (const t of mic.getTracks()) t.stop();
  mic = null;
  if (transceiver) transceiver.sender.replaceTrack(null).catch(() => {});
}

function leaveAir() {
  stopMic();
  if (chat) chat.answerVoice(false);
}

// ---- drawing ----

function nameColour(name) {
  const colours = ["#ff7a59", "#ffc145", "#8ce36a", "#3ccf8e", "#4fd1d9", "#63a4ff", "#a38bff", "#e57bff", "#ff6fae", "#d9cba3"];
  let h = 7;
  for (const ch of name) h = (Math.imul(h, 31) + ch.codePointAt(0)) >>> 0;
  return colours[h % 10];
}

function time(at) {
  const d = new Date(at);
  return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
}

function sizeText(bytes) {
  if (bytes < 1024) return bytes + " B";
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + " KB";
  return (bytes / 1024 / 1024).toFixed(1) + " MB";
}

function render() {
  const kept = new Set();
  const listening = !!pc;
  $("chat").hidden = !listening || !chat;
  renderAir();
  if (!chat || !listening) { forgetPictures(kept); return; }
  const age = store.get("ks-radio-age");
  $("age").hidden = age === "adult";
  $("agequestion").hidden = age === "minor";
  $("minor").hidden = age !== "minor";
  const naming = age === "adult" && (!chat.nick || editing);
  $("identity").hidden = !naming;
  $("room").hidden = age !== "adult" || naming;
  $("me").hidden = age !== "adult" || naming;
  takeDownloads();
  if (naming) renderIdentity(kept);
  if (!$("room").hidden) renderRoom(kept);
  for (const e of chat.log) if (e.picture) kept.add(e.picture.bytes);
  for (const p of chat.stationPictures) if (p) kept.add(p.bytes);
  forgetPictures(kept);
}

function renderAir() {
  const voice = chat && pc ? chat.voice : "none";
  $("air").hidden = voice === "none";
  $("air").classList.toggle("onair", voice === "onair");
  if (voice === "none" && mic) stopMic();
  $("airtext").textContent = voice === "asked"
    ? fill("{host} asks you on the air: your microphone joins the broadcast, and you hear everything but your own voice.",
      { host: chat.host.nick })
    : "You are on the air.";
  $("airyes").hidden = voice !== "asked";
  $("airno").hidden = voice !== "asked";
  $("airleave").hidden = voice !== "onair";
}

let identityDrawn = false;
function renderIdentity(kept) {
  if (!identityDrawn) {
    $("nick").value = chat.nick || store.get("ks-radio-nick") || "";
    identityDrawn = true;
  }
  const chosen = Number($("pictures").dataset.chosen || chat.avatar || 0);
  const box = $("pictures");
  box.replaceChildren();
  const count = K.BUILT_IN_AVATARS + chat.stationPictures.length;
  for (let n = 0; n < count; ++n) {
    box.append(el("button", { class: n === chosen ? "chosen" : "", type: "button", role: "radio",
      "aria-checked": String(n === chosen), "aria-label": fill("Picture {n}", { n: n + 1 }),
      onclick: () => { box.dataset.chosen = String(n); render(); } }, avatar(n, kept)));
  }
}

function enterChat() {
  const nick = K.cleanName($("nick").value, K.NICK_CHARS);
  if (!nick) { $("nick").focus(); return; }
  const picture = Number($("pictures").dataset.chosen || chat.avatar || 0);
  store.set("ks-radio-nick", nick);
  store.set("ks-radio-avatar", String(picture));
  editing = false;
  identityDrawn = false;
  chat.setIdentity(nick, picture);
  render();
  $("text").focus();
}

function renderRoom(kept) {
  const view = chat.view;
  // The tabs: everyone, each private conversation, the people, the shares.
  const tabs = $("tabs");
  tabs.replaceChildren();
  const tab = (label, shown, news, onclick, title, mark) => el("button", { class: (shown ? "shown" : "") + (news ? " news" : ""),
    type: "button", title: title || label, onclick }, mark, label);
  const newsIn = (conversation) => chat.conversation(conversation).length > (seen.get(conversation) || 0);
  tabs.append(tab("Everyone", pane === "messages" && view === null, view !== null && newsIn(null),
    () => { pane = "messages"; chat.view = null; render(); }));
  for (const [id, nick] of chat.privateTabs())
    tabs.append(tab(nick, pane === "messages" && view === id, view !== id && newsIn(id),
      () => { pane = "messages"; chat.view = id; render(); }, fill("Your private conversation with {nick}", { nick }),
      padlock()));
  tabs.append(tab(fill("People ({n})", { n: chat.everyone().length }), pane === "people", false,
    () => { pane = pane === "people" ? "messages" : "people"; render(); }));
  if (chat.shares.length > 0)
    tabs.append(tab(fill("Shares ({n})", { n: chat.shares.length }), pane === "shares", false,
      () => { pane = pane === "shares" ? "messages" : "shares"; render(); }, "What the station shares: download it"));
  if (pane === "shares" && chat.shares.length === 0) pane = "messages";

  $("messages").hidden = pane !== "messages";
  $("people").hidden = pane !== "people";
  $("shares").hidden = pane !== "shares";
  renderPrivateBar(view);
  if (pane === "messages") renderMessages(view, kept);
  if (pane === "people") renderPeople(kept);
  if (pane === "shares") renderShares();

  const partner = view === null ? null : chat.person(view);
  const off = !chat.chatOn || chat.removed;
  $("chatoff").hidden = !off;
  $("chatoff").textContent = chat.removed ? chat.byeNote : chat.texts.chatOff;
  $("composer").hidden = off;
  // A public text slow mode refused comes back, unless something new was
  // written meanwhile.
  if (chat.refused !== null && view === null) {
    if (!$("text").value) $("text").value = chat.refused;
    chat.refused = null;
  }
  const writable = chat.canWrite() && (view === null || !!partner);
  $("text").disabled = !writable;
  $("send").disabled = !writable;
  $("picturebutton").classList.toggle("off", !writable);
  $("picture").disabled = !writable;
  $("text").placeholder = view === null ? "Write to everyone…"
    : fill("Write to {nick} privately…", { nick: partner ? partner.nick : "" });
}

const fingerprints = new Map();  // "a|b" → text
function fingerprint(keyText, other) {
  const id = keyText + "|" + (other || "");
  if (fingerprints.has(id)) return fingerprints.get(id);
  fingerprints.set(id, "");
  const a = K.base64Decode(keyText), b = other ? K.base64Decode(other) : null;
  if (a && window.crypto && crypto.subtle) {
    (b ? K.pairFingerprint(crypto.subtle, a, b) : K.keyFingerprint(crypto.subtle, a))
      .then((t) => { fingerprints.set(id, t); schedule(); }).catch(() => {});
  }
  return "";
}

function renderPrivateBar(view) {
  $("privatebar").hidden = pane !== "messages" || view === null;
  if (view === null) return;
  const partner = chat.person(view);
  const tabName = (chat.privateTabs().find(([id]) => id === view) || [view, ""])[1];
  const nick = partner ? partner.nick : tabName;
  const head = $("privatehead");
  head.replaceChildren(
    el("span", { class: "name", text: fill("Private with {nick}: only the two of you can read it.", { nick }) }),
    el("button", { class: "small", type: "button", text: "Erase for both", title: "Erase this conversation here and on their side",
      onclick: () => { chat.erasePrivate(view); chat.view = null; render(); } }));
  const box = $("keys");
  box.replaceChildren();
  if (!partner || !partner.key || !keys) return;
  const shared = fingerprint(keys.publicText, partner.key);
  const own = fingerprint(keys.publicText, null);
  const theirs = fingerprint(partner.key, null);
  if (!shared || !own || !theirs) return;
  box.append(el("div", {}, "Your conversation's key: ", el("code", { text: shared })),
    el("div", {}, "Yours: ", el("code", { text: own }), " · " + fill("{nick}'s: ", { nick }), el("code", { text: theirs })),
    el("div", { text: fill("Compare both keys with {nick} another way (in person or on the phone): if they match, nobody else reads along.", { nick }) }));
}

let drawn = null;  // what the message list shows: [chat, view, version]
function renderMessages(view, kept) {
  const list = $("messages");
  const entries = chat.conversation(view);
  seen.set(view, entries.length);
  for (const e of entries) if (e.picture) kept.add(e.picture.bytes);
  if (drawn && drawn[0] === chat && drawn[1] === view && drawn[2] === chat.version) return;
  drawn = [chat, view, chat.version];
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.replaceChildren();
  for (const e of entries) {
    if (e.notice) { list.append(el("div", { class: "notice", text: e.text })); continue; }
    // Names and texts are isolates of their own: a right-to-left one keeps
    // its direction to itself.
    const who = el("div", { class: "who" });
    who.append(el("bdi", { text: e.nick || (e.from === K.HOST_ID ? chat.host.nick : "") }));
    if (!e.mine && !e.host) who.style.color = nameColour(e.nick);
    if (e.host) who.style.color = "var(--accent)";
    who.append(el("span", { class: "when", text: time(e.at) }));
    const body = el("div", { class: "body" }, who);
    if (e.picture) {
      kept.add(e.picture.bytes);
      const picture = e.picture;
      body.append(el("img", { class: "picture", src: pictureUrl(picture), alt: "A picture",
        onclick: () => enlarge(picture) }));
    } else {
      body.append(el("div", { class: "text", dir: "auto", text: e.text }));
    }
    list.append(el("div", { class: "entry" + (e.mine ? " mine" : "") }, avatar(e.avatar, kept), body));
  }
  if (atBottom) list.scrollTop = list.scrollHeight;
}

function renderPeople(kept) {
  const list = $("people");
  list.replaceChildren();
  for (const p of chat.everyone()) {
    const tags = [];
    if (p.id === K.HOST_ID) tags.push("host");
    if (p.id === K.BOT_ID) tags.push("bot");
    if (p.id === chat.ownId) tags.push("you");
    const row = el("div", { class: "item" }, avatar(p.avatar, kept), el("span", { class: "name", dir: "auto", text: p.nick }));
    if (tags.length) row.append(el("span", { class: "tag", text: tags.join(" · ") }));
    if (p.voice) row.append(el("span", { class: "tag live", text: "on the air" }));
    if (p.id !== chat.ownId && p.id !== K.BOT_ID) {
      const can = !!p.key && !!keys;
      row.append(el("button", { class: "small", type: "button", text: "Write privately",
        title: can ? fill("Write to {nick} privately", { nick: p.nick }) : "This person can't get private messages.",
        onclick: () => { chat.view = p.id; pane = "messages"; render(); $("text").focus(); } }));
      if (!can) row.lastChild.disabled = true;
    }
    list.append(row);
  }
}

function renderShares() {
  const list = $("shares");
  list.replaceChildren(el("p", { class: "hint", text: "The files the station shares with its listeners: each comes straight from the host's computer." }));
  for (const s of chat.shares) {
    const row = el("div", { class: "item" }, el("span", { class: "name", dir: "auto", text: s.name }),
      el("span", { class: "tag", text: sizeText(s.size) }));
    const saved = savedFiles.find((f) => f.id === s.id);
    if (saved) row.append(el("a", { href: saved.url, download: saved.name, class: "button", text: "Save again" }));
    const asked = chat.asked.has(s.id);
    const download = el("button", { class: "small", type: "button", text: asked ? "Coming…" : "Download",
      onclick: () => chat.download(s.id) });
    download.disabled = asked;
    row.append(download);
    list.append(row);
  }
}

function takeDownloads() {
  while (chat && chat.finished.length > 0) {
    const f = chat.finished.shift();
    const name = K.saveName(f.name);
    const url = URL.createObjectURL(new Blob(f.chunks, { type: "application/octet-stream" }));
    for (const old of savedFiles.filter((s) => s.id === f.id)) URL.revokeObjectURL(old.url);
    savedFiles = savedFiles.filter((s) => s.id !== f.id).concat([{ id: f.id, name, url }]);
    el("a", { href: url, download: name }).click();
  }
}

function sendText() {
  if (!chat) return;
  const text = $("text").value;
  if (chat.view === null) {
    if (chat.say(text)) $("text").value = "";
  } else {
    const to = chat.view;
    $("text").value = "";
    chat.writePrivate(to, text).then((sent) => { if (!sent && !$("text").value) $("text").value = text; });
  }
}

// ---- start ----

fillBirthChoices();
$("volume").value = store.get("ks-radio-volume") || "80";
$("audio").volume = Number($("volume").value) / 100;
$("volume").addEventListener("input", () => {
  $("audio").volume = Number($("volume").value) / 100;
  store.set("ks-radio-volume", $("volume").value);
});
$("listen").addEventListener("click", () => {
  if (pc) stopListening("Stopped: Listen to tune in again.");
  else tuneIn();
});
$("agego").addEventListener("click", judgeAge);
$("enter").addEventListener("click", enterChat);
$("nick").addEventListener("keydown", (e) => { if (e.key === "Enter") enterChat(); });
$("me").addEventListener("click", () => { editing = true; identityDrawn = false; $("pictures").dataset.chosen = ""; render(); });
$("send").addEventListener("click", sendText);
$("text").addEventListener("keydown", (e) => { if (e.key === "Enter" && !e.isComposing) { e.preventDefault(); sendText(); } });
$("picture").addEventListener("change", () => {
  const file = $("picture").files[0];
  $("picture").value = "";
  sharePicture(file);
});
$("airyes").addEventListener("click", goOnAir);
$("airno").addEventListener("click", () => { if (chat) chat.answerVoice(false); });
$("airleave").addEventListener("click", leaveAir);
$("viewer").addEventListener("click", () => { $("viewer").hidden = true; $("large").removeAttribute("src"); });

if (!code) {
  status("That isn't a station code: the listen link looks like …/radio/?c=G3F8X-1IA8G.");
  $("listen").disabled = true;
} else {
  showStation("");
  keysReady = K.Keys.create(window.crypto && crypto.subtle, (n) => crypto.getRandomValues(new Uint8Array(n)));
  lookUp();
}
})();

// The station chat of the web listen page: the messages on the "chat" data
// channel (Up to the station, Down from it) with their strict reader, the
// sealing of private messages and pictures (ECDH P-256, HKDF-SHA256 and
// AES-256-GCM, as the program seals them), and the chat's state as the page
// shows it: the people, the log, private conversations, pictures, shares and
// the question to go on the air. Nothing here touches the page: listen.js
// draws the state and hands the chat what the user does. `node --test
// tests/listen_page/` runs it as it stands.
(function (root) {
"use strict";

// ---- the protocol's numbers ----

const HOST_ID = 0;
const BOT_ID = 2147483646;
const LARGEST_ID = 2147483647;  // the page takes no chat id above it
const MAX_MESSAGE_BYTES = 16384;
const NICK_CHARS = 24;
const TEXT_CHARS = 500;
const SHARE_NAME_CHARS = 160;
const PART_CHARS = 12000;
const MAX_PARTS = 64;
const PM_DATA_CHARS = 4096;
const AVATAR_CHARS = 12000;
const FILE_PART_BYTES = 11000;
const MAX_SHARE_BYTES = 314572800;
const MAX_DOWNLOADS = 3;
const SHARE_REQUEST_MS = 60000;
const PICTURE_KEPT_MS = 60000;
const KEPT_PICTURES = 30;
const LOG_ENTRIES = 500;
const MAX_CLOCK_GAP_MS = 86400000;
const MAX_REORDER_MS = 600000;
const REMEMBERED_NONCES = 256;
const ADULT_TRIES = 3;
const ADULT_PAUSE_MS = 2000;
const BUILT_IN_AVATARS = 48;
const U64_MAX = (1n << 64n) - 1n;

// The HKDF info of a message key and the label before a key's fingerprint.
const KEY_LABEL = "Kestrune PM key 1";
const FINGERPRINT_LABEL = "Kestrune PM key\0";

// ---- texts ----

// White space as the program trims it.
function isWhite(c) {
  return (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0x85 || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f ||
    c === 0x205f || c === 0x3000;
}

// One line of at most `max` characters: control characters become spaces,
// white space is trimmed at both ends (a lone surrogate counts as U+FFFD,
// as it does once written as UTF-8).
function cleanLine(text, max) {
  const chars = [];
  for (const ch of String(text)) {
    const c = ch.codePointAt(0);
    if (c >= 0xd800 && c <= 0xdfff) chars.push("\ufffd");
    else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) chars.push(" ");
    else chars.push(ch);
  }
  let from = 0, to = chars.length;
  while (from < to && isWhite(chars[from].codePointAt(0))) ++from;
  while (to > from && isWhite(chars[to - 1].codePointAt(0))) --to;
  return chars.slice(from, Math.min(to, from + max)).join("");
}

// The bidirectional controls: the embeddings and overrides (U+202A to
// U+202E) and the isolates (U+2066 to U+2069).
function isBidiControl(c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// A name (a person's, a shared file's): one line of at most `max`
// characters without bidirectional controls, so that it can't show as
// someone else's name or dress one kind of file as another.
function cleanName(text, max) {
  let kept = "";
  for (const ch of String(text)) if (!isBidiControl(ch.codePointAt(0))) kept += ch;
  return cleanLine(kept, max);
}

// A file name safe to save a shared file under: the last part of the shown
// name, without bidirectional controls (an override could dress a program as
// music) and leading or trailing dots and spaces; "download" when nothing is
// left.
function saveName(name) {
  const last = cleanName(name, 160).split(/[\\/]/).pop().replace(/^[. ]+|[. ]+$/g, "");
  return last || "download";
}

// A message's text with its bidirectional controls kept inside it: a closer
// without its opener goes, what is left open is closed at the end, and the
// whole becomes one isolate (FSI … PDI), so that its direction can't reach
// what is shown after it. A text without them, or one isolated already,
// stays as it is.
function isolateText(text) {
  const chars = Array.from(String(text));
  if (!chars.some((ch) => isBidiControl(ch.codePointAt(0)))) return String(text);
  // A PDF closes the embedding or override opened last inside its own
  // isolate, a PDI its isolate and what was opened inside it.
  const open = [];  // "e" an embedding or override, "i" an isolate
  let inner = "";
  for (const ch of chars) {
    const c = ch.codePointAt(0);
    if (c === 0x202c) {
      if (open.length > 0 && open[open.length - 1] === "e") { open.pop(); inner += ch; }
    } else if (c === 0x2069) {
      const at = open.lastIndexOf("i");
      if (at >= 0) { open.length = at; inner += ch; }
    } else {
      if (c >= 0x202a && c <= 0x202e) open.push("e");
      else if (c >= 0x2066 && c <= 0x2068) open.push("i");
      inner += ch;
    }
  }
  while (open.length > 0) inner += open.pop() === "e" ? "\u202c" : "\u2069";
  // One isolate already: an FSI whose PDI ends it.
  if (inner.startsWith("\u2068")) {
    let depth = 0, end = -1, at = 0;
    for (const ch of inner) {
      const c = ch.codePointAt(0);
      at += ch.length;
      if (c >= 0x2066 && c <= 0x2068) ++depth;
      if (c === 0x2069 && --depth === 0) { end = at; break; }
    }
    if (end === inner.length) return inner;
  }
  return "\u2068" + inner + "\u2069";
}

// The text with each "{name}" replaced by its value.
function fill(text, values) {
  return text.replace(/\{([a-z]+)\}/g, (all, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : all);
}

function utf8Length(text) {
  let n = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0);
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return n;
}

// ---- Base64 ----

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const SIXES = new Int16Array(128).fill(-1);
for (let i = 0; i < 64; ++i) SIXES[ALPHABET.charCodeAt(i)] = i;

function base64Encode(bytes) {
  const parts = [];
  let line = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const a = bytes[i], b = i + 1 < bytes.length ? bytes[i + 1] : 0, c = i + 2 < bytes.length ? bytes[i + 2] : 0;
    line += ALPHABET[a >> 2] + ALPHABET[((a & 3) << 4) | (b >> 4)] +
      (i + 1 < bytes.length ? ALPHABET[((b & 15) << 2) | (c >> 6)] : "=") +
      (i + 2 < bytes.length ? ALPHABET[c & 63] : "=");
    if (line.length >= 8192) { parts.push(line); line = ""; }
  }
  parts.push(line);
  return parts.join("");
}

// The bytes of a standard Base64 text, or null: a run of "=" at the end is
// dropped, any other character outside the alphabet refuses the text, the
// bits of an incomplete last group are dropped.
function base64Decode(text) {
  if (typeof text !== "string") return null;
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 0x3d) --end;
  const out = new Uint8Array(Math.floor(end * 6 / 8));
  let bits = 0, held = 0, n = 0;
  for (let i = 0; i < end; ++i) {
    const code = text.charCodeAt(i);
    const v = code < 128 ? SIXES[code] : -1;
    if (v < 0) return null;
    held = (held << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (held >> bits) & 0xff;
      held &= (1 << bits) - 1;
    }
  }
  return out;
}

// ---- strict JSON ----

// One JSON text read into a tree that keeps what JSON.parse loses: every
// member of an object in order (a repeated one too) and whether a number is
// a plain unsigned integer (BigInt) or anything else. Only white space may
// follow; null on any error.
function readJson(text) {
  let at = 0;
  const MAX_DEPTH = 128;
  const fail = () => { throw new SyntaxError("not JSON"); };
  const space = () => {
    for (;;) {
      const c = text.charCodeAt(at);
      if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) ++at; else return;
    }
  };
  const literal = (word, value) => {
    if (text.startsWith(word, at)) { at += word.length; return value; }
    return fail();
  };
  const string = () => {
    ++at;  // the opening quote
    let out = "";
    for (;;) {
      if (at >= text.length) fail();
      const c = text.charCodeAt(at);
      if (c === 0x22) { ++at; return out; }
      if (c < 0x20) fail();
      if (c !== 0x5c) {
        const next = text.indexOf('"', at);
        const slash = text.indexOf("\\", at);
        let stop = next < 0 ? text.length : next;
        if (slash >= 0 && slash < stop) stop = slash;
        const piece = text.slice(at, stop);
        for (let i = 0; i < piece.length; ++i) if (piece.charCodeAt(i) < 0x20) fail();
        out += piece;
        at = stop;
        continue;
      }
      const e = text[at + 1];
      at += 2;
      const simple = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
      if (e in simple) { out += simple[e]; continue; }
      if (e !== "u") fail();
      const hex = (from) => {
        const h = text.slice(from, from + 4);
        if (!/^[0-9a-fA-F]{4}$/.test(h)) fail();
        return parseInt(h, 16);
      };
      const u = hex(at);
      at += 4;
      if (u >= 0xdc00 && u <= 0xdfff) fail();
      if (u >= 0xd800 && u <= 0xdbff) {
        if (text[at] !== "\\" || text[at + 1] !== "u") fail();
        const low = hex(at + 2);
        if (low < 0xdc00 || low > 0xdfff) fail();
        at += 6;
        out += String.fromCharCode(u, low);
      } else {
        out += String.fromCharCode(u);
      }
    }
  };
  const number = () => {
    const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(at, at + 400));
    if (!m || m[0].length === 400) fail();
    at += m[0].length;
    if (m[0][0] !== "-" && !m[2] && !m[3]) return { k: "u", v: BigInt(m[0]) };
    return { k: "n" };
  };
  const value = (depth) => {
    space();
    const c = text[at];
    if (c === "{") {
      if (depth >= MAX_DEPTH) fail();
      ++at;
      const members = [];
      space();
      if (text[at] === "}") { ++at; return { k: "o", m: members }; }
      for (;;) {
        space();
        if (text[at] !== '"') fail();
        const key = string();
        space();
        if (text[at] !== ":") fail();
        ++at;
        members.push([key, value(depth + 1)]);
        space();
        if (text[at] === ",") { ++at; continue; }
        if (text[at] === "}") { ++at; return { k: "o", m: members }; }
        fail();
      }
    }
    if (c === "[") {
      if (depth >= MAX_DEPTH) fail();
      ++at;
      const items = [];
      space();
      if (text[at] === "]") { ++at; return { k: "a", v: items }; }
      for (;;) {
        items.push(value(depth + 1));
        space();
        if (text[at] === ",") { ++at; continue; }
        if (text[at] === "]") { ++at; return { k: "a", v: items }; }
        fail();
      }
    }
    if (c === '"') return { k: "s", v: string() };
    if (c === "t") return { k: "b", v: literal("true", true) };
    if (c === "f") return { k: "b", v: literal("false", false) };
    if (c === "n") return { k: "z", v: literal("null", null) };
    if (c === "-" || (c >= "0" && c <= "9")) return number();
    return fail();
  };
  try {
    const v = value(0);
    space();
    if (at !== text.length) return null;
    return v;
  } catch (e) {
    return null;
  }
}

// ---- reading and writing messages ----

const WIDTHS = { u8: 0xffn, u16: 0xffffn, u32: 0xffffffffn, u64: U64_MAX };

// The fields of a record by name (object form) or by place (array form);
// null when a defined field is repeated or the array is too long.
function collect(record, names, tagged) {
  const found = new Array(names.length).fill(undefined);
  if (record.k === "o") {
    for (const [key, v] of record.m) {
      if (tagged && key === "t") continue;
      const i = names.indexOf(key);
      if (i < 0) continue;
      if (found[i] !== undefined) return null;
      found[i] = v;
    }
    return found;
  }
  if (record.k === "a") {
    const first = tagged ? 1 : 0;
    if (record.v.length - first > names.length) return null;
    for (let i = first; i < record.v.length; ++i) found[i - first] = record.v[i];
    return found;
  }
  return null;
}

// A record read by its table of [name, kind, default]; null on any error.
function readRecord(record, table, tagged) {
  const found = collect(record, table.map((f) => f[0]), tagged);
  if (!found) return null;
  const out = {};
  for (let i = 0; i < table.length; ++i) {
    const [name, kind, fallback] = table[i];
    const v = found[i];
    if (v === undefined) {
      if (table[i].length < 3) return null;
      out[name] = fallback;
      continue;
    }
    const read = readField(v, kind);
    if (read === null) return null;
    out[name] = read;
  }
  return out;
}

const PERSON = [["id", "u64", 0n], ["nick", "str"], ["avatar", "u8", 0], ["key", "str", ""],
  ["mic", "bool", false], ["voice", "bool", false]];
const SHARE = [["id", "u32"], ["name", "str"], ["size", "u64"]];

function readField(v, kind) {
  if (kind in WIDTHS) {
    if (v.k !== "u" || v.v > WIDTHS[kind]) return null;
    return kind === "u64" ? v.v : Number(v.v);
  }
  if (kind === "str") return v.k === "s" ? v.v : null;
  if (kind === "bool") return v.k === "b" ? v.v : null;
  if (kind === "person") return readRecord(v, PERSON, false);
  if (kind === "people" || kind === "shares") {
    if (v.k !== "a") return null;
    const out = [];
    for (const item of v.v) {
      const one = readRecord(item, kind === "people" ? PERSON : SHARE, false);
      if (one === null) return null;
      out.push(one);
    }
    return out;
  }
  return null;
}

// The station's sixteen messages and their fields in written order.
const DOWN = {
  welcome: [["you", "u64"], ["chat", "bool"], ["slow", "u32"], ["host", "person"]],
  age: [],
  roster: [["people", "people"]],
  avatars: [["count", "u8"]],
  avatar: [["n", "u8"], ["data", "str"]],
  img: [["from", "u64"], ["id", "u32"], ["part", "u16"], ["parts", "u16"], ["data", "str"],
    ["iv", "str", ""], ["private", "bool", false]],
  msg: [["id", "u64"], ["from", "u64"], ["nick", "str"], ["avatar", "u8"], ["host", "bool", false],
    ["text", "str"], ["at", "u64"], ["bot", "bool", false]],
  pm: [["from", "u64"], ["iv", "str"], ["data", "str"]],
  delete: [["id", "u64"]],
  clear: [],
  unpm: [["from", "u64"]],
  slow: [["wait", "u32"]],
  shares: [["list", "shares"]],
  file: [["id", "u32"], ["part", "u32"], ["parts", "u32"], ["data", "str"]],
  voice: [["on", "bool"]],
  bye: [["reason", "str"]],
};

// One message of the station, {t, ...fields}, or null: a text over 16,384
// bytes, not one JSON value, without exactly one string tag of the sixteen,
// with a defined field repeated, missing or of the wrong type, or holding
// a chat id above 2,147,483,647. u64 fields stay BigInt but chat ids, which
// become numbers.
function decodeDown(text) {
  if (typeof text !== "string" || text.length > MAX_MESSAGE_BYTES || utf8Length(text) > MAX_MESSAGE_BYTES) return null;
  const v = readJson(text);
  if (!v) return null;
  let tag;
  if (v.k === "o") {
    const tags = v.m.filter(([key]) => key === "t");
    if (tags.length !== 1) return null;
    tag = tags[0][1];
  } else if (v.k === "a") {
    if (v.v.length === 0) return null;
    tag = v.v[0];
  } else {
    return null;
  }
  if (tag.k !== "s" || !Object.prototype.hasOwnProperty.call(DOWN, tag.v)) return null;
  const fields = readRecord(v, DOWN[tag.v], true);
  if (!fields) return null;
  const m = Object.assign({ t: tag.v }, fields);
  const ids = [];
  if (m.t === "welcome") { ids.push("you"); }
  if (m.t === "img" || m.t === "msg" || m.t === "pm" || m.t === "unpm") ids.push("from");
  for (const name of ids) {
    if (m[name] > BigInt(LARGEST_ID)) return null;
    m[name] = Number(m[name]);
  }
  const people = m.t === "roster" ? m.people : m.t === "welcome" ? [m.host] : [];
  for (const p of people) {
    if (p.id > BigInt(LARGEST_ID)) return null;
    p.id = Number(p.id);
  }
  if (m.t === "msg") { m.id = m.id.toString(); m.at = Number(m.at); }
  if (m.t === "delete") m.id = m.id.toString();
  if (m.t === "shares") for (const s of m.list) s.size = Number(s.size);
  return m;
}

// The page's messages to the station, "t" first and every field in its
// order; "shares" is not among them: the list comes unasked.
function encodeUp(m) {
  const s = (v) => JSON.stringify(String(v));
  const n = (v) => {
    if (!Number.isSafeInteger(v) || v < 0) throw new RangeError("not a count");
    return String(v);
  };
  switch (m.t) {
    case "adult": return '{"t":"adult"}';
    case "hello": return '{"t":"hello","nick":' + s(m.nick) + ',"avatar":' + n(m.avatar) + ',"key":' + s(m.key || "") +
      (m.mic ? ',"mic":true' : "") + "}";
    case "voice": return '{"t":"voice","on":' + (m.on ? "true" : "false") + "}";
    case "say": return '{"t":"say","text":' + s(m.text) + "}";
    case "pm": return '{"t":"pm","to":' + n(m.to) + ',"iv":' + s(m.iv) + ',"data":' + s(m.data) + "}";
    case "unpm": return '{"t":"unpm","to":' + n(m.to) + "}";
    case "img": return '{"t":"img","id":' + n(m.id) + ',"part":' + n(m.part) + ',"parts":' + n(m.parts) +
      ',"data":' + s(m.data) + (m.to !== undefined && m.to !== null ? ',"to":' + n(m.to) : "") +
      (m.iv ? ',"iv":' + s(m.iv) : "") + "}";
    case "get": return '{"t":"get","id":' + n(m.id) + "}";
    default: throw new TypeError("the page doesn't send " + m.t);
  }
}

// The plaintext of a private message: {"text":…,"at":…}, or null when it
// doesn't read (a repeated or missing field, a wrong type).
function readPrivate(text) {
  const v = readJson(text);
  if (!v || v.k !== "o") return null;
  const r = readRecord(v, [["text", "str"], ["at", "u64"]], false);
  if (!r) return null;
  return { text: r.text, at: Number(r.at) };
}

// ---- pictures ----

// The type of a picture file by its first bytes; null for anything else.
function pictureType(bytes) {
  const starts = (...b) => b.every((x, i) => bytes[i] === x);
  if (bytes.length >= 8 && starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return "image/png";
  if (bytes.length >= 3 && starts(0xff, 0xd8, 0xff)) return "image/jpeg";
  if (bytes.length >= 6 && (starts(0x47, 0x49, 0x46, 0x38, 0x37, 0x61) || starts(0x47, 0x49, 0x46, 0x38, 0x39, 0x61))) return "image/gif";
  if (bytes.length >= 2 && starts(0x42, 0x4d)) return "image/bmp";
  if (bytes.length >= 12 && starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 &&
      bytes[10] === 0x42 && bytes[11] === 0x50) return "image/webp";
  return null;
}

// A Base64 text cut into the parts a picture travels in; null when it would
// need more than 64.
function pictureParts(text) {
  const parts = [];
  for (let i = 0; i < text.length; i += PART_CHARS) parts.push(text.slice(i, i + PART_CHARS));
  if (parts.length === 0) parts.push("");
  return parts.length <= MAX_PARTS ? parts : null;
}

// A built-in picture's look: one of six colours, one of eight shapes.
const AVATAR_COLOURS = ["#e03a3e", "#f08c00", "#2f9e44", "#1c7ed6", "#7048e8", "#c2255c"];
function builtInAvatar(number) {
  const n = number >= BUILT_IN_AVATARS ? 0 : number;
  return { colour: AVATAR_COLOURS[Math.floor(n / 8)], shape: n % 8 };
}

// ---- sealing ----

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function hexGroups(digest) {
  const b = new Uint8Array(digest);
  let out = "";
  for (let i = 0; i < 8; ++i) {
    if (i > 0 && i % 2 === 0) out += " ";
    out += b[i].toString(16).padStart(2, "0");
  }
  return out;
}

function joinBytes(a, b) {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

function lessBytes(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return a[i] < b[i];
  return a.length < b.length;
}

// "1a2b 3c4d 5e6f 7a8b": a key's fingerprint.
async function keyFingerprint(subtle, key) {
  return hexGroups(await subtle.digest("SHA-256", joinBytes(encoder.encode(FINGERPRINT_LABEL), key)));
}

// The fingerprint of two keys, the same for both of their owners.
async function pairFingerprint(subtle, a, b) {
  const first = !lessBytes(b, a);
  return hexGroups(await subtle.digest("SHA-256", first ? joinBytes(a, b) : joinBytes(b, a)));
}

// What is sealed between `from` and `to` is bound to them.
function associated(from, to, picture) {
  return encoder.encode((picture ? "img:" : "") + from + ">" + to);
}

// The page's key pair and the message keys it agrees with each person.
class Keys {
  constructor(subtle, random, pair, publicRaw) {
    this.subtle = subtle;
    this.random = random;
    this.pair = pair;
    this.publicRaw = publicRaw;
    this.publicText = base64Encode(publicRaw);
    this.agreed = new Map();  // key text → AES-GCM key
  }
  // A fresh key pair; null where the browser has no WebCrypto (a page over
  // plain http from another computer): the chat works, nothing private does.
  static async create(subtle, random) {
    if (!subtle) return null;
    try {
      const pair = await subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
      const raw = new Uint8Array(await subtle.exportKey("raw", pair.publicKey));
      return new Keys(subtle, random, pair, raw);
    } catch (e) {
      return null;
    }
  }
  // The message key shared with the owner of a key text, or null.
  async messageKey(keyText) {
    if (!keyText) return null;
    if (this.agreed.has(keyText)) return this.agreed.get(keyText);
    const raw = base64Decode(keyText);
    if (!raw || raw.length !== 65 || raw[0] !== 4) return null;
    let key = null;
    try {
      const peer = await this.subtle.importKey("raw", raw, { name: "ECDH", namedCurve: "P-256" }, false, []);
      const shared = await this.subtle.deriveBits({ name: "ECDH", public: peer }, this.pair.privateKey, 256);
      const ikm = await this.subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
      key = await this.subtle.deriveKey(
        { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(32), info: encoder.encode(KEY_LABEL) },
        ikm, { name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    } catch (e) {
      key = null;
    }
    if (this.agreed.size > 512) this.agreed.clear();
    this.agreed.set(keyText, key);
    return key;
  }
  async seal(keyText, aad, bytes) {
    const key = await this.messageKey(keyText);
    if (!key) return null;
    const nonce = this.random(12);
    const sealed = new Uint8Array(await this.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: aad }, key, bytes));
    return { iv: base64Encode(nonce), sealed };
  }
  async open(keyText, aad, nonce, sealed) {
    const key = await this.messageKey(keyText);
    if (!key || !nonce || nonce.length !== 12 || !sealed || sealed.length < 16) return null;
    try {
      return new Uint8Array(await this.subtle.decrypt({ name: "AES-GCM", iv: nonce, additionalData: aad }, key, sealed));
    } catch (e) {
      return null;
    }
  }
}

// ---- the chat ----

// The texts the chat files, in English.
const TEXTS = {
  chatOff: "The host turned the chat off.",
  cleared: "The host cleared the chat.",
  slow: "Slow down: you can write again in {n} s.",
  removed: "The host removed you from the station.",
  refused: "The host turned you away: someone at your address was removed a short while ago.",
  joined: "{nick} joined",
  left: "{nick} left",
  renamed: "{old} is now {nick}",
  pictureLeft: "{nick} left: their picture went with them.",
  olderPicture: "An older picture: no longer kept here.",
  erasedByPeer: "{nick} erased your private conversation.",
  cantReceive: "This person can't get private messages.",
  notInChat: "{nick} isn't in the chat now: the conversation is erased here only.",
  tooBig: "That picture is too big to send, even made smaller.",
  downloaded: "Downloaded {file}.",
  takenBack: "The host took your voice back: you are off the air.",
};

// One station chat on one connection. `send` writes a text to the chat
// channel; `now` gives Unix milliseconds; `keys` is a Keys or null;
// `changed` is called after anything the page shows changed.
class Chat {
  constructor({ send, now, keys, changed, texts }) {
    this.sendText = send;
    this.now = now;
    this.keys = keys;
    // Counts every change, so that the page redraws only what changed.
    this.version = 0;
    this.changed = () => { ++this.version; if (changed) changed(); };
    this.texts = Object.assign({}, TEXTS, texts || {});
    this.ownId = null;
    this.chatOn = true;
    this.slow = 0;
    this.host = { id: HOST_ID, nick: "Host", avatar: 0, key: "", mic: false, voice: false };
    this.people = [];
    this.rosterSeen = false;
    this.stationPictures = [];  // {bytes, type} or null, for numbers 48 + i
    this.shares = [];
    this.downloads = new Map();  // share id → {chunks, size, next, parts}
    this.asked = new Map();  // share id → when it was asked for
    this.finished = [];  // {name, bytes} of downloads, for the page to offer
    this.log = [];
    this.nextPicture = 1;
    this.assembling = new Map();  // "from:id" → {parts, got, at, iv, private}
    this.guards = new Map();  // sender key bytes (hex) → {latest, seen}
    this.view = null;  // the conversation shown: null for everyone, else a person's id
    this.voice = "none";  // "none", "asked" or "onair"
    this.removed = false;
    this.byeNote = "";  // what the station said when it let the page go
    this.said = null;  // the last public text sent, until it comes back
    this.refused = null;  // that text, refused by slow mode, for the composer
    this.adult = false;
    this.nick = "";
    this.avatar = 0;
    this.canSpeak = false;
    this.adultSent = false;
    this.helloSent = false;
    this.adultTries = 0;
    this.lastAdultAt = -Infinity;
    this.queue = Promise.resolve();
    this.sentCount = 0;
  }

  // What the user has settled: whether the age check passed, the name and
  // picture, and whether the page can speak on the air.
  setAdult(adult) { this.adult = !!adult; this.introduce(); this.changed(); }
  setIdentity(nick, avatar) {
    const cleaned = cleanName(nick, NICK_CHARS);
    const a = Number.isInteger(avatar) && avatar >= 0 && avatar <= 255 ? avatar : 0;
    if (cleaned === this.nick && a === this.avatar) return;
    this.nick = cleaned;
    this.avatar = a;
    this.helloSent = false;
    this.introduce();
    this.changed();
  }
  setCanSpeak(can) { this.canSpeak = !!can; }

  send(m) {
    this.sendText(encodeUp(m));
    ++this.sentCount;
  }

  // Sends adult once the station has welcomed the page and its age check
  // passed (again after "age", at most three times, two seconds apart),
  // then hello once there is a name.
  introduce() {
    if (this.removed || this.ownId === null) return;
    if (this.adult && !this.adultSent && this.adultTries < ADULT_TRIES &&
        this.now() - this.lastAdultAt >= ADULT_PAUSE_MS) {
      this.adultSent = true;
      ++this.adultTries;
      this.lastAdultAt = this.now();
      this.send({ t: "adult" });
    }
    if (this.adultSent && this.nick && !this.helloSent) {
      this.helloSent = true;
      this.send({ t: "hello", nick: this.nick, avatar: this.avatar, key: this.keys ? this.keys.publicText : "",
        mic: this.canSpeak });
    }
  }

  // Once a second: retries, expiries.
  tick() {
    const before = this.sentCount;
    this.introduce();
    const now = this.now();
    let expired = false;
    for (const [id, at] of this.asked)
      if (!this.downloads.has(id) && now - at >= SHARE_REQUEST_MS) { this.asked.delete(id); expired = true; }
    for (const [key, p] of this.assembling) if (now - p.at > PICTURE_KEPT_MS) this.assembling.delete(key);
    if (expired || this.sentCount !== before) this.changed();
  }

  // A text that arrived on the chat channel; handled in arrival order.
  receive(text) {
    const m = decodeDown(text);
    if (!m) return this.queue;
    this.queue = this.queue.then(() => this.apply(m)).catch(() => {}).then(() => this.changed());
    return this.queue;
  }

  async apply(m) {
    if (this.removed) return;
    switch (m.t) {
      case "welcome":
        this.ownId = m.you;
        if (this.chatOn && !m.chat) this.note(null, this.texts.chatOff);
        this.chatOn = m.chat;
        this.slow = m.slow;
        this.host = Object.assign(m.host, { id: HOST_ID, nick: cleanName(m.host.nick, NICK_CHARS), mic: false,
          voice: false });
        break;
      case "age":
        this.adultSent = false;
        this.helloSent = false;
        break;
      case "roster": this.applyRoster(m.people); break;
      case "avatars": this.stationPictures = new Array(m.count).fill(null); break;
      case "avatar": {
        const slot = m.n - BUILT_IN_AVATARS;
        if (m.n < BUILT_IN_AVATARS || slot >= this.stationPictures.length || m.data.length > AVATAR_CHARS) break;
        const bytes = base64Decode(m.data);
        const type = bytes && pictureType(bytes);
        this.stationPictures[slot] = type ? { bytes, type } : null;
        break;
      }
      case "img": await this.picturePart(m); break;
      case "msg":
        if (m.from === this.ownId) this.said = null;
        this.push({ id: m.id, from: m.from, nick: cleanName(m.nick, NICK_CHARS), avatar: m.avatar,
          text: isolateText(cleanLine(m.text, TEXT_CHARS)), at: m.at, with: null, host: m.host, bot: m.bot,
          mine: m.from === this.ownId });
        break;
      case "pm": await this.receivePrivate(m.from, m.iv, m.data); break;
      case "delete": this.log = this.log.filter((e) => e.id !== m.id); break;
      case "clear":
        this.log = this.log.filter((e) => e.with !== null);
        this.note(null, this.texts.cleared);
        break;
      case "unpm": this.erasedByPeer(m.from); break;
      case "slow":
        // The text refused goes back to the composer (listen.js puts it
        // there unless something new was written).
        if (this.said !== null) { this.refused = this.said; this.said = null; }
        this.note(this.view, fill(this.texts.slow, { n: m.wait }));
        break;
      case "shares": this.applyShares(m.list); break;
      case "file": this.filePart(m); break;
      case "voice":
        if (m.on && this.voice === "none") {
          this.voice = "asked";
        } else if (!m.on) {
          if (this.voice === "onair") this.note(null, this.texts.takenBack);
          this.voice = "none";
        }
        break;
      case "bye":
        this.byeNote = m.reason === "refused" ? this.texts.refused : this.texts.removed;
        this.note(null, this.byeNote);
        this.removed = true;
        this.voice = "none";
        break;
    }
    this.introduce();
  }

  // ---- people ----

  person(id) {
    if (id === HOST_ID) return this.host;
    return this.people.find((p) => p.id === id) || null;
  }

  applyRoster(next) {
    for (const p of next) p.nick = cleanName(p.nick, NICK_CHARS);
    const own = this.ownId;
    const has = (list, id) => list.some((p) => p.id === id);
    for (const old of this.people) {
      if (old.id === own || has(next, old.id)) continue;
      for (const e of this.log) {
        if (!e.picture || e.from !== old.id) continue;
        e.picture = null;
        e.notice = true;
        e.text = fill(this.texts.pictureLeft, { nick: old.nick });
      }
    }
    if (this.rosterSeen) {
      const notes = [];
      for (const p of next) {
        if (p.id === own) continue;
        const before = this.people.find((q) => q.id === p.id);
        if (!before) notes.push(fill(this.texts.joined, { nick: p.nick }));
        else if (before.nick !== p.nick) notes.push(fill(this.texts.renamed, { old: before.nick, nick: p.nick }));
      }
      for (const old of this.people)
        if (old.id !== own && !has(next, old.id)) notes.push(fill(this.texts.left, { nick: old.nick }));
      for (const text of notes) this.note(null, text);
    }
    this.rosterSeen = true;
    this.people = next;
  }

  // The people as the page lists them: the host, the bot, the page's own
  // person, then everyone else by name.
  everyone() {
    const list = this.people.some((p) => p.id === HOST_ID) ? this.people.slice() : [this.host].concat(this.people);
    const group = (p) => p.id === HOST_ID ? 0 : p.id === BOT_ID ? 1 : p.id === this.ownId ? 2 : 3;
    return list.map((p, i) => [p, i]).sort((a, b) => {
      const g = group(a[0]) - group(b[0]);
      if (g !== 0) return g;
      const x = a[0].nick.toLowerCase(), y = b[0].nick.toLowerCase();
      return x < y ? -1 : x > y ? 1 : a[1] - b[1];
    }).map((pair) => pair[0]);
  }

  // ---- the log ----

  // An entry: {id, from, nick, avatar, text, at, with: {id, nick} or null,
  // picture: {bytes, type} or null, host, bot, mine, notice}.
  push(entry) {
    const e = Object.assign({ id: null, from: null, nick: "", avatar: 0, text: "", at: this.now(), with: null,
      picture: null, host: false, bot: false, mine: false, notice: false }, entry);
    this.log.push(e);
    if (this.log.length > LOG_ENTRIES) this.log.splice(0, this.log.length - LOG_ENTRIES);
    if (e.picture) {
      let kept = 0;
      for (let i = this.log.length - 1; i >= 0; --i) {
        const old = this.log[i];
        if (!old.picture) continue;
        if (++kept > KEPT_PICTURES) {
          old.picture = null;
          old.text = this.texts.olderPicture;
        }
      }
    }
    return e;
  }

  // A notice in a conversation: null for everyone, else a person's id.
  note(withId, text) {
    const w = withId === null ? null : { id: withId, nick: "" };
    this.push({ text, with: w, notice: true });
  }

  // The entries of one conversation, oldest first.
  conversation(withId) {
    return this.log.filter((e) => withId === null ? e.with === null : e.with !== null && e.with.id === withId);
  }

  // The private conversations: [id, nick] of each, in the order they began.
  privateTabs() {
    const seen = new Map();
    for (const e of this.log) if (e.with && !seen.has(e.with.id)) seen.set(e.with.id, e.with.nick);
    for (const e of this.log) if (e.with && e.with.nick) seen.set(e.with.id, e.with.nick);
    return Array.from(seen, ([id, nick]) => [id, (this.person(id) || {}).nick || nick]);
  }

  // ---- writing ----

  // Whether the page may write now: welcomed, introduced, not removed.
  canWrite() { return !this.removed && this.helloSent && this.chatOn; }

  say(text) {
    const cleaned = cleanLine(text, TEXT_CHARS);
    if (!cleaned || !this.canWrite()) return false;
    this.send({ t: "say", text: cleaned });
    this.said = cleaned;
    this.refused = null;
    return true;
  }

  // Seals a text for a person and files it in their conversation; false
  // (with the notice why) when it can't go.
  async writePrivate(to, text) {
    const cleaned = cleanLine(text, TEXT_CHARS);
    if (!cleaned || !this.canWrite()) return false;
    const p = this.person(to);
    if (!p) return false;
    const at = this.now();
    const plain = encoder.encode('{"text":' + JSON.stringify(cleaned) + ',"at":' + at + "}");
    const sealed = this.keys && p.key ? await this.keys.seal(p.key, associated(this.ownId, to, false), plain) : null;
    if (!sealed) {
      this.note(to, this.texts.cantReceive);
      this.changed();
      return false;
    }
    const data = base64Encode(sealed.sealed);
    if (data.length > PM_DATA_CHARS) return false;
    this.push({ from: this.ownId, nick: this.nick, avatar: this.avatar, text: isolateText(cleaned), at,
      with: { id: to, nick: p.nick }, mine: true });
    this.send({ t: "pm", to, iv: sealed.iv, data });
    this.changed();
    return true;
  }

  // Erases the conversation with a person here and asks that it be erased
  // on their side too.
  erasePrivate(to) {
    const p = this.person(to);
    this.log = this.log.filter((e) => !(e.with && e.with.id === to));
    if (p && !this.removed) this.send({ t: "unpm", to });
    else this.note(null, fill(this.texts.notInChat, { nick: p ? p.nick : "" }));
    this.changed();
  }

  erasedByPeer(from) {
    const p = this.person(from);
    const tab = this.privateTabs().find(([id]) => id === from);
    const nick = p ? p.nick : tab ? tab[1] : "";
    this.log = this.log.filter((e) => !(e.with && e.with.id === from));
    this.note(null, fill(this.texts.erasedByPeer, { nick }));
  }

  async receivePrivate(from, iv, data) {
    const p = this.person(from);
    if (!p || !this.keys || !p.key || data.length > PM_DATA_CHARS) return;
    const plain = await this.keys.open(p.key, associated(from, this.ownId, false), base64Decode(iv), base64Decode(data));
    if (!plain) return;
    let text;
    try { text = new TextDecoder("utf-8", { fatal: true }).decode(plain); } catch (e) { return; }
    const message = readPrivate(text);
    if (!message) return;
    const now = this.now();
    if (Math.abs(now - message.at) > MAX_CLOCK_GAP_MS) return;
    // A repeat of a message is dropped: its nonce among the last 256 of that
    // key, or a time ten minutes older than the newest.
    const keyBytes = base64Decode(p.key);
    const guardKey = Array.from(keyBytes, (b) => b.toString(16).padStart(2, "0")).join("");
    const guard = this.guards.get(guardKey) || { latest: 0, seen: [] };
    if (guard.seen.includes(iv) || message.at + MAX_REORDER_MS < guard.latest) return;
    guard.seen.push(iv);
    if (guard.seen.length > REMEMBERED_NONCES) guard.seen.shift();
    guard.latest = Math.max(guard.latest, message.at);
    this.guards.set(guardKey, guard);
    this.push({ from, nick: p.nick, avatar: p.avatar, text: isolateText(cleanLine(message.text, TEXT_CHARS)),
      at: message.at, with: { id: from, nick: p.nick }, host: from === HOST_ID });
  }

  // ---- pictures ----

  // One part of a picture from the station; the whole is filed once its
  // last part is in.
  async picturePart(m) {
    if (m.from === this.ownId || m.parts < 1 || m.parts > MAX_PARTS || m.part >= m.parts || m.data.length > PART_CHARS) return;
    const now = this.now();
    for (const [key, p] of this.assembling) if (now - p.at > PICTURE_KEPT_MS) this.assembling.delete(key);
    const key = m.from + ":" + m.id;
    let p = this.assembling.get(key);
    if (m.part === 0) {
      p = { parts: m.parts, got: [], at: now, iv: m.iv, private: m.private };
      this.assembling.set(key, p);
    }
    if (!p || p.parts !== m.parts || p.got.length !== m.part || p.iv !== m.iv || p.private !== m.private) {
      this.assembling.delete(key);
      return;
    }
    p.got.push(m.data);
    if (p.got.length < p.parts) return;
    this.assembling.delete(key);
    let bytes = base64Decode(p.got.join(""));
    if (!bytes) return;
    const sender = this.person(m.from);
    if (p.private) {
      if (!sender || !this.keys) return;
      bytes = await this.keys.open(sender.key, associated(m.from, this.ownId, true), base64Decode(p.iv), bytes);
      if (!bytes) return;
    }
    const type = pictureType(bytes);
    if (!type) return;
    const nick = sender ? sender.nick : "";
    this.push({ from: m.from, nick, avatar: sender ? sender.avatar : 0, picture: { bytes, type },
      with: p.private ? { id: m.from, nick } : null, host: m.from === HOST_ID });
  }

  // Sends a picture file's bytes (a JPEG the page made) to everyone, or
  // sealed to one person; false when it can't go.
  async sendPicture(bytes, type, to) {
    if (!this.canWrite()) return false;
    let data = bytes;
    let iv = "";
    let p = null;
    if (to !== null && to !== undefined) {
      p = this.person(to);
      const sealed = p && this.keys && p.key ? await this.keys.seal(p.key, associated(this.ownId, to, true), bytes) : null;
      if (!sealed) {
        this.note(to, this.texts.cantReceive);
        this.changed();
        return false;
      }
      data = sealed.sealed;
      iv = sealed.iv;
    }
    const parts = pictureParts(base64Encode(data));
    if (!parts) return false;
    const id = this.nextPicture++;
    parts.forEach((part, i) => this.send({ t: "img", id, part: i, parts: parts.length, data: part,
      to: p ? to : undefined, iv }));
    this.push({ from: this.ownId, nick: this.nick, avatar: this.avatar, picture: { bytes, type },
      with: p ? { id: to, nick: p.nick } : null, mine: true });
    this.changed();
    return true;
  }

  // ---- shares ----

  applyShares(list) {
    this.shares = list.slice(0, 64).map((s) => ({ id: s.id, name: cleanName(s.name, SHARE_NAME_CHARS), size: s.size }));
    const listed = (id) => this.shares.some((s) => s.id === id);
    for (const id of Array.from(this.downloads.keys())) if (!listed(id)) this.downloads.delete(id);
    for (const id of Array.from(this.asked.keys())) if (!listed(id)) this.asked.delete(id);
  }

  // Asks for a shared file: not again while it is asked for, at most three
  // at a time.
  download(id) {
    if (this.removed || !this.shares.some((s) => s.id === id) || this.asked.has(id) || this.asked.size >= MAX_DOWNLOADS) return false;
    this.asked.set(id, this.now());
    this.send({ t: "get", id });
    this.changed();
    return true;
  }

  filePart(m) {
    if (m.parts < 1 || m.part >= m.parts) return;
    const share = this.shares.find((s) => s.id === m.id);
    const partsOf = (size) => Math.max(1, Math.ceil(size / FILE_PART_BYTES));
    if (!share || !this.asked.has(m.id) || share.size > MAX_SHARE_BYTES || partsOf(share.size) !== m.parts) return;
    const bytes = base64Decode(m.data);
    if (!bytes) return;
    let d = this.downloads.get(m.id);
    if (!d) { d = { chunks: [], size: 0, next: 0, parts: m.parts }; this.downloads.set(m.id, d); }
    const fits = d.size + bytes.length <= share.size && (m.part + 1 === m.parts || bytes.length === FILE_PART_BYTES);
    if (m.part !== d.next || m.parts !== d.parts || !fits) {
      this.downloads.delete(m.id);
      return;
    }
    d.chunks.push(bytes);
    d.size += bytes.length;
    ++d.next;
    if (d.next < d.parts) return;
    this.downloads.delete(m.id);
    this.asked.delete(m.id);
    if (d.size !== share.size) return;
    this.finished.push({ id: m.id, name: share.name, chunks: d.chunks });
    this.note(null, fill(this.texts.downloaded, { file: share.name }));
  }

  // ---- on the air ----

  // The user's answer to the host's question, or leaving the air: `on`
  // true once the microphone is on the air.
  answerVoice(on) {
    if (this.removed) return;
    if (on && this.voice !== "asked") return;
    if (!on && this.voice === "none") return;
    this.voice = on ? "onair" : "none";
    this.send({ t: "voice", on });
    this.changed();
  }
}

// ---- the age check ----

// The outcome of a date of birth judged on `today` ({year, month, day}):
// {error} or {adult}. A birthday on 29 February counts as 1 March in a
// year that has none.
function judgeBirth(day, month, year, today) {
  if (!day || !month || !year) return { error: "Enter your full date of birth." };
  const leap = (y) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  if (year < 1900 || month < 1 || month > 12 || day < 1) return { error: "That date doesn't exist." };
  const length = [31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  if (day > length) return { error: "That date doesn't exist." };
  if (year > today.year || (year === today.year && (month > today.month || (month === today.month && day > today.day))))
    return { error: "That date is in the future." };
  let bm = month, bd = day;
  if (month === 2 && day === 29 && !leap(today.year)) { bm = 3; bd = 1; }
  let age = today.year - year;
  if (today.month < bm || (today.month === bm && today.day < bd)) --age;
  return { adult: age >= 18 };
}

// ---- the radio server ----

// The station code of a listen link's query ("?c=G3F8X-1IA8G"), in its
// canonical form, or null. Small letters and a missing dash are taken.
function stationCode(search) {
  const c = new URLSearchParams(search).get("c");
  if (!c) return null;
  const m = /^([A-Za-z0-9]{5})-?([A-Za-z0-9]{5})$/.exec(c.trim());
  return m ? (m[1] + "-" + m[2]).toUpperCase() : null;
}

// The radio server's error codes in words.
const SERVER_ERRORS = {
  offline: "The station is off air.",
  full: "Too many listeners are joining right now. Try again in a minute.",
  rate: "Too many requests to the radio server. Try again in a minute.",
  expired: "The station didn't answer in time.",
  code: "That isn't a station code.",
};
function serverError(code) {
  return Object.prototype.hasOwnProperty.call(SERVER_ERRORS, code)
    ? SERVER_ERRORS[code] : fill("The radio server said: {why}", { why: cleanLine(code, 60) });
}

// Asks for stereo Opus: every a=fmtp line of a payload type that an
// a=rtpmap line names opus/48000 gets stereo=1 in place of its own.
function stereoSdp(sdp) {
  const eol = sdp.includes("\r\n") ? "\r\n" : "\n";
  const lines = sdp.split(eol);
  const opus = new Set();
  for (const l of lines) {
    const m = /^a=rtpmap:(\d+) opus\/48000/i.exec(l);
    if (m) opus.add(m[1]);
  }
  return lines.map((l) => {
    const m = /^a=fmtp:(\d+) (.*)$/.exec(l);
    if (!m || !opus.has(m[1])) return l;
    const params = m[2].split(";").map((p) => p.trim())
      .filter((p) => p && !/^(stereo|sprop-stereo)=/.test(p));
    params.push("stereo=1");
    return "a=fmtp:" + m[1] + " " + params.join(";");
  }).join(eol);
}

const KsChat = {
  HOST_ID, BOT_ID, LARGEST_ID, MAX_MESSAGE_BYTES, NICK_CHARS, TEXT_CHARS, PART_CHARS, MAX_PARTS, BUILT_IN_AVATARS,
  FILE_PART_BYTES, TEXTS,
  cleanLine, cleanName, saveName, isolateText, isBidiControl, fill, base64Encode, base64Decode, readJson, decodeDown, encodeUp, readPrivate, pictureType,
  pictureParts, builtInAvatar, keyFingerprint, pairFingerprint, associated, Keys, Chat, judgeBirth, stationCode,
  serverError, stereoSdp, utf8Length,
};
root.KsChat = KsChat;
if (typeof module !== "undefined" && module.exports) module.exports = KsChat;
})(typeof self !== "undefined" ? self : globalThis);

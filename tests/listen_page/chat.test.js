// The web listen page's chat (resources/radio/chat.js) as the radio server
// serves it, under Node's test runner: node --test tests/listen_page/
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");

const K = require(path.join(__dirname, "..", "..", "resources", "radio", "chat.js"));
const VECTOR = JSON.parse(fs.readFileSync(path.join(__dirname, "..", "data", "listen_page", "sealed.json"), "utf8"));
const subtle = globalThis.crypto.subtle;
const random = (n) => globalThis.crypto.getRandomValues(new Uint8Array(n));

test("a line is cleaned as the station cleans it", () => {
  const cases = [
    ["  Ann\tthe\nDJ  ", 24, "Ann the DJ"],
    ["\u0085\u00a0 x \u3000", 24, "x"],           // U+0085 becomes a space; the others are white space
    ["\ufeffx", 24, "\ufeffx"],                    // not white space to the station
    ["a".repeat(30), 24, "a".repeat(24)],
    ["😀".repeat(30), 24, "😀".repeat(24)],      // characters, not UTF-16 units
    ["x\ud800y", 24, "x\ufffdy"],                  // a lone surrogate as it reaches the wire
    ["\u0001\u001f\u007f\u009f", 24, ""],
  ];
  for (const [input, n, want] of cases) assert.strictEqual(K.cleanLine(input, n), want, JSON.stringify(input));
});

test("the page's messages are written field by field in order", () => {
  const cases = [
    [{ t: "adult" }, '{"t":"adult"}'],
    [{ t: "hello", nick: "Ann", avatar: 3, key: "k", mic: true }, '{"t":"hello","nick":"Ann","avatar":3,"key":"k","mic":true}'],
    [{ t: "hello", nick: "Ann", avatar: 0, key: "", mic: false }, '{"t":"hello","nick":"Ann","avatar":0,"key":""}'],
    [{ t: "voice", on: false }, '{"t":"voice","on":false}'],
    [{ t: "say", text: 'a "b" \\ \u0001\u2028' }, '{"t":"say","text":"a \\"b\\" \\\\ \\u0001\u2028"}'],
    [{ t: "pm", to: 7, iv: "i", data: "d" }, '{"t":"pm","to":7,"iv":"i","data":"d"}'],
    [{ t: "unpm", to: 0 }, '{"t":"unpm","to":0}'],
    [{ t: "img", id: 1, part: 0, parts: 2, data: "AA" }, '{"t":"img","id":1,"part":0,"parts":2,"data":"AA"}'],
    [{ t: "img", id: 1, part: 1, parts: 2, data: "AA", to: 0, iv: "v" }, '{"t":"img","id":1,"part":1,"parts":2,"data":"AA","to":0,"iv":"v"}'],
    [{ t: "get", id: 4294967295 }, '{"t":"get","id":4294967295}'],
  ];
  for (const [m, want] of cases) assert.strictEqual(K.encodeUp(m), want);
  // The list of shares comes unasked: the page has no way to ask for it.
  assert.throws(() => K.encodeUp({ t: "shares" }));
  assert.throws(() => K.encodeUp({ t: "pm", to: -1, iv: "", data: "" }));
});

test("the station's messages are read strictly", () => {
  const reads = [
    ['{"t":"clear","x":1}', { t: "clear" }],
    ['{"id":5,"t":"delete"}', { t: "delete", id: "5" }],
    ['{"t":"clear","x":1,"x":2}', { t: "clear" }],
    ['{"t":"slow","wait":4294967295}', { t: "slow", wait: 4294967295 }],
    ['{"t":"age"}  \r\n', { t: "age" }],
    ['["delete",5]', { t: "delete", id: "5" }],
    ['{"t":"img","from":3,"id":1,"part":0,"parts":1,"data":"AA"}',
      { t: "img", from: 3, id: 1, part: 0, parts: 1, data: "AA", iv: "", private: false }],
    ['{"t":"msg","id":18446744073709551615,"from":2,"nick":"A","avatar":1,"text":"hi","at":5}',
      { t: "msg", id: "18446744073709551615", from: 2, nick: "A", avatar: 1, host: false, text: "hi", at: 5, bot: false }],
    ['{"t":"roster","people":[{"nick":"A"},[3,"B"],[7,"C",2,"",true]]}',
      { t: "roster", people: [{ id: 0, nick: "A", avatar: 0, key: "", mic: false, voice: false },
        { id: 3, nick: "B", avatar: 0, key: "", mic: false, voice: false },
        { id: 7, nick: "C", avatar: 2, key: "", mic: true, voice: false }] }],
    ['{"t":"welcome","you":2147483647,"chat":true,"slow":0,"host":{"nick":"H"}}',
      { t: "welcome", you: 2147483647, chat: true, slow: 0, host: { id: 0, nick: "H", avatar: 0, key: "", mic: false, voice: false } }],
    ['{"t":"say","text":"\\ud83d\\ude00"}', null],  // a listener's message, not the station's
  ];
  for (const [text, want] of reads) assert.deepStrictEqual(K.decodeDown(text), want, text);
  const refused = [
    '{"t":"clear","t":"clear"}', '{"t":3}', '{"t":"Clear"}', '{"t":"ping"}', '{"x":1}', '"clear"',
    '{"t":"delete","id":5,"id":6}', '{"t":"msg","id":1,"from":2,"nick":"A","host":false,"text":"hi","at":5}',
    '{"t":"roster","people":[{"id":1}]}', '{"t":"roster","people":[["B"]]}', '{"t":"slow","wait":-1}', '{"t":"slow","wait":4294967296}',
    '{"t":"slow","wait":2.0}', '{"t":"slow","wait":2e0}', '{"t":"slow","wait":"2"}', '{"t":"slow","wait":null}',
    '{"t":"clear"}{"t":"clear"}', '["delete"]', '["delete",5,6]', '{"t":"voice","on":1}',
    '{"t":"welcome","you":2147483648,"chat":true,"slow":0,"host":{"nick":"H"}}',
    '{"t":"pm","from":4294967296,"iv":"a","data":"b"}',
    '{"t":"roster","people":[{"id":2147483648,"nick":"X"}]}',
    '{"t":"say","text":"x"', '{"t":"clear",}', "{'t':'clear'}", '{"t":"bye","reason":"\u0001"}',
    '{"t":"bye","reason":"\\ud800"}', '{"t":"clear"} x',
  ];
  for (const text of refused) assert.strictEqual(K.decodeDown(text), null, text);
  // 16,384 bytes at most, counted in UTF-8.
  const fits = '{"t":"bye","reason":"' + "x".repeat(16384 - 23) + '"}';
  assert.strictEqual(fits.length, 16384);
  assert.ok(K.decodeDown(fits));
  assert.ok(K.decodeDown(fits.replace("x", "é")) === null, "16,385 bytes");
  assert.ok(K.decodeDown(" " + fits) === null, "16,385 characters");
});

test("Base64 reads as the station reads it", () => {
  assert.deepStrictEqual(Array.from(K.base64Decode("AQID")), [1, 2, 3]);
  assert.deepStrictEqual(Array.from(K.base64Decode("AQI=")), [1, 2]);
  assert.deepStrictEqual(Array.from(K.base64Decode("AQI=====")), [1, 2]);
  assert.deepStrictEqual(Array.from(K.base64Decode("AQ")), [1]);     // the incomplete group's bits are dropped
  for (const bad of ["A=QI", "AQ I", "AQ-I", "AQ_I", "AQ\u00e9I"]) assert.strictEqual(K.base64Decode(bad), null, bad);
  const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 7) & 255);
  assert.deepStrictEqual(K.base64Decode(K.base64Encode(bytes)), bytes);
  assert.strictEqual(K.base64Encode(new Uint8Array([0xfb, 0xff])), "+/8=");
});

// The page's keys from the vector's scalar, with a nonce of the test's.
async function pageKeys(nonce) {
  const privateKey = await subtle.importKey("jwk", VECTOR.page_jwk, { name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
  return new K.Keys(subtle, () => nonce, { privateKey }, K.base64Decode(VECTOR.page_public));
}

test("private messages seal and open as the program seals and opens them", async () => {
  const keys = await pageKeys(K.base64Decode(VECTOR.page_to_host.iv));
  assert.strictEqual(keys.publicText, VECTOR.page_public);
  // What the host sealed for the page opens.
  const h = VECTOR.host_to_page;
  const plain = await keys.open(VECTOR.host_public, K.associated(0, 5, false), K.base64Decode(h.iv), K.base64Decode(h.data));
  assert.deepStrictEqual(K.readPrivate(new TextDecoder().decode(plain)), { text: h.text, at: h.at });
  // Not under another pair of ids, nor as a picture.
  assert.strictEqual(await keys.open(VECTOR.host_public, K.associated(0, 6, false), K.base64Decode(h.iv), K.base64Decode(h.data)), null);
  assert.strictEqual(await keys.open(VECTOR.host_public, K.associated(0, 5, true), K.base64Decode(h.iv), K.base64Decode(h.data)), null);
  // What the page seals for the host is byte for byte what the host opens.
  const p = VECTOR.page_to_host;
  const sealed = await keys.seal(VECTOR.host_public, K.associated(5, 0, false),
    new TextEncoder().encode('{"text":' + JSON.stringify(p.text) + ',"at":' + p.at + "}"));
  assert.strictEqual(sealed.iv, p.iv);
  assert.strictEqual(K.base64Encode(sealed.sealed), p.data);
  // The fingerprints both ends show.
  assert.strictEqual(await K.keyFingerprint(subtle, K.base64Decode(VECTOR.host_public)), VECTOR.host_fingerprint);
  assert.strictEqual(await K.keyFingerprint(subtle, keys.publicRaw), VECTOR.page_fingerprint);
  assert.strictEqual(await K.pairFingerprint(subtle, keys.publicRaw, K.base64Decode(VECTOR.host_public)), VECTOR.pair_fingerprint);
  assert.strictEqual(await K.pairFingerprint(subtle, K.base64Decode(VECTOR.host_public), keys.publicRaw), VECTOR.pair_fingerprint);
  // A key that is no P-256 point agrees nothing.
  const bent = K.base64Decode(VECTOR.host_public);
  bent[64] ^= 1;
  assert.strictEqual(await keys.messageKey(K.base64Encode(bent)), null);
  assert.strictEqual(await keys.messageKey(K.base64Encode(bent.slice(0, 64))), null);
});

// A chat on a fake channel and clock.
function rig(options = {}) {
  const sent = [];
  let now = 1700000000000;
  const chat = new K.Chat({ send: (t) => sent.push(JSON.parse(t)), now: () => now, keys: options.keys || null });
  const r = {
    chat, sent,
    advance(ms) { now += ms; chat.tick(); },
    get now() { return now; },
    set now(v) { now = v; },
    async down(o) { await chat.receive(typeof o === "string" ? o : JSON.stringify(o)); },
    welcome(extra = {}) {
      return r.down(Object.assign({ t: "welcome", you: 5, chat: true, slow: 0,
        host: { id: 0, nick: "Night Owl", avatar: 2, key: VECTOR.host_public } }, extra));
    },
    tags() { return sent.map((m) => m.t); },
    texts(withId = null) { return chat.conversation(withId).map((e) => e.text); },
  };
  return r;
}

test("the page says adult after the welcome, then hello with its microphone", async () => {
  const r = rig();
  r.chat.setAdult(true);
  r.chat.setCanSpeak(true);
  r.chat.setIdentity("  Web\nAnn ", 50);
  assert.deepStrictEqual(r.sent, [], "nothing before the station's welcome");
  await r.welcome();
  assert.deepStrictEqual(r.sent, [{ t: "adult" }, { t: "hello", nick: "Web Ann", avatar: 50, key: "", mic: true }]);
  // A new name or picture: hello again; the same one: nothing.
  r.chat.setIdentity("Web Ann", 50);
  r.chat.setIdentity("Web Ann", 3);
  assert.deepStrictEqual(r.sent.slice(2), [{ t: "hello", nick: "Web Ann", avatar: 3, key: "", mic: true }]);

  // The station asks for the age again: adult at most three times, two
  // seconds apart.
  const adults = () => r.sent.filter((m) => m.t === "adult").length;
  await r.down({ t: "age" });
  assert.strictEqual(adults(), 1, "within two seconds of the last");
  r.advance(2000);
  assert.strictEqual(adults(), 2);
  assert.strictEqual(r.sent[r.sent.length - 1].t, "hello");
  for (let i = 0; i < 4; ++i) { await r.down({ t: "age" }); r.advance(2000); }
  assert.strictEqual(adults(), 3);
});

test("no adult and no hello without the age check or a welcome", async () => {
  const r = rig();
  r.chat.setIdentity("Ann", 0);
  await r.welcome();
  r.advance(5000);
  assert.deepStrictEqual(r.sent, []);
  r.chat.setAdult(true);
  assert.deepStrictEqual(r.tags(), ["adult", "hello"]);
  // Without a name: adult alone, hello once there is one.
  const s = rig();
  s.chat.setAdult(true);
  s.chat.setIdentity(" \t ", 0);
  await s.welcome();
  assert.deepStrictEqual(s.tags(), ["adult"]);
  s.chat.setIdentity("Bo", 0);
  assert.deepStrictEqual(s.tags(), ["adult", "hello"]);
});

async function introduced(options) {
  const r = rig(options);
  r.chat.setAdult(true);
  r.chat.setCanSpeak(true);
  r.chat.setIdentity("Web Ann", 0);
  await r.welcome();
  await r.down({ t: "roster", people: [{ id: 0, nick: "Night Owl", avatar: 2, key: VECTOR.host_public },
    { id: 5, nick: "Web Ann", avatar: 0, key: "", mic: true }] });
  r.sent.length = 0;
  return r;
}

test("the people come and go, the host clears and erases, slow mode speaks where one writes", async () => {
  const r = await introduced();
  await r.down({ t: "roster", people: [{ id: 0, nick: "Night Owl" }, { id: 5, nick: "Web Ann" }, { id: 9, nick: "Bo" }] });
  await r.down({ t: "msg", id: 3, from: 9, nick: "Bo", avatar: 1, host: false, text: "hi all", at: 10 });
  await r.down({ t: "msg", id: 4, from: 0, nick: "Night Owl", avatar: 2, host: true, text: "welcome", at: 11 });
  await r.down({ t: "roster", people: [{ id: 0, nick: "Night Owl" }, { id: 5, nick: "Web Ann" }, { id: 9, nick: "Bobby" }] });
  await r.down({ t: "delete", id: 3 });
  assert.deepStrictEqual(r.texts(), ["Bo joined", "welcome", "Bo is now Bobby"]);
  await r.down({ t: "clear" });
  assert.deepStrictEqual(r.texts(), ["The host cleared the chat."]);
  await r.down({ t: "roster", people: [{ id: 0, nick: "Night Owl" }, { id: 5, nick: "Web Ann" }] });
  assert.strictEqual(r.texts().pop(), "Bobby left");
  r.chat.view = 0;
  await r.down({ t: "slow", wait: 3 });
  assert.deepStrictEqual(r.texts(0), ["Slow down: you can write again in 3 s."]);
  await r.down({ t: "welcome", you: 5, chat: false, slow: 10, host: { nick: "Night Owl" } });
  assert.strictEqual(r.texts().pop(), "The host turned the chat off.");
  assert.strictEqual(r.chat.say("anyone?"), false);
  assert.deepStrictEqual(r.sent, []);
});

test("public messages go out cleaned, a removed listener writes nothing more", async () => {
  const r = await introduced();
  assert.strictEqual(r.chat.say("  "), false);
  assert.strictEqual(r.chat.say("x".repeat(600)), true);
  assert.deepStrictEqual(r.sent, [{ t: "say", text: "x".repeat(500) }]);
  await r.down({ t: "bye", reason: "anything" });
  assert.strictEqual(r.texts().pop(), "The host removed you from the station.");
  assert.strictEqual(r.chat.byeNote, "The host removed you from the station.");
  assert.strictEqual(r.chat.say("still here?"), false);
  assert.strictEqual(r.chat.download(1), false);
  assert.strictEqual(r.sent.length, 1);
  // Turned away on arrival: told why, in the station's words.
  const t = await introduced();
  await t.down({ t: "bye", reason: "refused" });
  assert.strictEqual(t.texts().pop(), "The host turned you away: someone at your address was removed a short while ago.");
  assert.strictEqual(t.chat.byeNote, t.texts().pop());
  assert.strictEqual(t.chat.removed, true);
});

test("a public text slow mode refuses is kept for the composer, one that went is not", async () => {
  const r = await introduced();
  assert.strictEqual(r.chat.say("  first  "), true);
  await r.down({ t: "slow", wait: 4 });
  assert.strictEqual(r.chat.refused, "first");
  assert.strictEqual(r.texts().pop(), "Slow down: you can write again in 4 s.");
  // Sent again, it comes back as the page's own message: nothing to keep
  // when slow mode speaks after that (for a picture, say).
  assert.strictEqual(r.chat.say("second"), true);
  assert.strictEqual(r.chat.refused, null, "a new text takes the place of the old one");
  await r.down({ t: "msg", id: 1, from: 5, nick: "Web Ann", avatar: 0, host: false, text: "second", at: 12 });
  await r.down({ t: "slow", wait: 2 });
  assert.strictEqual(r.chat.refused, null);
});

test("names lose their bidirectional controls, message texts keep them inside an isolate", async () => {
  const names = [
    ["\u202eTSOH", "TSOH"],
    ["Ann\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069", "Ann"],
    [" \u202e Bo ", "Bo"],                                // trimmed once the controls are gone
    ["\u200f\u061cAli", "\u200f\u061cAli"],            // marks are not controls of that kind
    ["\u202e" + "x".repeat(30), "x".repeat(24)],           // counted once they are gone
  ];
  for (const [input, want] of names) assert.strictEqual(K.cleanName(input, 24), want, JSON.stringify(input));
  const texts = [
    ["plain text", "plain text"],                         // nothing to isolate
    ["\u202egnp.exe", "\u2068\u202egnp.exe\u202c\u2069"], // an override closed at its end
    ["a\u2067b", "\u2068a\u2067b\u2069\u2069"],            // an isolate closed too
    ["a\u202cb\u2069c", "\u2068abc\u2069"],                // closers without an opener go
    ["\u2066a\u202bb\u2069c", "\u2068\u2066a\u202bb\u2069c\u2069"],  // a PDI closes what its isolate opened
    ["\u202ba\u2066b\u202cc", "\u2068\u202ba\u2066bc\u2069\u202c\u2069"],  // a PDF can't reach out of an isolate
    ["\u2068a\u202eb\u202c\u2069", "\u2068a\u202eb\u202c\u2069"],  // isolated already
    ["\u2068a\u2069b\u2066c\u2069", "\u2068\u2068a\u2069b\u2066c\u2069\u2069"],  // two isolates side by side
  ];
  for (const [input] of texts) assert.strictEqual(K.isolateText(K.isolateText(input)), K.isolateText(input), "isolated once");
  for (const [input, want] of texts) assert.strictEqual(K.isolateText(input), want, JSON.stringify(input));

  // In the chat: the host's name, the people, a message's sender, what is
  // shared; the page's own name.
  const r = rig();
  r.chat.setAdult(true);
  r.chat.setIdentity("\u202eWeb Ann", 0);
  await r.down({ t: "welcome", you: 5, chat: true, slow: 0, host: { nick: "Night\u202e Owl" } });
  assert.strictEqual(r.chat.host.nick, "Night Owl");
  assert.strictEqual(r.sent.find((m) => m.t === "hello").nick, "Web Ann");
  await r.down({ t: "roster", people: [{ id: 0, nick: "Night Owl" }, { id: 5, nick: "Web Ann" },
    { id: 9, nick: "\u202eNight Owl\u2066" }] });
  assert.deepStrictEqual(r.chat.everyone().map((p) => p.nick), ["Night Owl", "Web Ann", "Night Owl"]);
  await r.down({ t: "msg", id: 3, from: 9, nick: "\u202elwO thgiN", avatar: 1, host: false, text: "hi \u202eereht", at: 10 });
  const said = r.chat.conversation(null).pop();
  assert.strictEqual(said.nick, "lwO thgiN");
  assert.strictEqual(said.text, "\u2068hi \u202eereht\u202c\u2069");
  await r.down({ t: "shares", list: [{ id: 7, name: "Friday mix\u202ecalf.exe", size: 3 }] });
  assert.strictEqual(r.chat.shares[0].name, "Friday mixcalf.exe");
});

test("a shared file is saved under its name's last part, without bidirectional controls", () => {
  const cases = [
    ["song\u202e3pm.exe", "song3pm.exe"],           // shown as "songexe.mp3", saved as what it is
    ["\u2067\u202bsong.flac\u202c\u2069", "song.flac"],
    ["../../mix\u202e.flac", "mix.flac"],
    ["a\\b\u2066\\ c.txt. ", "c.txt"],
    ["\u202e", "download"],
    [" .. ", "download"],
  ];
  for (const [input, want] of cases) assert.strictEqual(K.saveName(input), want, JSON.stringify(input));
});

test("a private message from the host opens once, and the page writes back sealed", async () => {
  const keys = await pageKeys(K.base64Decode(VECTOR.page_to_host.iv));
  const r = await introduced({ keys });
  const h = VECTOR.host_to_page;
  r.now = h.at + 1000;
  await r.down({ t: "pm", from: 0, iv: h.iv, data: h.data });
  await r.down({ t: "pm", from: 0, iv: h.iv, data: h.data });  // came again
  assert.deepStrictEqual(r.texts(0), [h.text]);
  assert.deepStrictEqual(r.chat.privateTabs(), [[0, "Night Owl"]]);
  // From someone else it doesn't open.
  await r.down({ t: "roster", people: [{ id: 0, nick: "Night Owl", key: VECTOR.host_public }, { id: 5, nick: "Web Ann" },
    { id: 9, nick: "Bo", key: VECTOR.host_public }] });
  await r.down({ t: "pm", from: 9, iv: h.iv, data: h.data });
  assert.deepStrictEqual(r.texts(9), []);
  // A day away from this clock: dropped.
  const far = rig({ keys });
  far.now = h.at + 86400001;
  far.chat.setAdult(true);
  await far.welcome();
  await far.down({ t: "pm", from: 0, iv: h.iv, data: h.data });
  assert.deepStrictEqual(far.texts(0), []);

  const p = VECTOR.page_to_host;
  r.now = p.at;
  assert.strictEqual(await r.chat.writePrivate(0, p.text), true);
  assert.deepStrictEqual(r.sent, [{ t: "pm", to: 0, iv: p.iv, data: p.data }]);
  assert.deepStrictEqual(r.texts(0), [h.text, p.text]);
  // To a person without a key it doesn't go.
  await r.down({ t: "roster", people: [{ id: 0, nick: "Night Owl", key: VECTOR.host_public }, { id: 5, nick: "Web Ann" },
    { id: 9, nick: "Bo" }] });
  assert.strictEqual(await r.chat.writePrivate(9, "psst"), false);
  assert.deepStrictEqual(r.texts(9), ["This person can't get private messages."]);
  // Erased for both: the host is told; the host's erasing is noted.
  r.chat.erasePrivate(0);
  assert.deepStrictEqual(r.sent.pop(), { t: "unpm", to: 0 });
  assert.deepStrictEqual(r.texts(0), []);
  await r.down({ t: "unpm", from: 9 });
  assert.deepStrictEqual(r.texts(9), []);
  assert.strictEqual(r.texts().pop(), "Bo erased your private conversation.");
});

test("pictures arrive in parts, public or sealed, and leave in parts", async () => {
  const keys = await pageKeys(K.base64Decode(VECTOR.picture_to_page.iv));
  const r = await introduced({ keys });
  const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
  const text = K.base64Encode(png);
  await r.down({ t: "img", from: 0, id: 7, part: 0, parts: 2, data: text.slice(0, 8) });
  await r.down({ t: "img", from: 0, id: 7, part: 1, parts: 2, data: text.slice(8) });
  const got = r.chat.conversation(null).filter((e) => e.picture);
  assert.strictEqual(got.length, 1);
  assert.deepStrictEqual(got[0].picture, { bytes: png, type: "image/png" });
  // Out of order, too many parts, a part too long, not a picture: dropped.
  await r.down({ t: "img", from: 0, id: 8, part: 1, parts: 2, data: "AA" });
  await r.down({ t: "img", from: 0, id: 9, part: 0, parts: 65, data: text });
  await r.down({ t: "img", from: 0, id: 10, part: 0, parts: 1, data: "A".repeat(12004) });
  await r.down({ t: "img", from: 0, id: 11, part: 0, parts: 1, data: K.base64Encode(new TextEncoder().encode("<svg>")) });
  assert.strictEqual(r.chat.conversation(null).filter((e) => e.picture).length, 1);
  // Sealed for the page alone.
  const s = VECTOR.picture_to_page;
  await r.down({ t: "img", from: 0, id: 12, part: 0, parts: 1, data: s.data, iv: s.iv, private: true });
  const sealed = r.chat.conversation(0);
  assert.strictEqual(sealed.length, 1);
  assert.strictEqual(sealed[0].picture.type, "image/png");

  // Leaving: a picture of 30,000 bytes in four parts; sealed, every part
  // with the same iv and its addressee.
  const bytes = new Uint8Array(30000).fill(0xff);
  assert.strictEqual(await r.chat.sendPicture(bytes, "image/jpeg", null), true);
  const parts = r.sent.splice(0);
  assert.deepStrictEqual(parts.map((m) => [m.id, m.part, m.parts, m.data.length, "to" in m, "iv" in m]),
    [[1, 0, 4, 12000, false, false], [1, 1, 4, 12000, false, false], [1, 2, 4, 12000, false, false], [1, 3, 4, 4000, false, false]]);
  assert.strictEqual(await r.chat.sendPicture(bytes, "image/jpeg", 0), true);
  const privateParts = r.sent.splice(0);
  assert.ok(privateParts.every((m) => m.id === 2 && m.to === 0 && m.iv === s.iv && m.parts === 4));
  // Too big for 64 parts: nothing goes.
  assert.strictEqual(await r.chat.sendPicture(new Uint8Array(576001), "image/jpeg", null), false);
  assert.deepStrictEqual(r.sent, []);
});

test("a shared file is asked for once and taken whole in its parts", async () => {
  const r = await introduced();
  const bytes = Uint8Array.from({ length: 11001 }, (_, i) => i & 255);
  await r.down({ t: "shares", list: [{ id: 7, name: "Friday mix.txt", size: 11001 }, { id: 8, name: "b", size: 3 }] });
  assert.strictEqual(r.chat.download(7), true);
  assert.strictEqual(r.chat.download(7), false, "not again while it comes");
  assert.deepStrictEqual(r.sent, [{ t: "get", id: 7 }]);
  // Parts of a file that wasn't asked for, or out of order, are dropped.
  await r.down({ t: "file", id: 8, part: 0, parts: 1, data: "AAAA" });
  await r.down({ t: "file", id: 7, part: 1, parts: 2, data: K.base64Encode(bytes.slice(11000)) });
  assert.strictEqual(r.chat.finished.length, 0);
  r.chat.download(7);
  r.advance(60000);  // unanswered for a minute: it may be asked for again
  assert.strictEqual(r.chat.download(7), true);
  await r.down({ t: "file", id: 7, part: 0, parts: 2, data: K.base64Encode(bytes.slice(0, 11000)) });
  await r.down({ t: "file", id: 7, part: 1, parts: 2, data: K.base64Encode(bytes.slice(11000)) });
  assert.strictEqual(r.chat.finished.length, 1);
  const f = r.chat.finished[0];
  assert.strictEqual(f.name, "Friday mix.txt");
  assert.deepStrictEqual(Buffer.concat(f.chunks.map((c) => Buffer.from(c))), Buffer.from(bytes));
  assert.strictEqual(r.texts().pop(), "Downloaded Friday mix.txt.");
  assert.strictEqual(r.chat.asked.has(7), false);
  // A file no longer shared is no longer asked for.
  r.chat.download(8);
  await r.down({ t: "shares", list: [] });
  assert.strictEqual(r.chat.asked.size, 0);
});

test("the host's question to go on the air, the answer and the taking back", async () => {
  const r = await introduced();
  r.chat.answerVoice(true);
  assert.deepStrictEqual(r.sent, [], "not asked: nothing to answer");
  await r.down({ t: "voice", on: true });
  assert.strictEqual(r.chat.voice, "asked");
  r.chat.answerVoice(true);
  assert.strictEqual(r.chat.voice, "onair");
  await r.down({ t: "voice", on: true });
  assert.strictEqual(r.chat.voice, "onair", "asked again while on the air: nothing changes");
  await r.down({ t: "voice", on: false });
  assert.strictEqual(r.chat.voice, "none");
  assert.strictEqual(r.texts().pop(), "The host took your voice back: you are off the air.");
  // Asked, then declined; asked, on, then left.
  await r.down({ t: "voice", on: true });
  r.chat.answerVoice(false);
  await r.down({ t: "voice", on: true });
  r.chat.answerVoice(true);
  r.chat.answerVoice(false);
  r.chat.answerVoice(false);
  assert.deepStrictEqual(r.sent, [{ t: "voice", on: true }, { t: "voice", on: false }, { t: "voice", on: true },
    { t: "voice", on: false }]);
  // The host's withdrawn question just goes away.
  await r.down({ t: "voice", on: true });
  await r.down({ t: "voice", on: false });
  assert.strictEqual(r.chat.voice, "none");
});

test("the station's own pictures are taken only in their numbers and size", async () => {
  const r = await introduced();
  const png = K.base64Encode(Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0]));
  await r.down({ t: "avatars", count: 2 });
  await r.down({ t: "avatar", n: 47, data: png });
  await r.down({ t: "avatar", n: 50, data: png });
  await r.down({ t: "avatar", n: 49, data: png + "A".repeat(12000) });
  await r.down({ t: "avatar", n: 48, data: png });
  assert.deepStrictEqual(r.chat.stationPictures.map((p) => p && p.type), ["image/png", null]);
});

test("the age check judges a date of birth as the program does", () => {
  const today = { year: 2022, month: 2, day: 28 };
  const cases = [
    [0, 2, 2000, { error: "Enter your full date of birth." }],
    [29, 2, 1900, { error: "That date doesn't exist." }],
    [31, 4, 2000, { error: "That date doesn't exist." }],
    [1, 3, 2022, { error: "That date is in the future." }],
    [28, 2, 2022, { adult: false }],                // today
    [29, 2, 2004, { adult: false }],                // counts as 1 March this year
    [28, 2, 2004, { adult: true }],
    [1, 3, 2004, { adult: false }],
  ];
  for (const [d, m, y, want] of cases) assert.deepStrictEqual(K.judgeBirth(d, m, y, today), want, `${d}.${m}.${y}`);
  assert.deepStrictEqual(K.judgeBirth(29, 2, 2004, { year: 2022, month: 3, day: 1 }), { adult: true });
});

test("the listen link's code and the radio server's errors", () => {
  assert.strictEqual(K.stationCode("?c=G3F8X-1IA8G"), "G3F8X-1IA8G");
  assert.strictEqual(K.stationCode("?c=g3f8x1ia8g&x=1"), "G3F8X-1IA8G");
  for (const bad of ["", "?c=", "?c=G3F8X-1IA8", "?c=G3F8X--1IA8G", "?c=G3F8X-1IA8G1", "?c=<b>X-1IA8G"])
    assert.strictEqual(K.stationCode(bad), null, bad);
  assert.strictEqual(K.serverError("offline"), "The station is off air.");
  assert.strictEqual(K.serverError("toString"), "The radio server said: toString");
  assert.strictEqual(K.serverError("x\ny"), "The radio server said: x y");
});

// The phone pages' own functions, taken out of the pages as the program
// serves them and run here: node --test tests/remote_pages/
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const PAGES = path.join(__dirname, "..", "..", "resources", "remote");

// The block of functions that need no page, with TEXT and LANG as given.
function load(page, text = {}, lang = "en") {
  const html = fs.readFileSync(path.join(PAGES, page), "utf8");
  const from = html.indexOf("// ---- functions without the page");
  const to = html.indexOf("// ---- end of the functions without the page");
  assert.ok(from > 0 && to > from, "the page marks its functions");
  const context = { TEXT: text, LANG: lang };
  vm.createContext(context);
  vm.runInContext(html.slice(from, to), context);
  return context;
}

test("TN follows each language's plural rule", () => {
  const en = load("remote.html");
  assert.strictEqual(en.TN(1, "{n} beat", "{n} beats"), "1 beat");
  assert.strictEqual(en.TN(0, "{n} beat", "{n} beats"), "0 beats");
  assert.strictEqual(en.TN(2, "{n} beat", "{n} beats"), "2 beats");
  const fr = load("remote.html", { "{n} beat": { one: "{n} temps", other: "{n} tempsX" } }, "fr-CA");
  assert.strictEqual(fr.TN(0, "{n} beat", "{n} beats"), "0 temps");
  assert.strictEqual(fr.TN(1, "{n} beat", "{n} beats"), "1 temps");
  assert.strictEqual(fr.TN(2, "{n} beat", "{n} beats"), "2 tempsX");
  const ja = load("remote.html", { "{n} beat": { one: "{n}拍子", other: "{n}拍" } }, "ja");
  assert.strictEqual(ja.TN(1, "{n} beat", "{n} beats"), "1拍");
  const pt = load("remote.html", { "{n} beat": "{n} batida(s)" }, "pt-BR");
  assert.strictEqual(pt.TN(5, "{n} beat", "{n} beats"), "5 batida(s)");
  // Without a table entry, the English forms.
  assert.strictEqual(load("remote.html", {}, "fr").TN(0, "{n} beat", "{n} beats"), "0 beat");
  assert.strictEqual(fr.T("Listen"), "Listen");
  assert.strictEqual(load("remote.html", { Listen: "Écouter" }).T("Listen"), "Écouter");
});

test("the offer asks for stereo Opus", () => {
  const { stereoSdp } = load("remote.html");
  const sdp = [
    "v=0",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0",
    "a=rtpmap:111 opus/48000/2",
    "a=fmtp:111 minptime=10;stereo=0;useinbandfec=1;sprop-stereo=0",
    "a=rtpmap:0 PCMU/8000",
    "a=fmtp:0 something=1",
    "",
  ].join("\r\n");
  const out = stereoSdp(sdp).split("\r\n");
  assert.strictEqual(out[3], "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1");
  assert.strictEqual(out[5], "a=fmtp:0 something=1");
  assert.strictEqual(out.length, 7);
});

test("a slider sends at most every 90 ms and its last value when let go", () => {
  const { makeThrottle } = load("remote.html");
  let pending = null;
  const timers = { set: (f, ms) => { assert.strictEqual(ms, 90); pending = f; return 1; }, clear: () => { pending = null; } };
  const sent = [];
  const th = makeThrottle((v) => sent.push(v), 90, timers);
  th.move(1); th.move(2); th.move(3);
  assert.deepStrictEqual(sent, []);
  pending();  // 90 ms later: the value of that moment
  assert.deepStrictEqual(sent, [3]);
  th.move(4);
  th.flush(5);  // let go before the timer: once, at once
  assert.deepStrictEqual(sent, [3, 5]);
  assert.strictEqual(pending, null);
});

test("the clock, the tempo chip and the loop wrap", () => {
  const p = load("remote.html");
  assert.strictEqual(p.clockText(75.34), "1:15.3");
  assert.strictEqual(p.clockText(5), "0:05.0");
  assert.strictEqual(p.bpmText({ bpm: 120.3, grid: false, time_sig: "4/4" }), "~120.3 BPM");
  assert.strictEqual(p.bpmText({ bpm: 120, grid: true, time_sig: "3/4" }), "120.00 BPM · 3/4");
  assert.strictEqual(p.bpmText(null), "— BPM");
  const s = { position: 11, playing: true, loop: [10, 12], track: { duration: 100 } };
  assert.strictEqual(p.shownPosition(s, 1500), 10.5);
  assert.strictEqual(p.shownPosition(Object.assign({}, s, { playing: false }), 1500), 11);
  assert.strictEqual(p.shownPosition({ position: 99, playing: true, loop: null, track: { duration: 100 } }, 5000), 100);
});

test("fader and knob moves fold into their latest value; pads all go", () => {
  const { makeQueue } = load("pad.html");
  const q = makeQueue();
  q.push({ c: 0, n: 1, note: false, v: 10 }, true);
  q.push({ c: 0, n: 1, note: false, v: 20 }, true);
  q.push({ c: 0, n: 36, note: true, v: 127 }, false);
  q.push({ c: 0, n: 36, note: true, v: 0 }, false);
  q.push({ c: 0, n: 36, note: true, v: 127 }, false);
  q.push({ c: 0, n: 36, note: true, v: 0 }, false);
  q.push({ c: 0, n: 1, note: false, v: 30 }, true);
  assert.deepStrictEqual(JSON.parse(JSON.stringify(q.take())), [
    { c: 0, n: 1, note: false, v: 30 },
    { c: 0, n: 36, note: true, v: 127 },
    { c: 0, n: 36, note: true, v: 0 },
    { c: 0, n: 36, note: true, v: 127 },
    { c: 0, n: 36, note: true, v: 0 },
  ]);
  assert.strictEqual(q.length, 0);
});

test("an encoder moved up 20 px sends three steps and keeps 2 px", () => {
  const { encoderSteps, knobValue, faderValue, padLight } = load("pad.html");
  const up = encoderSteps(0, -20);
  assert.deepStrictEqual(Array.from(up.values), [1, 1, 1]);
  assert.strictEqual(up.carry, -2);
  const more = encoderSteps(up.carry, -4);
  assert.deepStrictEqual(Array.from(more.values), [1]);
  assert.deepStrictEqual(Array.from(encoderSteps(0, 13).values), [127, 127]);
  assert.strictEqual(knobValue(100, 50), 127);
  assert.strictEqual(knobValue(10, -50), 0);
  assert.strictEqual(faderValue(0, 0, 200), 127);
  assert.strictEqual(faderValue(200, 0, 200), 0);
  assert.strictEqual(padLight(127, false), 1);
  assert.strictEqual(padLight(undefined, true), 0.25);
});

test("no data from tags or settings reaches the pages as HTML", () => {
  for (const page of ["remote.html", "pad.html", "common.js"]) {
    const html = fs.readFileSync(path.join(PAGES, page), "utf8");
    assert.ok(!/innerHTML|outerHTML|insertAdjacentHTML|document\.write/.test(html), page);
  }
});

test("listening gives up once when the player's time to connect has passed", () => {
  const { connectWatch } = load("remote.html");
  // The player's own limit for a listener that never connects.
  const host = fs.readFileSync(path.join(__dirname, "..", "..", "src", "stream", "host", "listener_conn.hpp"), "utf8");
  const m = host.match(/NEVER_CONNECTED_AFTER = std::chrono::seconds\((\d+)\)/);
  assert.ok(m, "the host names its limit");
  const pending = new Map();
  let next = 1;
  const timers = {
    set: (f, ms) => { pending.set(next, { f, ms }); return next++; },
    clear: (t) => { pending.delete(t); },
  };
  let gaveUp = 0;
  connectWatch(timers, () => { gaveUp++; });
  assert.strictEqual(pending.size, 1);
  const [[id, timer]] = [...pending];
  assert.strictEqual(timer.ms, Number(m[1]) * 1000);
  pending.delete(id);
  timer.f();
  assert.strictEqual(gaveUp, 1);
  // Connected (or stopped) in time: it never gives up.
  const watch = connectWatch(timers, () => { gaveUp++; });
  watch.done();
  watch.done();
  assert.strictEqual(pending.size, 0);
  assert.strictEqual(gaveUp, 1);
});

test("the volume, the loop buttons and the status read from the player's state", () => {
  const p = load("remote.html", { mute: "stumm" });
  const cases = [
    [-60, "stumm"], [-75.5, "stumm"], [-59.95, "-60.0 dB"], [0, "0.0 dB"], [6, "6.0 dB"],
  ];
  for (const [db, want] of cases) assert.strictEqual(p.volumeText(db), want, String(db));
  // At 120 BPM a beat is 0.5 s: a 4-beat loop is 2 s, within 0.01 s.
  const track = { bpm: 120 };
  assert.strictEqual(p.loopLit([10, 12], 4, track), true);
  assert.strictEqual(p.loopLit([10, 12.01], 4, track), true);
  assert.strictEqual(p.loopLit([10, 12.02], 4, track), false);
  assert.strictEqual(p.loopLit([10, 12], 8, track), false);
  assert.strictEqual(p.loopLit(null, 4, track), false);
  assert.strictEqual(p.loopLit([10, 12], 4, { bpm: null }), false);
  assert.strictEqual(p.loopLit([10, 12], 4, { bpm: 0 }), false);
  assert.strictEqual(p.loopLit([10, 12], 4, null), false);
  assert.strictEqual(p.statusText({ playing: false, track: null }), "Connected");
  assert.strictEqual(p.statusText({ playing: false, track: { title: "a" } }), "Paused");
  assert.strictEqual(p.statusText({ playing: true, track: { title: "a" } }), "Playing");
});

test("a tab or page beyond the list, or stored as no number, is the first", () => {
  for (const page of ["remote.html", "pad.html"]) {
    const { indexWithin } = load(page);
    const cases = [[0, 3, 0], [2, 3, 2], [3, 3, 0], [7, 3, 0], [-1, 3, 0], [NaN, 3, 0], [1.5, 3, 0], [null, 3, 0], [0, 0, 0]];
    for (const [index, count, want] of cases) assert.strictEqual(indexWithin(index, count), want, page + " " + index + "/" + count);
  }
});

test("a held fader or knob shows the finger's value, and after it the value sent back", () => {
  const { shownValue } = load("pad.html");
  assert.strictEqual(shownValue({ value: 90 }, 20), 90);
  assert.strictEqual(shownValue(undefined, 20), 20);
  assert.strictEqual(shownValue(undefined, undefined), 0);
  assert.strictEqual(shownValue({ value: 0 }, 127), 0);
});

#!/usr/bin/env python3
"""Drives the phone pages of a running program in headless Chromium over the
DevTools protocol, as a phone's user would: a wrong key first, then the
right one typed; the remote page's transport icons, Play and volume slider,
a pad of the pad page, and Listen; a page of another site that knows the
key; and, back on the remote page, the key changed in the program (a click
on its "New key" button at X, Y of the program's window), which the pad
page then says too. Checks each effect through the program's own API and
prints one JSON object of what it saw; screenshots go to PICTURES.

    drive_pages.py http://127.0.0.1:PORT KEY PROFILE_FOLDER PICTURES WINDOW X Y
"""
import base64
import json
import os
import struct
import subprocess
import sys
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from devtools import Chromium, until  # noqa: E402

BASE, KEY, PROFILE, PICTURES, WINDOW, NEW_KEY_X, NEW_KEY_Y = sys.argv[1:8]
WRONG_KEY = "wrongkey23"


def png_grey(data):
    """A PNG of 8-bit RGB or RGBA (as Chromium writes), not interlaced, as
    rows of grey levels 0..255."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([(cur[x * channels] * 3 + cur[x * channels + 1] * 6 + cur[x * channels + 2]) // 10
                     for x in range(width)])
        prev = cur
    return rows


def ink_columns(rows, x0, width):
    """How much lighter than the darkest pixel each of `width` columns from x0
    is, summed down the rows: the profile of a light icon on a dark button."""
    cells = [row[x] for row in rows for x in range(x0, x0 + width)]
    floor = min(cells)
    return [sum(max(0, row[x] - floor - 30) for row in rows) for x in range(x0, x0 + width)]


def apart(a, b):
    """How far two column profiles are apart, as a share of their ink."""
    return sum(abs(x - y) for x, y in zip(a, b)) / max(1, sum(a) + sum(b))


def api(path, body=None):
    req = urllib.request.Request(BASE + path, headers={"X-Key": KEY})
    if body is not None:
        req.data = json.dumps(body).encode()
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def main():
    seen = {}
    browser = Chromium(BASE + "/?k=" + WRONG_KEY, PROFILE, os.path.join(PROFILE, "..", "chromium.log"),
                       ["--window-size=420,900"])
    try:
        page = browser.page(BASE)
        if not page:
            seen["error"] = "no page"
            return seen

        def shot(name, clip=None):
            params = {"format": "png"}
            if clip:
                params["clip"] = dict(clip, scale=1)
            data = base64.b64decode(page.call("Page.captureScreenshot", **params)["result"]["data"])
            with open(os.path.join(PICTURES, name), "wb") as f:
                f.write(data)
            return data

        def key_line():
            return page.evaluate("""(() => { const box = document.getElementById('keybox');
                const why = document.getElementById('keywhy');
                return !box.hidden && document.getElementById('app').hidden && !why.hidden && why.textContent; })()""")

        # A wrong key: the key box says so; the right key typed lets the page in.
        seen["wrong_key_line"] = until(key_line)
        shot("remote_page_wrong_key.png")
        page.evaluate("document.getElementById('keyinput').value = %s; document.getElementById('keygo').click()"
                      % json.dumps(KEY))
        seen["live"] = bool(until(lambda: page.evaluate("document.getElementById('dot').classList.contains('live')")))
        seen["title_text"] = page.evaluate("document.getElementById('title').textContent")
        seen["document_title"] = page.evaluate("document.title")
        seen["x_pictures"] = page.evaluate("document.querySelectorAll('img[src=\"x\"]').length")
        seen["key_left_in_address"] = page.evaluate("location.search")

        # The transport's icons are the page's own drawing: no button holds
        # a symbol character a phone's fonts may lack; each icon is drawn
        # (a screenshot), ⏮ and ⏭ are mirror images of each other and not of
        # themselves (an empty box is).
        seen["symbol_buttons"] = page.evaluate("""Array.from(document.querySelectorAll('button'))
            .filter((b) => !b.closest('#tabs') && /\\p{So}/u.test(b.textContent)).map((b) => b.id || b.textContent)""")
        boxes = page.evaluate("""Object.fromEntries(['prev', 'play', 'next'].map((id) => {
            const r = document.getElementById(id).getBoundingClientRect();
            const i = document.querySelector('#' + id + ' svg').getBoundingClientRect();
            return [id, {x: r.left, y: r.top, w: r.width, h: r.height, icon: [i.width, i.height]}]; }))""")
        seen["icon_sizes"] = {k: v["icon"] for k, v in boxes.items()}
        left = min(b["x"] for b in boxes.values())
        right = max(b["x"] + b["w"] for b in boxes.values())
        top = min(b["y"] for b in boxes.values())
        height = max(b["h"] for b in boxes.values())
        row = png_grey(shot("remote_page_transport.png", {"x": left, "y": top, "width": right - left,
                                                         "height": height}))
        shot("remote_page.png")
        band = row[6:int(height) - 6]
        profiles = {}
        for k, b in boxes.items():
            mid = int(round(b["x"] + b["w"] / 2 - left))
            profiles[k] = ink_columns(band, mid - 16, 32)
        seen["icon_ink"] = {k: sum(v) for k, v in profiles.items()}
        seen["prev_next_mirrored"] = round(apart(profiles["prev"], profiles["next"][::-1]), 3)
        seen["prev_self_mirrored"] = round(apart(profiles["prev"], profiles["prev"][::-1]), 3)
        seen["play_self_mirrored"] = round(apart(profiles["play"], profiles["play"][::-1]), 3)

        # Play.
        seen["playing_before"] = api("/api/state")["playing"]
        page.evaluate("document.getElementById('play').click()")
        seen["playing_after"] = bool(until(lambda: api("/api/state")["playing"]))
        seen["play_icon_playing"] = until(lambda: page.evaluate(
            "document.querySelector('#play use').getAttribute('href') === '#i-pause' && '#i-pause'"))
        shot("remote_page_playing.png")

        # The volume slider, moved and let go.
        page.evaluate("""(() => { const v = document.getElementById('volume');
            for (const x of [-5, -10, -20]) { v.value = x; v.dispatchEvent(new Event('input')); }
            v.dispatchEvent(new Event('change')); })()""")
        seen["volume_db"] = until(lambda: (lambda s: s["volume_db"] if s["volume_db"] == -20 else None)(api("/api/state")))

        # Listen: the station's tone arrives on this page.
        page.evaluate("document.getElementById('listen').click()")
        level = until(lambda: page.evaluate("""(async () => {
            if (!pc) return 0;
            const stats = await pc.getStats();
            let level = 0;
            stats.forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio' && r.audioLevel) level = r.audioLevel; });
            return level; })()"""), 30)
        seen["audio_level"] = level or 0
        seen["listen_line"] = page.evaluate("document.getElementById('listenstate').textContent")

        # A page of another site that knows the key (a frame of no origin
        # of its own here) posts a command as a form would, with no
        # preflight: it is refused and nothing happens.
        playing = api("/api/state")["playing"]
        seen["foreign_sent"] = page.evaluate("""new Promise((done) => {
            addEventListener('message', (e) => done(e.data), {once: true});
            const f = document.createElement('iframe');
            f.sandbox = 'allow-scripts';
            f.srcdoc = "<script>fetch(" + JSON.stringify(location.origin + '/api/cmd?k=%s') +
                ", {method: 'POST', mode: 'no-cors', body: JSON.stringify({cmd: 'toggle_play'})})" +
                ".then(() => parent.postMessage('sent', '*'), (e) => parent.postMessage('failed ' + e, '*'));</scr" + "ipt>";
            document.body.append(f); })""" % KEY)
        seen["foreign_left_playing"] = api("/api/state")["playing"] == playing

        # The pad page: the first pad pressed and let go.
        filter_before = api("/api/state")["filter"]["on"]
        page.evaluate("location.href = '/pad'")
        seen["pad_live"] = bool(until(lambda: page.evaluate("!!document.querySelector('.ctl.pad') && document.getElementById('dot').classList.contains('live')")))
        page.evaluate("""(() => { const p = document.querySelector('.ctl.pad');
            p.dispatchEvent(new PointerEvent('pointerdown', {pointerId: 7, bubbles: true}));
            p.dispatchEvent(new PointerEvent('pointerup', {pointerId: 7, bubbles: true})); })()""")
        seen["filter_flipped"] = bool(until(lambda: api("/api/state")["filter"]["on"] != filter_before))

        # Back on the remote page, the key is changed in the program: the
        # page says so in its key box.
        page.evaluate("location.href = '/'")
        seen["back_live"] = bool(until(lambda: page.evaluate(
            "!document.getElementById('app').hidden && document.getElementById('dot').classList.contains('live')")))
        subprocess.run(["xdotool", "mousemove", "--window", WINDOW, NEW_KEY_X, NEW_KEY_Y, "sleep", "0.3",
                        "mousedown", "1", "sleep", "0.2", "mouseup", "1"], check=False, timeout=60)
        seen["changed_key_line"] = until(key_line, 60)
        shot("remote_page_key_changed.png")
        # The pad page, opened with the same old key, says the same.
        page.evaluate("location.href = '/pad'")
        seen["pad_changed_key_line"] = until(key_line)
        return seen
    finally:
        browser.close()


if __name__ == "__main__":
    print(json.dumps(main()))

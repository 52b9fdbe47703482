#!/usr/bin/env python3
"""Drives the phone pages of a running program in headless Chromium over the
DevTools protocol, as a phone's user would: the remote page's Play and
volume slider, a pad of the pad page, and Listen; and a page of another
site that knows the key. Checks each effect through the program's own API
and prints one JSON object of what it saw.

    drive_pages.py http://127.0.0.1:PORT KEY PROFILE_FOLDER
"""
import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from devtools import Chromium, until  # noqa: E402

BASE, KEY, PROFILE = sys.argv[1], sys.argv[2], sys.argv[3]


def api(path, body=None):
    req = urllib.request.Request(BASE + path, headers={"X-Key": KEY})
    if body is not None:
        req.data = json.dumps(body).encode()
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def main():
    seen = {}
    browser = Chromium(BASE + "/?k=" + KEY, PROFILE, os.path.join(PROFILE, "..", "chromium.log"))
    try:
        page = browser.page(BASE)
        if not page:
            seen["error"] = "no page"
            return seen
        seen["live"] = bool(until(lambda: page.evaluate("document.getElementById('dot').classList.contains('live')")))
        seen["title_text"] = page.evaluate("document.getElementById('title').textContent")
        seen["document_title"] = page.evaluate("document.title")
        seen["x_pictures"] = page.evaluate("document.querySelectorAll('img[src=\"x\"]').length")
        seen["key_left_in_address"] = page.evaluate("location.search")

        # Play.
        seen["playing_before"] = api("/api/state")["playing"]
        page.evaluate("document.getElementById('play').click()")
        seen["playing_after"] = bool(until(lambda: api("/api/state")["playing"]))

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
        return seen
    finally:
        browser.close()


if __name__ == "__main__":
    print(json.dumps(main()))

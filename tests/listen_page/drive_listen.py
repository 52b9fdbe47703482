#!/usr/bin/env python3
"""Opens a station's listen link in headless Chromium and uses the web listen
page over the DevTools protocol as a listener without the program would:
Listen (the station's tone is measured from the page's own player), the age
check, a name, a message to everyone, a private one to the host and a
picture (PICTURE, a PNG file, which the page sends as a JPEG), and downloads
the file the station shares; then it waits
for the host's answer
and the host's question to go on the air, says yes (the browser's fake
microphone plays TONE_WAV), and waits until the host takes the voice back
and then removes it from the station, while a second page of the browser
listens on.
Screenshots of the page go into SHOTS. It prints one JSON object of what it
saw; what it is doing goes to stderr.

    drive_listen.py LISTEN_LINK PROFILE_FOLDER TONE_WAV PICTURE SHOTS_FOLDER
"""
import base64
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from devtools import Chromium, until  # noqa: E402

LINK, PROFILE, TONE, PICTURE, SHOTS = sys.argv[1:6]
DOWNLOADS = os.path.join(PROFILE, "..", "downloads")
WAIT = 180  # seconds for what the host does at its own program

# Errors of the page's scripts and refusals of its policy, kept from the start.
WATCH = """
window.__seen_errors = [];
window.addEventListener('error', (e) => window.__seen_errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.__seen_errors.push('rejected: ' + String(e.reason)));
document.addEventListener('securitypolicyviolation', (e) => window.__seen_errors.push('policy: ' + e.violatedDirective));
"""

# The page's player measured as an ear would: the peak of its spectrum.
MEASURE = """(async () => {
  const a = document.getElementById('audio');
  if (!a.srcObject) return false;
  const ctx = new AudioContext({sampleRate: 48000});
  await ctx.resume();
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 32768;
  analyser.smoothingTimeConstant = 0;
  ctx.createMediaStreamSource(a.srcObject).connect(analyser);
  window.__measure = () => {
    const spectrum = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(spectrum);
    let peak = 1;
    for (let i = 1; i < spectrum.length - 1; ++i) if (spectrum[i] > spectrum[peak]) peak = i;
    const x = spectrum[peak - 1], y = spectrum[peak], z = spectrum[peak + 1];
    const hz = (peak + 0.5 * (x - z) / (x - 2 * y + z)) * ctx.sampleRate / analyser.fftSize;
    const wave = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(wave);
    let sum = 0;
    for (const v of wave) sum += v * v;
    // The level in dB of the spectrum's bin nearest 1 kHz, and of 440 Hz.
    const db = (f) => spectrum[Math.round(f * analyser.fftSize / ctx.sampleRate)];
    return {hz, rms: Math.sqrt(sum / wave.length), db440: db(440), db1000: db(1000)};
  };
  return true;
})()"""


def say(text):
    print(time.strftime("%H:%M:%S"), text, file=sys.stderr, flush=True)


def main():
    seen = {}
    browser = Chromium("about:blank", PROFILE, os.path.join(PROFILE, "..", "chromium.log"),
                       ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                        "--use-file-for-fake-audio-capture=" + TONE, "--window-size=900,1300"])
    try:
        page = browser.page("about:blank")
        if not page:
            seen["error"] = "no page"
            return seen
        page.call("Page.enable")
        # Downloads are saved, as a browser the user set up saves them.
        os.makedirs(DOWNLOADS, exist_ok=True)
        whole = browser.browser()
        if whole:
            whole.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=os.path.abspath(DOWNLOADS))
        page.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
        page.call("Page.navigate", url=LINK)

        def js(expression):
            return page.evaluate(expression)

        def shown(element):
            return js(f"(() => {{ let e = document.getElementById('{element}'); if (!e) return false;"
                      " for (; e; e = e.parentElement) if (e.hidden) return false; return true; })()")

        def click(element):
            say("click " + element)
            js(f"document.getElementById('{element}').click()")

        def type_in(element, text):
            js(f"document.getElementById('{element}').focus()")
            page.call("Input.insertText", text=text)

        def enter():
            for kind in ("keyDown", "keyUp"):
                page.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter",
                          windowsVirtualKeyCode=13, nativeVirtualKeyCode=13)

        def texts():
            return js("Array.from(document.querySelectorAll('#messages .text, #messages .notice'))"
                      ".map((e) => e.textContent)") or []

        def shot(name):
            data = page.call("Page.captureScreenshot", format="png").get("result", {}).get("data")
            if data:
                with open(os.path.join(SHOTS, name), "wb") as f:
                    f.write(base64.b64decode(data))

        def status():
            return js("document.getElementById('status').textContent")

        def steady(times, on=None):
            """The reading of the median frequency of `times` looks 0.7 s
            apart: a look that took in a gap a busy machine left reads off."""
            readings = []
            for i in range(times):
                if i > 0:
                    time.sleep(0.7)
                readings.append((on or page).evaluate("window.__measure()"))
            readings.sort(key=lambda r: r["hz"])
            return readings[times // 2]

        # The page as it opens: the station found on the air.
        seen["opened"] = bool(until(lambda: status().startswith("On the air"), 30))
        seen["station"] = js("document.getElementById('station').textContent")
        shot("listen_page_opened.png")

        # Listen: the page tunes in and plays the station.
        click("listen")
        seen["listening"] = bool(until(lambda: status().startswith("Listening to"), 60))
        seen["status"] = status()
        say("status: " + str(seen["status"]))
        if not until(lambda: js(MEASURE), 20):
            seen["error"] = "no sound to measure"
            return seen
        time.sleep(1.5)
        seen["heard"] = steady(5)
        say("heard: " + json.dumps(seen["heard"]))

        # A second page of the same browser (at the same address) listens
        # too, in a tab behind the first.
        second = None
        if whole:
            whole.call("Target.createTarget", url=LINK + "#second", background=True)
            second = browser.page("#second")
        if not second:
            seen["error"] = "no second page"
            return seen
        second.call("Page.enable")
        until(lambda: second.evaluate("document.getElementById('status').textContent").startswith("On the air"), 30)
        # Heard only by its own analyser: what it plays would reach the
        # station's recording of its own output.
        second.evaluate("document.getElementById('audio').muted = true")
        second.evaluate("document.getElementById('listen').click()")
        seen["second_tuned_in"] = bool(until(
            lambda: second.evaluate("document.getElementById('status').textContent").startswith("Listening to"), 60))
        if not until(lambda: second.evaluate(MEASURE), 20):
            seen["error"] = "no sound on the second page"
            return seen
        say("second page listening")

        # The age check: a date of birth from the three drop-downs.
        seen["age_asked"] = bool(until(lambda: shown("age"), 20))
        shot("listen_page_age.png")
        for element, value in (("day", "1"), ("month", "1"), ("year", "1990")):
            js(f"(() => {{ const s = document.getElementById('{element}'); s.value = '{value}';"
               " s.dispatchEvent(new Event('change')); })()")
        click("agego")
        # The name, and into the chat.
        seen["name_asked"] = bool(until(lambda: shown("identity"), 20))
        # A bidirectional control in the name is dropped.
        type_in("nick", "Web \u202eAnn")
        js("document.querySelectorAll('#pictures button')[12].click()")
        shot("listen_page_name.png")
        click("enter")
        seen["can_write"] = bool(until(lambda: js("!document.getElementById('text').disabled") and shown("room"), 30))
        type_in("text", "hello from the web")
        enter()
        seen["own_message_back"] = bool(until(lambda: "hello from the web" in texts(), 30))
        seen["composer_emptied"] = js("document.getElementById('text').value") == ""
        seen["nick_kept"] = js("localStorage.getItem('ks-radio-nick')")
        # A message with an override: shown as an isolate of its own, the
        # override closed inside it.
        type_in("text", "\u202eeulb si yks eht")
        enter()
        isolated = ("(() => { for (const e of document.querySelectorAll('#messages .text'))"
                    " if (e.textContent.includes('eulb si')) return {text: e.textContent, dir: e.getAttribute('dir')};"
                    " return null; })()")
        seen["isolated"] = until(lambda: js(isolated), 30)
        shot("listen_page_isolated.png")

        # A private message to the host, from the people list.
        js("Array.from(document.querySelectorAll('#tabs button')).find((b) => b.textContent.startsWith('People')).click()")
        seen["write_privately"] = bool(until(lambda: js("""(() => {
            for (const row of document.querySelectorAll('#people .item'))
              if (row.querySelector('.name').textContent === 'Night Owl') {
                const b = row.querySelector('button');
                if (b && !b.disabled) { b.click(); return true; }
              }
            return false; })()"""), 30))
        seen["private_shown"] = bool(until(lambda: shown("privatebar"), 10))
        seen["private_placeholder"] = js("document.getElementById('text').placeholder")
        seen["keys_shown"] = bool(until(lambda: js("document.querySelectorAll('#keys code').length") == 3, 10))
        type_in("text", "a secret for the host")
        enter()
        seen["private_kept"] = bool(until(lambda: "a secret for the host" in texts(), 10))
        shot("listen_page_private.png")
        js("Array.from(document.querySelectorAll('#tabs button')).find((b) => b.textContent === 'Everyone').click()")

        # A picture for everyone, chosen in the file field.
        document = page.call("DOM.getDocument")["result"]["root"]["nodeId"]
        field = page.call("DOM.querySelector", nodeId=document, selector="#picture")["result"]["nodeId"]
        page.call("DOM.setFileInputFiles", files=[PICTURE], nodeId=field)
        seen["picture_shown"] = bool(until(lambda: js("document.querySelectorAll('#messages img.picture').length") == 1, 30))

        # What the station shares: one file downloaded, and what arrived.
        js("Array.from(document.querySelectorAll('#tabs button')).find((b) => b.textContent.startsWith('Shares')).click()")
        seen["shares"] = js("Array.from(document.querySelectorAll('#shares .item .name')).map((e) => e.textContent)")
        js("document.querySelector('#shares .item button').click()")
        saved = os.path.join(DOWNLOADS, "Friday mix.txt")

        def downloaded():
            if not os.path.exists(saved):
                return None
            with open(saved, "rb") as f:
                data = f.read()
            return {"length": len(data), "ks": data.count(b"k")} if len(data) == 30000 else None
        seen["downloaded"] = until(downloaded, 60)
        seen["save_again"] = js("(() => { const a = document.querySelector('#shares .item a');"
                                " return a ? a.getAttribute('download') : null; })()")
        js("Array.from(document.querySelectorAll('#tabs button')).find((b) => b.textContent === 'Everyone').click()")
        seen["download_noted"] = "Downloaded Friday mix.txt." in texts()

        # The host's answer.
        say("waiting for the host's message")
        seen["host_message"] = bool(until(lambda: "welcome to the web" in texts(), WAIT))
        seen["host_name_shown"] = js("""(() => {
            for (const e of document.querySelectorAll('#messages .entry'))
              if (e.textContent.includes('welcome to the web')) return e.querySelector('.who').firstChild.textContent;
            return null; })()""")
        shot("listen_page_chat.png")

        # The host's question: yes, the microphone goes on the air.
        say("waiting for the host's question")
        seen["asked_on_air"] = bool(until(lambda: shown("airyes"), WAIT))
        seen["asked_text"] = js("document.getElementById('airtext').textContent")
        shot("listen_page_asked.png")
        click("airyes")
        seen["on_air"] = bool(until(lambda: shown("airleave"), 30))
        seen["on_air_text"] = js("document.getElementById('airtext').textContent")
        shot("listen_page_on_air.png")
        # On the air the page hears the station's mix without its own voice.
        time.sleep(3)
        seen["heard_on_air"] = steady(3)
        say("heard on the air: " + json.dumps(seen["heard_on_air"]))

        # Until the host takes the voice back.
        say("on the air; waiting for the host to take the voice back")
        seen["taken_back"] = bool(until(lambda: not shown("air") and
                                        any(t.startswith("The host took your voice back") for t in texts()), WAIT))
        seen["still_listening"] = status().startswith("Listening to")
        shot("listen_page_taken_back.png")

        # Removed from the station: the page says so and stops; the second
        # page, at the same address, hears on.
        say("waiting for the host to remove the page")
        seen["removed"] = bool(until(lambda: not status().startswith("Listening to"), WAIT))
        seen["removed_status"] = status()
        seen["removed_note"] = js("document.getElementById('chatoff').textContent")
        shot("listen_page_removed.png")
        time.sleep(2)
        seen["second_listening"] = second.evaluate(
            "document.getElementById('status').textContent").startswith("Listening to")
        seen["second_heard"] = steady(5, second)
        say("removed; the second page: " + json.dumps(seen["second_heard"]))
        seen["messages"] = texts()
        seen["errors"] = js("window.__seen_errors")
        return seen
    finally:
        browser.close()


if __name__ == "__main__":
    print(json.dumps(main()))

#!/usr/bin/python3
"""The web page in a real browser: headless Chromium, driven through its
DevTools protocol, against the program itself (eyeshare --headless) among
emulated cameras.

Usage: browser_test.py BIN_DIR SCENARIO   (the build's bin folder)
  page          one tab of two cameras: previews, controls both ways, save,
                a camera plugged in, the snapshot
  three-tabs    three tabs of a two-camera page (six previews)
  six-cameras   one tab of six cameras (six previews)
  refusals      a save and a recall the settings file refuses, shown as refused;
                page loads coming and going leave the program's descriptors
                as they were
  live          one tab of two cameras shown live over WebRTC: each view at its
                camera's rate with capture times, the still pictures stopped;
                with an RTSP client and a second tab, still one encoding a
                camera and no frame lost; the program restarted, the views
                come back by themselves
  faults        the rate line follows the camera (41 fps, a stall, back); a
                slider let go follows a change from OSC made while it was
                held; an unplugged camera says so on its view with its
                controls disabled and comes back by itself; legible on a
                phone, every text at WCAG AA contrast
  failures      changes that do not reach the camera: the program stopped
                (no answer), the page's session forgotten (refused, once
                the user cancels the browser's own log-in dialog), the
                program gone
Exits 0 when every check holds, 77 when Chromium is not installed (skipped),
1 with the failed check otherwise.
"""
import base64
import json
import os
import subprocess
import sys
import urllib.parse
import urllib.request

from webpage import (Browser, Program, brightness_write, chromium_missing, input_of, preview_moves, set_slider,
                     snapshot_answer, wait_for)


def cards(tab):
    return tab.evaluate("document.querySelectorAll('.card').length")


def status(tab):
    return tab.evaluate("document.getElementById('status').textContent")


def page(program, browser):
    tab = browser.tab(program.url)
    wait_for(lambda: cards(tab) == 2, 30, "two cards")
    for camera in (1, 2):
        preview_moves(tab, camera)

    # The page's input reaches camera 2's sensor (the emulator's second camera).
    brightness = input_of("Brightness Cam 2")
    assert tab.evaluate(brightness + ".max") == "255"
    set_slider(tab, "Brightness Cam 2", 77)
    wait_for(lambda: program.sensor.seen(brightness_write(1, 77)), 10, "brightness 77 on camera 2's sensor")
    assert brightness_write(0, 77) not in open(program.log_path).read(), "camera 1 was changed too"

    # A value sent over OSC shows on the open page.
    subprocess.run(["oscsend", "127.0.0.1", str(program.osc), "/2/contrast", "i", "91"], check=True, timeout=10)
    wait_for(lambda: tab.evaluate(input_of("Contrast Cam 2") + ".value") == "91", 10, "OSC's contrast on the page")
    # Every control of the panel is there, with the panel's names.
    for label in ("Draw Cam 2", "Auto gain Cam 2", "Auto Balance Cam 2", "Flip Horizontal Cam 2",
                  "Flip Vert Cam 2", "Gain Cam 2", "Hue Cam 1"):
        assert tab.evaluate("!!" + input_of(label)), label + " is missing"

    # Save writes settings.xml with the page's value.
    tab.evaluate("document.getElementById('save').click()")
    wait_for(lambda: "<Brightness_Cam_2>77</Brightness_Cam_2>" in open(program.settings).read(), 10,
             "the saved settings")

    # The Record button starts a take of every camera, shows its time and
    # size while it runs, and stops it.
    tab.evaluate("document.getElementById('record').click()")
    wait_for(lambda: tab.evaluate("document.getElementById('take').textContent").startswith("recording "), 20,
             "the take's time and size beside the button")
    assert tab.evaluate("document.getElementById('record').textContent") == "Stop recording"
    tab.evaluate("document.getElementById('record').click()")
    wait_for(lambda: tab.evaluate("document.getElementById('take').textContent") == "", 20, "the take to end")
    takes = os.path.join(program.data, "takes")
    folders = os.listdir(takes) if os.path.isdir(takes) else []
    assert len(folders) == 1 and os.path.exists(os.path.join(takes, folders[0], "camera2.mkv")), folders

    # A camera plugged in while the page is open gets its card, and its preview shows.
    program.emulator("plug 3")
    wait_for(lambda: cards(tab) == 3, 30, "a third card")
    preview_moves(tab, 3, 30)
    assert tab.evaluate("!!" + input_of("Brightness Cam 3")), "Brightness Cam 3 is missing"

    kind = snapshot_answer(tab, 2)
    assert kind == "200 image/png", kind


def many_previews(program, browser, cameras, tabs):
    """`tabs` tabs of a page of `cameras` cameras: every preview shows
    pictures, and with all of them open a slider reaches its camera's sensor,
    Save and Recall are done and a snapshot is answered, from every tab."""
    opened = []
    for _ in range(tabs):
        opened.append(browser.tab(program.url))
        wait_for(lambda: cards(opened[-1]) == cameras, 30, "%d cards" % cameras)
    for tab in opened:
        for camera in range(1, cameras + 1):
            preview_moves(tab, camera)
    for i, tab in enumerate(opened):
        camera = cameras - i % cameras
        value = 60 + i
        program.sensor.skip_to_end()
        set_slider(tab, "Brightness Cam %d" % camera, value)
        wait_for(lambda: program.sensor.seen(brightness_write(camera - 1, value)), 10,
                 "brightness %d on camera %d's sensor from tab %d of %d" % (value, camera, i + 1, tabs))
        tab.evaluate("document.getElementById('save').click()")
        wait_for(lambda: "<Brightness_Cam_%d>%d</Brightness_Cam_%d>" % (camera, value, camera) in
                 open(program.settings).read(), 10, "Save from tab %d" % (i + 1))
        wait_for(lambda: status(tab) == "Saved", 10, "'Saved' on tab %d" % (i + 1))
        tab.evaluate("document.getElementById('recall').click()")
        wait_for(lambda: status(tab) == "Recalled", 10, "'Recalled' on tab %d" % (i + 1))
        kind = snapshot_answer(tab, camera)
        assert kind == "200 image/png", "tab %d's snapshot: %s" % (i + 1, kind)
    # And the previews still move, in every tab.
    for tab in opened:
        for camera in range(1, cameras + 1):
            preview_moves(tab, camera)


# Each card's live view: whether it plays, and frames presented with and
# without a capture time so far.
VIEWS = ("typeof cards === 'undefined' ? '[]' : "
         "JSON.stringify([...cards.values()].map(e => [e.view.playing, e.view.frames, e.view.withCaptureTime]))")


def views(tab):
    return json.loads(tab.evaluate(VIEWS))


# Each live view's frames decoded so far (WebRTC's own count): what reached
# the page. Headless Chromium presents only some of them (it draws at its own
# pace), so the rate is judged on these.
DECODED = """(async () => { const out = [];
  for (const e of cards.values()) {
    let n = 0;
    if (e.view.peer) (await e.view.peer.getStats()).forEach(s => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') n = s.framesDecoded; });
    out.push(n);
  }
  return JSON.stringify(out); })()"""


def decoded(tab):
    return json.loads(tab.evaluate(DECODED))


def views_play(tab, cameras, seconds=30):
    wait_for(lambda: len(views(tab)) == cameras and all(v[0] for v in views(tab)), seconds,
             "%d live views playing" % cameras)


def camera_state(program):
    return json.load(urllib.request.urlopen(program.url + "api/cameras", timeout=10))["cameras"]


def live(program, browser):
    tab = browser.tab(program.url)
    views_play(tab, 2)
    # The still pictures stop for cameras shown live.
    wait_for(lambda: tab.evaluate("socketNow && socketNow.watching") == "[]", 10, "the still pictures to stop")
    # The browser has the capture times once a few sender reports and a
    # round trip are in (a couple of seconds).
    wait_for(lambda: all(v[2] > 0 for v in views(tab)), 15, "frames with a capture time")
    # Every frame the camera makes reaches the page (bar a few), and nearly
    # every frame presented has its capture time.
    window = 4
    before, first, state = views(tab), decoded(tab), camera_state(program)
    tab.evaluate("new Promise(r => setTimeout(r, %d))" % (window * 1000))
    after, last = views(tab), decoded(tab)
    for camera, (was, now, start, end, cam) in enumerate(zip(before, after, first, last, state), 1):
        presented, timed = now[1] - was[1], now[2] - was[2]
        assert cam["measuredRate"] > 0, "camera %d does not stream: %r" % (camera, cam)
        assert end - start >= 0.9 * cam["measuredRate"] * window, \
            "camera %d: %d frames decoded in %d s at %d fps" % (camera, end - start, window, cam["measuredRate"])
        assert presented > 0 and timed >= 0.9 * presented, \
            "camera %d: %d of %d frames with a capture time" % (camera, timed, presented)
    assert "ms from capture to screen" in tab.evaluate("cards.get(1).viewLine.textContent")
    assert tab.evaluate("document.getElementById('skew').textContent").startswith("Skew between cameras: ")

    # An RTSP client and a second tab beside the views: still one encoding a
    # camera, and no frame lost.
    reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rtsp", "rtsp_reader.py")
    out = os.path.join(program.folder, "rtsp.frames")
    second = browser.tab(program.url)
    views_play(second, 2)
    subprocess.run(["/usr/bin/python3", reader, "rtsp://127.0.0.1:%d/camera1" % program.rtsp_port, "60", out],
                   check=True, timeout=60)
    said = program.output()
    for camera in (1, 2):
        started = said.count("Camera %d: H.264 encoding started" % camera)
        assert started == 1, "camera %d's H.264 encoding started %d times" % (camera, started)
        assert "Camera %d: H.264 encoding ended" % camera not in said, "camera %d's encoding ended" % camera
    assert all(cam["lostFrames"] == 0 for cam in camera_state(program)), camera_state(program)

    # The program restarts: the page says at once that it is gone, then its
    # views come back by themselves, without a reload.
    tab.evaluate("window.notReloaded = true")
    ended = program.stop()
    assert not ended, ended
    wait_for(lambda: status(tab).startswith("eyeshare cannot be reached"), 5, "the page to say eyeshare is gone")
    again = Program(program.bin_dir, 2, port=program.port)
    try:
        views_play(tab, 2)
        assert tab.evaluate("window.notReloaded === true"), "the page was reloaded"
        wait_for(lambda: status(tab) == "", 10, "the page to stop saying eyeshare is gone")
    finally:
        said = again.stop()
        again.clean()
    assert not said, said


def card_line(tab, camera):
    return tab.evaluate("cards.get(%d) ? cards.get(%d).line.textContent : ''" % (camera, camera))


# Every element's own text whose contrast with what is behind it is below
# WCAG AA's 4.5:1, as "TEXT: RATIO"; what is behind is the first ancestor
# with a background colour.
LOW_CONTRAST = """(() => {
  const rgb = (c) => c.match(/[\\d.]+/g).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const behind = (e) => { for (; e; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor);
    if (c.length < 4 || c[3] > 0) return c.slice(0, 3); } return [255, 255, 255]; };
  const low = [];
  for (const e of document.querySelectorAll('body *')) {
    const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
    if (!own || !e.getClientRects().length || e.closest('button, input, [hidden]')) continue;
    const a = lum(rgb(getComputedStyle(e).color)), b = lum(behind(e));
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < 4.5) low.push(e.textContent.trim().slice(0, 30) + ': ' + ratio.toFixed(2));
  }
  return JSON.stringify(low); })()"""


def faults(program, browser):
    tab = browser.tab(program.url)
    wait_for(lambda: cards(tab) == 2, 30, "two cards")
    # The rate line follows camera 1 (the emulator's camera 0).
    for fault, shown in (("pace:41", "measured 41 fps"), ("pace:0", "stalled"), ("none", "measured 60 fps")):
        program.emulator("fault %s@0" % fault)
        wait_for(lambda: shown in card_line(tab, 1), 15,
                 "'%s' on camera 1's line after the fault %s (it says %r)" % (shown, fault, card_line(tab, 1)))

    # A slider held while OSC changes the camera shows OSC's value once let go.
    slider = input_of("Brightness Cam 1")
    tab.evaluate("%s.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}))" % slider)
    set_slider(tab, "Brightness Cam 1", 30)
    wait_for(lambda: program.sensor.seen(brightness_write(0, 30)), 10, "brightness 30 on camera 1's sensor")
    subprocess.run(["oscsend", "127.0.0.1", str(program.osc), "/1/brightness", "i", "99"], check=True, timeout=10)
    wait_for(lambda: program.sensor.seen(brightness_write(0, 99)), 10, "OSC's brightness 99 on camera 1's sensor")
    assert slider_shows(tab, "Brightness Cam 1", 30), "the held slider moved"
    tab.evaluate("%s.dispatchEvent(new PointerEvent('pointerup', {bubbles: true}))" % slider)
    wait_for(lambda: slider_shows(tab, "Brightness Cam 1", 99), 5, "the slider let go to show OSC's 99")

    # Unplugged: the view says so, the controls wait; back by itself.
    state = "cards.get(1).state"
    program.emulator("unplug 0")
    wait_for(lambda: tab.evaluate("!%s.hidden && %s.textContent" % (state, state)), 15, "camera 1's view to say why")
    said = tab.evaluate(state + ".textContent")
    assert "unplugged" in said.lower(), "camera 1's view says %r" % said
    assert tab.evaluate(slider + ".disabled"), "camera 1's controls stay enabled"
    assert not tab.evaluate(input_of("Brightness Cam 2") + ".disabled"), "camera 2's controls were disabled"
    program.emulator("replug 0")
    wait_for(lambda: tab.evaluate("%s.hidden && !%s.disabled" % (state, slider)), 30, "camera 1 back on the page")
    preview_moves(tab, 1, seconds=40)

    # On a phone: nothing wider than its screen, and every text legible.
    tab.call("Emulation.setDeviceMetricsOverride", width=360, height=740, deviceScaleFactor=2, mobile=True)
    wait_for(lambda: tab.evaluate("document.documentElement.scrollWidth") <= 360, 10,
             "the page to fit a 360-pixel screen (it is %s wide)" % tab.evaluate("document.documentElement.scrollWidth"))
    low = json.loads(tab.evaluate(LOW_CONTRAST))
    assert not low, "text below WCAG AA contrast: %s" % low


def slider_shows(tab, label, value):
    return tab.evaluate(input_of(label) + ".value") == str(value)


USER, PASSWORD = "alice", "s3cret"


def log_in(tab):
    """Logs in with the page's form."""
    wait_for(lambda: tab.evaluate("!!document.querySelector('form[action=\"/login\"]')"), 30, "the log-in form")
    tab.evaluate("(() => { const f = document.querySelector('form'); f.user.value = %s; f.password.value = %s;"
                 " f.submit(); })()" % (json.dumps(USER), json.dumps(PASSWORD)))


def camera_brightness(program):
    """Camera 1's brightness as the program has it (asked with HTTP Basic)."""
    request = urllib.request.Request(program.url + "api/cameras")
    request.add_header("Authorization", "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode())
    return json.load(urllib.request.urlopen(request, timeout=10))["cameras"][0]["controls"]["brightness"]


def failures(program, browser):
    """A change that does not reach the camera is said on the status line,
    and its slider goes back to the camera's value."""
    tab = browser.tab(program.url)
    log_in(tab)
    wait_for(lambda: cards(tab) == 2, 30, "two cards")
    wait_for(lambda: slider_shows(tab, "Brightness Cam 1", 20), 10, "the camera's brightness on the page")

    # The program stopped: the change is never answered.
    program.pause()
    try:
        set_slider(tab, "Brightness Cam 1", 50)
        wait_for(lambda: "did not answer" in status(tab), 15, "the page to say the change was not answered")
        assert "Brightness Cam 1" in status(tab), status(tab)
        assert slider_shows(tab, "Brightness Cam 1", 20), "the slider stays moved after a change with no answer"
    finally:
        program.resume()
    wait_for(lambda: tab.evaluate("document.body.dataset.live") == "1", 10, "the page live again")

    # The page's session forgotten (256 sessions are kept, the oldest goes
    # first): the change is refused. The browser asks for credentials first
    # (the answer offers HTTP Basic), and the user cancels its dialog.
    tab.cancel_logins("*/api/cameras/*/controls")
    form = urllib.parse.urlencode({"user": USER, "password": PASSWORD}).encode()
    for _ in range(256):
        urllib.request.urlopen(urllib.request.Request(program.url + "login", data=form), timeout=10).read()
    set_slider(tab, "Brightness Cam 1", 70)
    wait_for(lambda: "log in first" in status(tab), 10, "the page to say the change was refused")
    assert "Brightness Cam 1" in status(tab), status(tab)
    # Back to the camera's value (the change made while the program was
    # stopped may have been done since).
    assert camera_brightness(program) != 70, "the refused change was made"
    wait_for(lambda: slider_shows(tab, "Brightness Cam 1", camera_brightness(program)), 10,
             "the slider back at the camera's value after a refusal")

    # The program gone: the change is refused at once.
    gain = tab.evaluate(input_of("Auto gain Cam 2") + ".checked")
    ended = program.stop()
    assert not ended, ended
    wait_for(lambda: tab.evaluate("document.body.dataset.live") == "", 10, "the page to see the program gone")
    set_slider(tab, "Brightness Cam 1", 90)
    wait_for(lambda: "cannot be reached" in status(tab) and "Brightness Cam 1" in status(tab), 10,
             "the page to say the change did not reach eyeshare")
    assert not slider_shows(tab, "Brightness Cam 1", 90), "the slider stays moved after a refused change"
    tab.evaluate(input_of("Auto gain Cam 2") + ".click()")
    wait_for(lambda: "Auto gain Cam 2" in status(tab), 10, "the page to say the switch did not reach eyeshare")
    assert tab.evaluate(input_of("Auto gain Cam 2") + ".checked") == gain, "the switch stays flipped"


# Enough page loads to show a leak of one descriptor in two of them.
PAGE_LOADS = 30


def refusals(program, browser):
    tab = browser.tab(program.url)
    wait_for(lambda: cards(tab) == 2, 30, "two cards")

    # A save the settings file refuses (it is not well-formed) shows as
    # refused, with the reason, and so does a recall that cannot read it.
    good = open(program.settings).read()
    with open(program.settings, "a") as f:
        f.write("<broken\n")
    for button, said in (("save", "not saved: "), ("recall", "not recalled: ")):
        tab.evaluate("document.getElementById('status').textContent = ''")
        tab.evaluate("document.getElementById('%s').click()" % button)
        shown = wait_for(lambda: status(tab), 10, "what the page says of the " + button)
        assert said in shown and "settings.xml" in shown, "after %s the page says %r" % (button, shown)
    assert open(program.settings).read() == good + "<broken\n", "the refused save changed the file"
    with open(program.settings, "w") as f:
        f.write(good)

    # Page loads coming and going leave the program's descriptors as they
    # were (each page holds its WebSocket while open).
    descriptors = lambda: len(os.listdir("/proc/%d/fd" % program.pid))
    loaded = "!!document.body && document.body.dataset.live === '1' && document.querySelectorAll('.card').length === 2"
    browser.load_in_new_context(program.url, loaded)
    before = descriptors()
    for load in range(PAGE_LOADS):
        tab.evaluate("window.loaded = %d" % load)
        tab.call("Page.reload")
        wait_for(lambda: tab.evaluate("window.loaded === undefined && " + loaded), 30, "the page again")
        browser.load_in_new_context(program.url, loaded)
    wait_for(lambda: descriptors() <= before + 2, 20,
             "the descriptors to come back: %d before %d page loads, %d after" % (before, 2 * PAGE_LOADS, descriptors()))


SCENARIOS = {  # cameras, whether the page asks for credentials, the checks
    "page": (2, False, page),
    "three-tabs": (2, False, lambda program, browser: many_previews(program, browser, 2, 3)),
    "six-cameras": (6, False, lambda program, browser: many_previews(program, browser, 6, 1)),
    "refusals": (2, False, refusals),
    "failures": (2, True, failures),
    "live": (2, False, live),
    "faults": (2, False, faults),
}


NEEDS_RTSP = {"live"}  # scenarios that read a camera over RTSP too


def main():
    bin_dir, scenario = os.path.abspath(sys.argv[1]), sys.argv[2]
    missing = chromium_missing()
    if missing:
        print("browser_test: %s; skipped" % missing)
        return 77
    cameras, credentials, run = SCENARIOS[scenario]
    program = Program(bin_dir, cameras, credentials=(USER, PASSWORD) if credentials else None,
                      rtsp=scenario in NEEDS_RTSP)
    browser = None
    try:
        browser = Browser(program.folder)
        run(program, browser)
        print("browser_test %s: every check held" % scenario)
        return 0
    except AssertionError as problem:
        print("browser_test %s: %s" % (scenario, problem))
        print(program.output()[-3000:])
        return 1
    finally:
        if browser:
            browser.close()
        ended = program.stop()
        program.clean()
        if ended:
            print("browser_test %s: %s" % (scenario, ended))
            return 1


if __name__ == "__main__":
    sys.exit(main())

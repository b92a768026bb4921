#!/usr/bin/python3
"""The web page in a real browser: headless Chromium, driven through its
DevTools protocol, against the program itself (eyeshare --headless) among two
emulated cameras.

Usage: browser_test.py BIN_DIR   (the build's bin folder)
Exits 0 when every check holds, 77 when Chromium is not installed (skipped),
1 with the failed check otherwise.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

try:
    import websocket
except ImportError:
    websocket = None


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Browser:
    """One page of a headless Chromium, through DevTools."""

    def __init__(self, folder):
        self.profile = os.path.join(folder, "chromium-profile")
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + self.profile,
             "--remote-debugging-port=0", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 30, "Chromium's DevTools")
        port = open(port_file).read().split()[0]

        def page():
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port))
            return [t for t in targets if t.get("type") == "page"]
        self.socket = websocket.create_connection(wait_for(page, 15, "a page")[0]["webSocketDebuggerUrl"], timeout=30)
        # The browser itself: browser contexts (each a profile of its own,
        # with its own connections) are made and ended there.
        version = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/version" % port))
        self.browser_socket = websocket.create_connection(version["webSocketDebuggerUrl"], timeout=30)
        self.calls = 0

    def call(self, method, socket=None, session=None, **params):
        socket = socket or self.socket
        self.calls += 1
        message = {"id": self.calls, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        socket.send(json.dumps(message))
        while True:
            answer = json.loads(socket.recv())
            if answer.get("id") == self.calls:
                return answer.get("result", {})

    def load_in_new_context(self, url, loaded):
        """Opens url in a new browser context, waits until `loaded` holds
        there, then closes the page and ends the context (and so its pool of
        connections)."""
        context = self.call("Target.createBrowserContext", socket=self.browser_socket)["browserContextId"]
        target = self.call("Target.createTarget", socket=self.browser_socket, url=url,
                           browserContextId=context)["targetId"]
        session = self.call("Target.attachToTarget", socket=self.browser_socket, targetId=target,
                            flatten=True)["sessionId"]
        wait_for(lambda: self.evaluate(loaded, socket=self.browser_socket, session=session), 30, "the page in a new context")
        self.call("Target.closeTarget", socket=self.browser_socket, targetId=target)
        self.call("Target.disposeBrowserContext", socket=self.browser_socket, browserContextId=context)

    def evaluate(self, expression, socket=None, session=None):
        result = self.call("Runtime.evaluate", socket=socket, session=session, expression=expression,
                           awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError("the page failed: " + json.dumps(result["exceptionDetails"])[:1000])
        return result.get("result", {}).get("value")

    def close(self):
        self.socket.close()
        self.browser_socket.close()
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# A hash of what an <img> shows now, and how many different colours it has.
LOOK = """(() => {
  const img = [...document.querySelectorAll('img')].find(i => i.alt === NAME && i.getAttribute('aria-label') === NAME);
  if (!img || !img.naturalWidth) return null;
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let h = 0; const colours = new Set();
  for (let i = 0; i < d.length; i += 4) { h = (h * 31 + d[i] + d[i+1] * 7 + d[i+2] * 13) >>> 0; colours.add(d[i] >> 4 << 8 | d[i+1] >> 4 << 4 | d[i+2] >> 4); }
  return [h, colours.size, c.width];
})()"""


# Enough page loads to show a leak of one descriptor in two of them.
PAGE_LOADS = 30


def program_pid(parent):
    """The eyeshare process the emulator started (a child, or further down)."""
    def children(pid):
        try:
            return [int(c) for c in open("/proc/%d/task/%d/children" % (pid, pid)).read().split()]
        except OSError:
            return []
    todo = [parent]
    while todo:
        pid = todo.pop()
        try:
            if open("/proc/%d/comm" % pid).read().strip() == "eyeshare":
                return pid
        except OSError:
            pass
        todo += children(pid)
    raise AssertionError("no eyeshare process under %d" % parent)


def input_of(label):
    return "[...document.querySelectorAll('input')].find(i => i.getAttribute('aria-label') === %s)" % json.dumps(label)


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    if shutil.which("chromium") is None or websocket is None:
        print("browser_test: chromium or python3-websocket is not installed; skipped")
        return 77
    folder = tempfile.mkdtemp(prefix="eyeshare-web-")
    data = os.path.join(folder, "data")
    os.makedirs(data)
    http, osc = free_port(), free_port(socket.SOCK_DGRAM)
    with open(os.path.join(data, "settings.xml"), "w") as f:
        f.write("<CAMWIDTH>320</CAMWIDTH>\n<CAMHEIGHT>240</CAMHEIGHT>\n<RECIEVEPORT>%d</RECIEVEPORT>\n"
                "<SENDPORT>0</SENDPORT>\n<HTTP>127.0.0.1:%d</HTTP>\n" % (osc, http))
    log = os.path.join(folder, "cams.log")
    control = os.path.join(folder, "cams.ctl")
    out = open(os.path.join(folder, "eyeshare.log"), "w")
    program = subprocess.Popen([os.path.join(bin_dir, "pseye-emulator"), "--cameras", "2", "--ports", "1,2",
                                "--control", control, "--log", log, "--",
                                os.path.join(bin_dir, "eyeshare"), "--headless", "--data", data],
                               stdout=out, stderr=subprocess.STDOUT)
    browser = None
    url = "http://127.0.0.1:%d/" % http
    try:
        wait_for(lambda: "web page at " + url in open(out.name).read(), 30, "the start-up line with the page's address")
        browser = Browser(folder)
        browser.call("Page.navigate", url=url)
        wait_for(lambda: browser.evaluate("document.querySelectorAll('.card').length") == 2, 30, "two cards")

        # Both previews show the pattern, and it moves.
        for name in ("Camera 1 Output", "Camera 2 Output"):
            look = LOOK.replace("NAME", json.dumps(name))
            first = wait_for(lambda: browser.evaluate(look), 20, name + "'s preview")
            assert first[1] > 8, "%s shows %d colours: no test pattern" % (name, first[1])
            assert first[2] <= 640, "%s's preview is %d wide" % (name, first[2])
            wait_for(lambda: browser.evaluate(look)[0] != first[0], 10, name + "'s preview to change")

        # The page's input reaches camera 2's sensor (the emulator's second camera).
        brightness = input_of("Brightness Cam 2")
        assert browser.evaluate(brightness + ".max") == "255"
        browser.evaluate("(() => { const i = %s; i.value = 77; i.dispatchEvent(new Event('input')); })()" % brightness)
        wait_for(lambda: "cam1 sccb write 9b 4d" in open(log).read(), 10, "brightness 77 on camera 2's sensor")
        assert "cam0 sccb write 9b 4d" not in open(log).read(), "camera 1 was changed too"

        # A value sent over OSC shows on the open page.
        subprocess.run(["oscsend", "127.0.0.1", str(osc), "/2/contrast", "i", "91"], check=True, timeout=10)
        wait_for(lambda: browser.evaluate(input_of("Contrast Cam 2") + ".value") == "91", 10, "OSC's contrast on the page")
        # Every control of the panel is there, with the panel's names.
        for label in ("Draw Cam 2", "Auto gain Cam 2", "Auto Balance Cam 2", "Flip Horizontal Cam 2",
                      "Flip Vert Cam 2", "Gain Cam 2", "Hue Cam 1"):
            assert browser.evaluate("!!" + input_of(label)), label + " is missing"

        # Save writes settings.xml with the page's value.
        browser.evaluate("document.getElementById('save').click()")
        settings = os.path.join(data, "settings.xml")
        wait_for(lambda: "<Brightness_Cam_2>77</Brightness_Cam_2>" in open(settings).read(), 10, "the saved settings")

        # A camera plugged in while the page is open gets its card, and its preview shows.
        wait_for(lambda: os.path.exists(control), 10, "the emulator's control FIFO")
        fifo = os.open(control, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fifo, b"plug 3\n")
        os.close(fifo)
        wait_for(lambda: browser.evaluate("document.querySelectorAll('.card').length") == 3, 30, "a third card")
        look = LOOK.replace("NAME", json.dumps("Camera 3 Output"))
        arrived = wait_for(lambda: browser.evaluate(look), 30, "Camera 3 Output's preview")
        assert arrived[1] > 8, "Camera 3 Output shows %d colours: no test pattern" % arrived[1]
        assert browser.evaluate("!!" + input_of("Brightness Cam 3")), "Brightness Cam 3 is missing"

        # The snapshot link gives a PNG.
        kind = browser.evaluate("fetch(document.querySelector('a[href$=\"2/snapshot.png\"]').href)"
                                ".then(r => r.status + ' ' + r.headers.get('content-type'))")
        assert kind == "200 image/png", kind

        # A save the settings file refuses (it is not well-formed) shows as
        # refused, with the reason, and so does a recall that cannot read it.
        good = open(settings).read()
        with open(settings, "a") as f:
            f.write("<broken\n")
        for button, said in (("save", "not saved: "), ("recall", "not recalled: ")):
            browser.evaluate("document.getElementById('status').textContent = ''")
            browser.evaluate("document.getElementById('%s').click()" % button)
            shown = wait_for(lambda: browser.evaluate("document.getElementById('status').textContent"), 10,
                             "what the page says of the " + button)
            assert shown.startswith(said) and "settings.xml" in shown, "after %s the page says %r" % (button, shown)
        assert open(settings).read() == good + "<broken\n", "the refused save changed the file"
        with open(settings, "w") as f:
            f.write(good)

        # Page loads coming and going leave the program's descriptors as they
        # were (each page holds its WebSocket and previews while open).
        pid = program_pid(program.pid)
        descriptors = lambda: len(os.listdir("/proc/%d/fd" % pid))
        loaded = "!!document.body && document.body.dataset.live === '1' && document.querySelectorAll('.card').length === 3"
        browser.load_in_new_context(url, loaded)
        before = descriptors()
        for load in range(PAGE_LOADS):
            browser.evaluate("window.loaded = %d" % load)
            browser.call("Page.reload")
            wait_for(lambda: browser.evaluate("window.loaded === undefined && " + loaded), 30, "the page again")
            browser.load_in_new_context(url, loaded)
        wait_for(lambda: descriptors() <= before + 2, 20,
                 "the descriptors to come back: %d before %d page loads, %d after" % (before, 2 * PAGE_LOADS, descriptors()))
        print("browser_test: every check held")
        return 0
    except AssertionError as problem:
        print("browser_test: " + str(problem))
        print(open(out.name).read()[-3000:])
        return 1
    finally:
        if browser:
            browser.close()
        program.terminate()
        try:
            program.wait(20)
        except subprocess.TimeoutExpired:
            program.kill()
            print("browser_test: the program did not stop within 20 seconds")
            return 1
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

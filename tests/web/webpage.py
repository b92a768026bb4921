"""What the web page's tests and benchmarks share: the program (eyeshare
--headless) among emulated cameras with its page on a free loopback port,
headless Chromium with any number of tabs driven through its DevTools
protocol, and the emulator's log of sensor writes.

Standard library and python3-websocket only."""
import json
import os
import shutil
import signal
import socket
import subprocess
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
    """condition's first true value, asked every 50 ms; AssertionError after
    `seconds` (a guard against a hang, with room for a loaded machine)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def chromium_missing():
    """Why the browser tests cannot run here, or None."""
    if shutil.which("chromium") is None or websocket is None:
        return "chromium or python3-websocket is not installed"
    return None


class SensorLog:
    """The emulator's log (--log), read on from where the last look ended."""

    def __init__(self, path):
        self.path, self.offset, self.tail = path, 0, ""

    def skip_to_end(self):
        self.offset, self.tail = os.path.getsize(self.path), ""

    def seen(self, line):
        """True once `line` was logged after the last skip_to_end."""
        with open(self.path) as f:
            f.seek(self.offset)
            new = f.read()
            self.offset = f.tell()
        text = self.tail + new
        if line in text:
            return True
        self.tail = text[-len(line):]
        return False


def brightness_write(camera_index, value):
    """The emulator's line for camera_index's (libusb's order, from 0) sensor
    taking brightness `value`: register 0x9B."""
    return "cam%d sccb write 9b %02x" % (camera_index, value)


class Program:
    """eyeshare --headless among `cameras` emulated cameras at 320 x 240,
    its page on a free loopback port, in a folder of its own."""

    def __init__(self, bin_dir, cameras, credentials=None, extra_keys="", port=None, rtsp=False, size=(320, 240)):
        """credentials: (user, password) the page asks for, or None;
        extra_keys: more start-up keys for settings.xml; port: the page's (a
        free one if None); rtsp: the RTSP server on too; size: the cameras'
        picture."""
        self.bin_dir = bin_dir
        self.folder = tempfile.mkdtemp(prefix="eyeshare-web-")
        self.data = os.path.join(self.folder, "data")
        os.makedirs(self.data)
        if credentials:
            path = os.path.join(self.data, "credentials")
            with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write("%s:%s\n" % credentials)
            extra_keys += "<CREDENTIALS>%s</CREDENTIALS>\n" % path
        self.port, self.osc = port or free_port(), free_port(socket.SOCK_DGRAM)
        self.rtsp_port = free_port() if rtsp else None
        if rtsp:
            extra_keys += "<RTSP>127.0.0.1:%d</RTSP>\n" % self.rtsp_port
        self.url = "http://127.0.0.1:%d/" % self.port
        self.settings = os.path.join(self.data, "settings.xml")
        with open(self.settings, "w") as f:
            f.write("<CAMWIDTH>%d</CAMWIDTH>\n<CAMHEIGHT>%d</CAMHEIGHT>\n<RECIEVEPORT>%d</RECIEVEPORT>\n"
                    "<SENDPORT>0</SENDPORT>\n<HTTP>127.0.0.1:%d</HTTP>\n%s" % (size + (self.osc, self.port, extra_keys)))
        self.log_path = os.path.join(self.folder, "cams.log")
        self.control = os.path.join(self.folder, "cams.ctl")
        self.out_path = os.path.join(self.folder, "eyeshare.log")
        self.out = open(self.out_path, "w")
        ports = ",".join(str(p) for p in range(1, cameras + 1))
        self.launcher = subprocess.Popen(
            [os.path.join(bin_dir, "pseye-emulator"), "--cameras", str(cameras)] + (["--ports", ports] if cameras else []) +
            ["--control", self.control, "--log", self.log_path, "--",
             os.path.join(bin_dir, "eyeshare"), "--headless", "--data", self.data],
            stdout=self.out, stderr=subprocess.STDOUT, env=self.environment())
        wait_for(lambda: "web page at " + self.url in self.output(), 30, "the start-up line with the page's address")
        self.pid = wait_for(self.eyeshare_pid, 10, "eyeshare's process")
        self.sensor = SensorLog(self.log_path)

    @staticmethod
    def environment():
        env = dict(os.environ)
        # Under AddressSanitizer, freed memory is held in a quarantine of
        # 256 MB unless told otherwise, which would read as growth.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=8"
        return env

    def eyeshare_pid(self):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                fields = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()
                name = open("/proc/%s/comm" % entry).read().strip()
            except OSError:
                continue
            if int(fields[1]) == self.launcher.pid and name == "eyeshare":
                return int(entry)
        return None

    def output(self):
        return open(self.out_path).read()

    def resident_kb(self):
        for line in open("/proc/%d/status" % self.pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        raise AssertionError("no VmRSS for eyeshare")

    def emulator(self, command):
        """A line to the emulator's control FIFO (plug, unplug, fault ...)."""
        wait_for(lambda: os.path.exists(self.control), 10, "the emulator's control FIFO")
        fifo = os.open(self.control, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fifo, command.encode() + b"\n")
        os.close(fifo)

    def pause(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def stop(self):
        """Ends the program (SIGTERM); "" when it ended cleanly within 20
        seconds, or what went wrong: too slow, its exit status, a
        sanitizer's report."""
        try:
            os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        self.launcher.terminate()
        try:
            status = self.launcher.wait(20)
        except subprocess.TimeoutExpired:
            self.launcher.kill()
            return "the program did not stop within 20 seconds"
        finally:
            self.out.close()
        said = self.output()
        if "Sanitizer" in said or "runtime error:" in said:
            return "a sanitizer's report: " + said[said.find("=="):][:3000]
        return "" if status == 0 else "the program ended with status %d" % status

    def clean(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class Tab:
    """One page of the browser, through its own DevTools socket."""

    def __init__(self, debugger_url):
        self.socket = websocket.create_connection(debugger_url, timeout=30)
        self.calls = 0
        self.handlers = {}  # DevTools event -> what answers it, given its params

    def send(self, method, session=None, **params):
        self.calls += 1
        message = {"id": self.calls, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        return self.calls

    def call(self, method, session=None, **params):
        """A DevTools command's result (to the target attached as `session`,
        on the browser's own socket); events that come meanwhile go to their
        handlers."""
        sent = self.send(method, session=session, **params)
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("method") in self.handlers:
                self.handlers[answer["method"]](answer.get("params", {}))
            if answer.get("id") == sent:
                if "error" in answer:
                    raise AssertionError(method + " failed: " + json.dumps(answer["error"]))
                return answer.get("result", {})

    def cancel_logins(self, url_pattern):
        """Answers the browser's own request for credentials (HTTP Basic)
        on requests matching url_pattern as a user who cancels its dialog."""
        self.handlers["Fetch.requestPaused"] = lambda p: self.send("Fetch.continueRequest", requestId=p["requestId"])
        self.handlers["Fetch.authRequired"] = lambda p: self.send(
            "Fetch.continueWithAuth", requestId=p["requestId"], authChallengeResponse={"response": "CancelAuth"})
        self.call("Fetch.enable", handleAuthRequests=True, patterns=[{"urlPattern": url_pattern}])

    def evaluate(self, expression, session=None):
        result = self.call("Runtime.evaluate", session=session, expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError("the page failed: " + json.dumps(result["exceptionDetails"])[:1000])
        return result.get("result", {}).get("value")

    def navigate(self, url):
        self.call("Page.navigate", url=url)

    def close(self):
        self.socket.close()


class Browser:
    """A headless Chromium of its own (profile in `folder`)."""

    def __init__(self, folder):
        self.profile = os.path.join(folder, "chromium-profile")
        # Chromium's sandbox cannot run as root; as anybody else it stays on.
        sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + self.profile,
             "--remote-debugging-port=0", "about:blank"] + sandbox,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 30, "Chromium's DevTools")
        self.devtools = "http://127.0.0.1:%s" % open(port_file).read().split()[0]
        self.tabs = []

    def _pages(self):
        targets = json.load(urllib.request.urlopen(self.devtools + "/json/list"))
        return [t for t in targets if t.get("type") == "page"]

    def tab(self, url):
        """A tab showing `url`: the first one Chromium opened, then new ones."""
        if not self.tabs:
            target = wait_for(self._pages, 15, "a page")[0]
        else:
            request = urllib.request.Request(self.devtools + "/json/new?about:blank", method="PUT")
            target = json.load(urllib.request.urlopen(request))
        tab = Tab(target["webSocketDebuggerUrl"])
        tab.navigate(url)
        self.tabs.append(tab)
        return tab

    def load_in_new_context(self, url, loaded):
        """Opens url in a browser context of its own (a profile with its own
        connections), waits until the expression `loaded` holds there, then
        closes the page and ends the context, and so its connections."""
        if not hasattr(self, "browser_socket"):
            version = json.load(urllib.request.urlopen(self.devtools + "/json/version"))
            self.browser_socket = Tab(version["webSocketDebuggerUrl"])
        b = self.browser_socket
        context = b.call("Target.createBrowserContext")["browserContextId"]
        target = b.call("Target.createTarget", url=url, browserContextId=context)["targetId"]
        session = b.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        wait_for(lambda: b.evaluate(loaded, session=session), 30, "the page in a new context")
        b.call("Target.closeTarget", targetId=target)
        b.call("Target.disposeBrowserContext", browserContextId=context)

    def close(self):
        for tab in self.tabs + ([self.browser_socket] if hasattr(self, "browser_socket") else []):
            tab.close()
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# A hash of what a preview shows now (its live view while that plays, its
# still picture otherwise), its number of different colours and its width;
# null until it shows a picture.
LOOK = """(() => {
  const img = [...document.querySelectorAll('img')].find(i => i.alt === NAME && i.getAttribute('aria-label') === NAME);
  const video = [...document.querySelectorAll('video')].find(v => v.getAttribute('aria-label') === NAME + ' live');
  const playing = video && !video.hidden && video.readyState >= 2 && video.videoWidth;
  if (!playing && (!img || !img.complete || !img.naturalWidth)) return null;
  const shown = playing ? video : img;
  const c = document.createElement('canvas');
  c.width = playing ? video.videoWidth : img.naturalWidth; c.height = playing ? video.videoHeight : img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(shown, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let h = 0; const colours = new Set();
  for (let i = 0; i < d.length; i += 4) { h = (h * 31 + d[i] + d[i+1] * 7 + d[i+2] * 13) >>> 0; colours.add(d[i] >> 4 << 8 | d[i+1] >> 4 << 4 | d[i+2] >> 4); }
  return [h, colours.size, c.width];
})()"""


def look(camera):
    return LOOK.replace("NAME", json.dumps("Camera %d Output" % camera))


def input_of(label):
    return "[...document.querySelectorAll('input')].find(i => i.getAttribute('aria-label') === %s)" % json.dumps(label)


def set_slider(tab, label, value):
    """Moves a slider as a user does: its value, then its input event."""
    tab.evaluate("(() => { const i = %s; i.value = %d; i.dispatchEvent(new Event('input')); })()" %
                 (input_of(label), value))


def preview_moves(tab, camera, seconds=20):
    """Waits until camera's preview shows the test pattern and then a
    different picture; AssertionError otherwise."""
    first = wait_for(lambda: tab.evaluate(look(camera)), seconds, "Camera %d Output's preview" % camera)
    assert first[1] > 8, "Camera %d Output shows %d colours: no test pattern" % (camera, first[1])
    assert first[2] <= 640, "Camera %d Output's preview is %d wide" % (camera, first[2])
    wait_for(lambda: (tab.evaluate(look(camera)) or first)[0] != first[0], seconds,
             "Camera %d Output's preview to change" % camera)
    return first


def snapshot_answer(tab, camera):
    """What the page's snapshot link gives, as 'STATUS TYPE' ('timed out'
    after 10 s): the page's own fetch, over the browser's connections."""
    return tab.evaluate(
        "(async () => { const a = document.querySelector('a[href$=\"/%d/snapshot.png\"]');"
        " const stop = new AbortController(); setTimeout(() => stop.abort(), 10000);"
        " try { const r = await fetch(a.href, {signal: stop.signal}); await r.arrayBuffer();"
        " return r.status + ' ' + r.headers.get('content-type'); } catch (e) { return 'timed out'; } })()" % camera)


def drill(name, program, checks):
    """A test script's run: checks(program), then the program stopped and its
    folder removed. 0 when every check held and the program ended cleanly;
    1, with the failed check and the program's last lines, otherwise."""
    try:
        checks(program)
        print("%s: every check held" % name)
        return 0
    except AssertionError as problem:
        print("%s: %s" % (name, str(problem)[:1000]))
        print(program.output()[-3000:])
        return 1
    finally:
        ended = program.stop()
        program.clean()
        if ended:
            print("%s: %s" % (name, ended))
            return 1

#!/usr/bin/python3
"""A live view in Firefox (Debian's firefox-esr, headless, driven through
WebDriver BiDi): the page plays camera 1 over WebRTC, in VP8 when the browser
decodes no H.264 (OpenH264 is not fetched here), with capture times
(requestVideoFrameCallback's captureTime, from the sender's reports).

Usage: firefox_test.py BIN_DIR   (the build's bin folder)
Exits 0 when the view plays, 77 when Firefox is not installed (skipped), 1
with the failed check otherwise."""
import json
import os
import re
import shutil
import subprocess
import sys

from webpage import Program, drill, wait_for

try:
    import websocket
except ImportError:
    websocket = None

# Headless Firefox for a test on loopback: its own profile, nothing fetched
# from the network (no updates, telemetry, experiments, safe browsing or
# plugin downloads), and ICE allowed on loopback with plain host addresses
# (a LAN needs neither pref).
PREFS = {
    "media.peerconnection.ice.loopback": True,
    "media.peerconnection.ice.obfuscate_host_addresses": False,
    "media.autoplay.default": 0,
    "media.gmp-manager.url": "",
    "media.gmp-gmpopenh264.enabled": False,
    "app.update.enabled": False,
    "app.normandy.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
}


class Firefox:
    def __init__(self, folder):
        self.profile = os.path.join(folder, "firefox-profile")
        os.makedirs(self.profile)
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self.log = open(os.path.join(folder, "firefox.log"), "w+")
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--no-remote", "--profile", self.profile, "--remote-debugging-port=0",
             "about:blank"], stdout=self.log, stderr=subprocess.STDOUT)
        address = wait_for(self.listening, 60, "Firefox's WebDriver BiDi")
        # Firefox refuses a BiDi client that names an origin.
        self.socket = websocket.create_connection(address + "/session", timeout=30, suppress_origin=True)
        self.calls = 0
        self.call("session.new", capabilities={})
        self.context = self.call("browsingContext.getTree")["contexts"][0]["context"]

    def listening(self):
        self.log.seek(0)
        found = re.search(r"WebDriver BiDi listening on (ws://\S+)", self.log.read())
        return found and found.group(1)

    def call(self, method, **params):
        self.calls += 1
        self.socket.send(json.dumps({"id": self.calls, "method": method, "params": params}))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == self.calls:
                if answer.get("type") == "error":
                    raise AssertionError(method + " failed: " + json.dumps(answer)[:1000])
                return answer["result"]

    def evaluate(self, expression):
        result = self.call("script.evaluate", expression=expression, awaitPromise=True,
                           target={"context": self.context})
        if result.get("type") == "exception":
            raise AssertionError("the page failed: " + json.dumps(result)[:1000])
        return result["result"].get("value")

    def close(self):
        try:
            self.call("session.end")
        except Exception:  # Firefox may go before it answers
            pass
        self.process.terminate()
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


VIEW = ("typeof cards === 'undefined' || !cards.get(1) ? null : "
        "JSON.stringify([cards.get(1).view.playing, cards.get(1).view.frames, cards.get(1).view.withCaptureTime, "
        "cards.get(1).video.videoWidth])")


def plays(program):
    firefox = Firefox(program.folder)
    try:
        firefox.call("browsingContext.navigate", context=firefox.context, url=program.url, wait="complete")
        playing = lambda: json.loads(firefox.evaluate(VIEW) or "[false]")
        wait_for(lambda: playing()[0], 60, "camera 1's live view to play in Firefox")
        first = playing()
        wait_for(lambda: playing()[1] > first[1] + 30, 30, "frames presented in Firefox")
        # Firefox, too, has the frames' capture times once a few sender
        # reports and a round trip are in.
        wait_for(lambda: playing()[2] > 0, 30, "frames with a capture time in Firefox")
        state = playing()
        assert state[3] == 320, "the view is %r wide" % state[3]
        print("firefox_test: %d frames presented, %d with a capture time; codecs %s"
              % (state[1], state[2], firefox.evaluate("JSON.stringify(decodedCodecs())")))
    finally:
        firefox.close()


def main():
    if shutil.which("firefox-esr") is None or websocket is None:
        print("firefox_test: firefox-esr or python3-websocket is not installed; skipped")
        return 77
    return drill("firefox_test", Program(os.path.abspath(sys.argv[1]), 1), plays)


if __name__ == "__main__":
    sys.exit(main())

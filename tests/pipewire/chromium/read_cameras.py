#!/usr/bin/env python3
"""Headless Chromium reading every camera it finds through the Camera portal.

   read_cameras.py OUTPUT_DIR CAMERAS

Runs in a session bus with PipeWire and WirePlumber already on it: starts the
permission store, xdg-desktop-portal with an always-allowing Access backend,
then Chromium with its PipeWire camera code, and asks a file:// page (a
secure context) over the DevTools protocol to list the cameras and take one
frame of each as raw I420. Writes OUTPUT_DIR/cameras.json (label, size,
format, plane layout per camera) and OUTPUT_DIR/camera-N.i420."""
import base64
import json
import os
import subprocess
import sys
import time
import urllib.request

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
LIBEXEC = "/usr/libexec"

PAGE_SCRIPT = r"""
(async () => {
  const pause = ms => new Promise(resolve => setTimeout(resolve, ms));
  // Chromium learns the cameras from PipeWire after the portal granted
  // access, a moment after the first request: ask until all are listed.
  let devices = [];
  for (let attempt = 0; attempt < 40 && devices.length < EXPECTED; ++attempt) {
    try {
      const first = await navigator.mediaDevices.getUserMedia({video: true});
      first.getTracks().forEach(t => t.stop());
    } catch (e) {
      if (e.name !== 'NotFoundError') throw e;
    }
    devices = (await navigator.mediaDevices.enumerateDevices()).filter(d => d.kind === 'videoinput' && d.label);
    if (devices.length < EXPECTED) await pause(250);
  }
  const out = [];
  // A track opened again right after one of the same camera stopped may
  // end at once in this Chromium; such an open is tried again.
  const takeFrame = async device => {
    for (let attempt = 1; ; ++attempt) {
      const stream = await navigator.mediaDevices.getUserMedia({video: {deviceId: {exact: device.deviceId}}});
      const track = stream.getVideoTracks()[0];
      const reader = new MediaStreamTrackProcessor({track}).readable.getReader();
      let frame = null;
      for (let i = 0; i < 5; ++i) {
        const next = await reader.read();
        if (next.done) break;
        if (frame) frame.close();
        frame = next.value;
      }
      track.stop();
      if (frame) return frame;
      if (attempt === 3) throw new Error(device.label + ': the track ended before its first frame, 3 times');
      await pause(250);
    }
  };
  for (const device of devices) {
    const frame = await takeFrame(device);
    const bytes = new Uint8Array(frame.allocationSize());
    const layout = await frame.copyTo(bytes);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    out.push({label: device.label, format: frame.format, width: frame.codedWidth,
              height: frame.codedHeight, layout: layout, data: btoa(text)});
    frame.close();
  }
  return JSON.stringify(out);
})()
"""


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit("read_cameras: timed out waiting for " + what)
        time.sleep(0.1)


def bus_has(name):
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                          capture_output=True, text=True).stdout.strip().endswith("true")


def main():
    out_dir, expected = sys.argv[1], int(sys.argv[2])
    env = dict(os.environ, XDG_CURRENT_DESKTOP="eyeshare-test", XDG_DESKTOP_PORTAL_DIR=HERE)
    logs = open(os.path.join(out_dir, "portal.log"), "w")
    children = []

    def spawn(argv):
        children.append(subprocess.Popen(argv, env=env, stdout=logs, stderr=subprocess.STDOUT))

    try:
        spawn([sys.executable, os.path.join(HERE, "access_backend.py")])
        spawn([LIBEXEC + "/xdg-permission-store", "--replace"])
        wait_for(lambda: bus_has("org.freedesktop.impl.portal.desktop.eyeshare"), 15, "the Access backend")
        wait_for(lambda: bus_has("org.freedesktop.impl.portal.PermissionStore"), 15, "the permission store")
        spawn([LIBEXEC + "/xdg-desktop-portal", "--replace", "--verbose"])
        wait_for(lambda: bus_has("org.freedesktop.portal.Desktop"), 15, "xdg-desktop-portal")

        profile = os.path.join(out_dir, "chromium-profile")
        page = os.path.join(out_dir, "page.html")
        with open(page, "w") as f:
            f.write("<!doctype html><title>cameras</title>")
        spawn(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
               "--enable-features=WebRtcPipeWireCamera", "--use-fake-ui-for-media-stream",
               "--remote-debugging-port=0", "file://" + page])
        port_file = os.path.join(profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 30, "Chromium's DevTools")
        port = open(port_file).read().split()[0]
        targets = []

        def find_page():
            targets[:] = [t for t in json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port))
                          if t.get("type") == "page"]
            return bool(targets)
        wait_for(find_page, 15, "Chromium's page")
        socket = websocket.create_connection(targets[0]["webSocketDebuggerUrl"], timeout=60)
        calls = [0]

        def call(method, **params):
            calls[0] += 1
            socket.send(json.dumps({"id": calls[0], "method": method, "params": params}))
            while True:
                answer = json.loads(socket.recv())
                if answer.get("id") == calls[0]:
                    return answer.get("result", {})

        def evaluate(expression):
            return call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)

        # Navigated here, so that the script surely runs in the file:// page.
        call("Page.navigate", url="file://" + page)
        wait_for(lambda: evaluate("location.href + ' ' + document.readyState")
                 .get("result", {}).get("value", "") == "file://%s complete" % page, 15, "the page")
        result = evaluate(PAGE_SCRIPT.replace("EXPECTED", str(expected)))
        if "exceptionDetails" in result or "value" not in result.get("result", {}):
            raise SystemExit("read_cameras: the page failed: " + json.dumps(result)[:2000])
        cameras = json.loads(result["result"]["value"])
        for n, camera in enumerate(cameras, 1):
            with open(os.path.join(out_dir, "camera-%d.i420" % n), "wb") as f:
                f.write(base64.b64decode(camera.pop("data")))
        with open(os.path.join(out_dir, "cameras.json"), "w") as f:
            json.dump(cameras, f)
        print("read_cameras: %d cameras: %s" % (len(cameras), ", ".join(c["label"] for c in cameras)))
    finally:
        for child in reversed(children):
            child.terminate()
        for child in reversed(children):
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()


if __name__ == "__main__":
    main()

// The page: one card per camera, built from the state the server pushes over
// its WebSocket, which also carries every preview picture the page shows, so
// previews never hold the browser's few connections to the host. A change is
// posted to the JSON API and comes back, like any other change, through the
// WebSocket. The socket's messages: docs/web.md, "The WebSocket". Each card
// shows its camera live over WebRTC where it can (liveView.js), its still
// pictures where it cannot.
"use strict";

// A change eyeshare has not answered in this time is taken for lost: the
// program's loop answers within a frame or two.
const answerTimeoutMs = 5000;
// Reconnecting after the socket closed: once a second.
const reconnectMs = 1000;
// The first byte of a binary message: what it holds.
const previewPicture = 1;
const pictureHeaderBytes = 8;
const connectionLost = "eyeshare cannot be reached; trying again";
// The live views' delay and rate lines are written this often.
const viewLineMs = 500;
// A view that ended is asked for again after this long (with the next state):
// a camera back from a re-plug, a server that had no room.
const viewRetryMs = 10000;

let socketNow = null;  // the open socket, which the live views signal over
function sendNow(message) {
  if (socketNow && socketNow.readyState === WebSocket.OPEN) socketNow.send(JSON.stringify(message));
}

const cards = new Map();  // camera number -> {card, img, inputs, line, values, shown, loading}
let controls = [];
let live = false;
let held = null;  // the slider the pointer holds
const released = [];  // each slider's settle, for when the pointer lets go
function letGo() {
  held = null;
  for (const settle of released) settle();
}
window.addEventListener("pointerup", letGo);
window.addEventListener("pointercancel", letGo);

function say(text) { document.getElementById("status").textContent = text; }

// Posts a change: "" once eyeshare has done it, or why not.
async function post(path, body) {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), answerTimeoutMs);
  try {
    const response = await fetch(path, {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify(body || {}),
      signal: stop.signal,
    });
    if (response.ok) return "";
    return "not done: " + ((await response.text()).trim() || "refused with " + response.status);
  } catch (error) {
    if (stop.signal.aborted) return "eyeshare did not answer within " + answerTimeoutMs / 1000 + " seconds";
    return "not done: eyeshare cannot be reached";
  } finally {
    clearTimeout(timer);
  }
}

function lineOf(camera) {
  let text = camera.line || "";
  if (camera.streaming)
    text += camera.measuredRate > 0 ? ", measured " + camera.measuredRate + " fps, " + camera.lostFrames + " lost"
                                    : ", stalled: no frame, " + camera.lostFrames + " lost";
  return text;
}

function makeCard(camera) {
  const n = camera.number;
  const entry = {values: {}, shown: null, loading: null, inputs: new Map()};
  const card = document.createElement("section");
  card.className = "card";
  card.dataset.camera = n;
  const title = document.createElement("h2");
  title.textContent = camera.name;
  const img = document.createElement("img");
  img.alt = camera.name;
  img.setAttribute("aria-label", camera.name);
  // The picture shown is let go once the next one is.
  img.addEventListener("load", () => {
    if (entry.shown && entry.shown !== entry.loading) URL.revokeObjectURL(entry.shown);
    entry.shown = entry.loading;
    entry.loading = null;
  });
  const video = document.createElement("video");
  video.muted = true;
  video.autoplay = true;
  video.playsInline = true;
  video.hidden = true;
  video.setAttribute("aria-label", camera.name + " live");
  const viewLine = document.createElement("p");
  viewLine.className = "line view";
  entry.view = new LiveView(n, video, sendNow, (playing, why) => {
    video.hidden = !playing;
    img.hidden = playing;
    if (!playing) viewLine.textContent = why ? "Live view unavailable (" + why + "): still pictures" : "";
    if (socketNow) watch(socketNow);
  });
  const line = document.createElement("p");
  line.className = "line";
  const link = document.createElement("a");
  link.href = "/api/cameras/" + n + "/snapshot.png";
  link.textContent = "Snapshot (PNG)";
  link.download = "camera-" + n + ".png";
  // What keeps the camera from streaming, over its picture.
  const state = document.createElement("p");
  state.className = "state";
  state.hidden = true;
  const picture = document.createElement("div");
  picture.className = "picture";
  picture.append(video, img, state);
  card.append(title, picture, viewLine, line);
  const path = "/api/cameras/" + n + "/controls";
  for (const control of controls) {
    const label = control.label + " Cam " + n;
    const row = document.createElement("label");
    row.className = "control";
    const name = document.createElement("span");
    name.textContent = label;
    const input = document.createElement("input");
    input.setAttribute("aria-label", label);
    input.name = control.name;
    const out = document.createElement("output");
    // A change that was not done puts the input back to the camera's value.
    const putBack = (why) => {
      const value = entry.values[control.name];
      if (control.switch) input.checked = !!value;
      else if (value !== undefined) { input.value = value; out.textContent = value; }
      say(label + ": " + why);
    };
    let busy = () => false;
    let settle = () => {};
    if (control.switch) {
      input.type = "checkbox";
      input.addEventListener("change", async () => {
        const why = await post(path, {[control.name]: input.checked});
        if (why) putBack(why);
      });
    } else {
      input.type = "range";
      input.min = control.min;
      input.max = control.max;
      // One change in flight per slider: while it travels, only the newest
      // value waits, so dragging never queues up a backlog.
      let sending = false, waiting = null;
      const send = async (value) => {
        sending = true;
        const why = await post(path, {[control.name]: value});
        sending = false;
        if (!why && waiting === null) settle();
        if (why) {
          waiting = null;
          putBack(why);
        } else if (waiting !== null) {
          const next = waiting;
          waiting = null;
          send(next);
        }
      };
      input.addEventListener("input", () => {
        out.textContent = input.value;
        if (sending) waiting = Number(input.value);
        else send(Number(input.value));
      });
      input.addEventListener("pointerdown", () => { held = input; });
      // The user's value stays while it travels or the slider is held.
      busy = () => sending || waiting !== null || held === input;
      // Once let go and answered, it shows the camera's value again: a
      // change from elsewhere (OSC, another page, the panel) that came
      // while it was busy is not waited for until the next.
      settle = () => {
        const value = entry.values[control.name];
        if (busy() || value === undefined) return;
        input.value = value;
        out.textContent = value;
      };
      released.push(settle);
    }
    row.append(name, input, out);
    card.append(row);
    entry.inputs.set(control.name, {input, out, control, busy});
  }
  card.append(link);
  return Object.assign(entry, {card, img, video, viewLine, line, state});
}

function forget(entry) {
  entry.view.stop(true);
  for (const url of [entry.shown, entry.loading]) if (url) URL.revokeObjectURL(url);
  entry.img.removeAttribute("src");
  entry.card.remove();
}

function show(state) {
  controls = state.controls;
  const main = document.getElementById("cameras");
  const present = new Set();
  for (const camera of state.cameras) {
    present.add(camera.number);
    let entry = cards.get(camera.number);
    if (!entry) {
      entry = makeCard(camera);
      cards.set(camera.number, entry);
      main.append(entry.card);
    }
    // A view is asked for once a socket, and again a while after it ended.
    const retry = entry.view.endedAt && performance.now() - entry.view.endedAt > viewRetryMs;
    if ((!entry.viewAsked || (retry && !entry.view.peer)) && camera.streaming && LiveView.supported()) {
      entry.viewAsked = true;
      entry.view.endedAt = 0;
      entry.view.start();
    }
    entry.line.textContent = lineOf(camera);
    entry.values = camera.controls;
    // A camera unplugged or that cannot be used says so on its view, and its
    // controls wait for it; it comes back by itself.
    entry.card.classList.toggle("unusable", !camera.streaming);
    entry.state.textContent = camera.streaming ? "" : camera.line || "not streaming";
    entry.state.hidden = camera.streaming;
    for (const [name, {input, out, control, busy}] of entry.inputs) {
      input.disabled = !camera.streaming;
      const value = camera.controls[name];
      if (busy()) continue;
      if (control.switch) input.checked = !!value;
      else { input.value = value; out.textContent = value; }
    }
  }
  for (const [n, entry] of cards) {
    if (present.has(n)) continue;
    forget(entry);
    cards.delete(n);
  }
  document.getElementById("none").hidden = state.cameras.length > 0;
  showTake(state.take);
}

// The take's button and line: its time and size while one runs.
let recording = false;
function showTake(take) {
  recording = !!(take && take.running);
  document.getElementById("record").textContent = recording ? "Stop recording" : "Record";
  document.getElementById("take").textContent = recording
    ? "recording " + take.folder + ": " + take.seconds.toFixed(1) + " s, " + (take.bytes / 1e6).toFixed(1) + " MB"
    : "";
}

// A preview picture: every one is acknowledged, so the server sends the next.
function picture(socket, data) {
  if (data.byteLength < pictureHeaderBytes) return;
  const header = new DataView(data, 0, pictureHeaderBytes);
  if (header.getUint8(0) !== previewPicture) return;
  const n = header.getUint16(2);
  socket.send(JSON.stringify({type: "ack", camera: n}));
  const entry = cards.get(n);
  if (!entry) return;
  const url = URL.createObjectURL(new Blob([new Uint8Array(data, pictureHeaderBytes)], {type: "image/jpeg"}));
  if (entry.loading) URL.revokeObjectURL(entry.loading);  // the newest wins
  entry.loading = url;
  entry.img.src = url;
}

// The still pictures this page shows: every card's camera not shown live.
function watch(socket) {
  const cameras = [...cards.keys()].filter((n) => !cards.get(n).view.playing).sort((a, b) => a - b);
  const list = JSON.stringify(cameras);
  if (socket.watching === list) return;
  socket.watching = list;
  socket.send(JSON.stringify({type: "watch", cameras}));
}

function listen() {
  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/events");
  socket.binaryType = "arraybuffer";
  socket.onmessage = (event) => {
    if (typeof event.data !== "string") return picture(socket, event.data);
    const message = JSON.parse(event.data);
    if (message.type !== "state") return signalled(message);
    socket.send(JSON.stringify({type: "ack", state: message.seq}));
    show(message);
    watch(socket);
    if (!live && document.getElementById("status").textContent === connectionLost) say("");
    live = true;
    document.body.dataset.live = "1";
  };
  socketNow = socket;
  socket.onclose = () => {
    if (socketNow === socket) socketNow = null;
    // The views end with their signalling; the next socket starts them again.
    for (const entry of cards.values()) {
      entry.view.stop(false);
      entry.viewAsked = false;
    }
    if (live) say(connectionLost);
    live = false;
    document.body.dataset.live = "";
    setTimeout(listen, reconnectMs);
  };
}

// A live view's signalling, from eyeshare.
function signalled(message) {
  const entry = cards.get(message.camera);
  if (!entry) return;
  if (message.type === "offer") entry.view.offer(message.sdp);
  else if (message.type === "candidate") entry.view.candidate(message);
  else if (message.type === "viewEnded") entry.view.ended(message.reason);
}

// Each live card's capture-to-screen delay and rate, and between cameras
// their skew: how far apart two frames captured at once reach the screen.
setInterval(() => {
  const delays = [];
  for (const entry of cards.values()) {
    const view = entry.view;
    const rate = (view.frames - (view.framesBefore || 0)) * 1000 / viewLineMs;
    view.framesBefore = view.frames;
    if (!view.playing) continue;
    let text = "Live, " + Math.round(rate) + " frames a second";
    if (view.delayMs !== null) {
      text += ", " + Math.round(view.delayMs) + " ms from capture to screen";
      delays.push(view.delayMs);
    } else {
      text += ", delay not known yet";
    }
    entry.viewLine.textContent = text;
  }
  document.getElementById("skew").textContent = delays.length > 1
    ? "Skew between cameras: " + Math.round(Math.max(...delays) - Math.min(...delays)) + " ms" : "";
}, viewLineMs);

document.getElementById("save").addEventListener("click", async () => {
  const why = await post("/api/save");
  say(why ? "Save: " + why : "Saved");
});
document.getElementById("recall").addEventListener("click", async () => {
  const why = await post("/api/recall");
  say(why ? "Recall: " + why : "Recalled");
});
document.getElementById("record").addEventListener("click", async () => {
  const starting = !recording;
  const why = await post("/api/record", {recording: starting});
  if (why) say((starting ? "Record: " : "Stop recording: ") + why);
});
listen();

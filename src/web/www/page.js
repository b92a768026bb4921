// The page: one card per camera, built from the state the server pushes over
// its WebSocket; a change is posted to the JSON API and comes back, like any
// other change, through the WebSocket.
"use strict";

const cards = new Map();  // camera number -> {card, inputs, line}
let controls = [];

function say(text) { document.getElementById("status").textContent = text; }

async function post(path, body) {
  try {
    const response = await fetch(path, {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify(body || {}),
    });
    if (!response.ok) say((await response.text()).trim());
    return response.ok;
  } catch (error) {
    say("eyeshare cannot be reached");
    return false;
  }
}

function lineOf(camera) {
  let text = camera.line || "";
  if (camera.streaming) text += ", measured " + camera.measuredRate + " fps, " + camera.lostFrames + " lost";
  return text;
}

function makeCard(camera) {
  const n = camera.number;
  const card = document.createElement("section");
  card.className = "card";
  card.dataset.camera = n;
  const title = document.createElement("h2");
  title.textContent = camera.name;
  const img = document.createElement("img");
  img.alt = camera.name;
  img.setAttribute("aria-label", camera.name);
  img.src = "/api/cameras/" + n + "/preview.mjpg";
  const line = document.createElement("p");
  line.className = "line";
  const link = document.createElement("a");
  link.href = "/api/cameras/" + n + "/snapshot.png";
  link.textContent = "Snapshot (PNG)";
  link.download = "camera-" + n + ".png";
  card.append(title, img, line);
  const inputs = new Map();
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
    if (control.switch) {
      input.type = "checkbox";
      input.addEventListener("change", () => post("/api/cameras/" + n + "/controls", {[control.name]: input.checked}));
    } else {
      input.type = "range";
      input.min = control.min;
      input.max = control.max;
      // One change in flight per slider: while it travels, only the newest
      // value waits, so dragging never queues up a backlog.
      let sending = false, waiting = null;
      const send = async (value) => {
        sending = true;
        await post("/api/cameras/" + n + "/controls", {[control.name]: value});
        sending = false;
        if (waiting !== null) { const next = waiting; waiting = null; send(next); }
      };
      input.addEventListener("input", () => {
        out.textContent = input.value;
        if (sending) waiting = Number(input.value);
        else send(Number(input.value));
      });
    }
    row.append(name, input, out);
    card.append(row);
    inputs.set(control.name, {input, out, control});
  }
  card.append(link);
  return {card, inputs, line};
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
    entry.line.textContent = lineOf(camera);
    for (const [name, {input, out, control}] of entry.inputs) {
      const value = camera.controls[name];
      if (document.activeElement === input && !control.switch) continue;
      if (control.switch) input.checked = !!value;
      else { input.value = value; out.textContent = value; }
    }
  }
  for (const [n, entry] of cards) {
    if (present.has(n)) continue;
    entry.card.querySelector("img").src = "";
    entry.card.remove();
    cards.delete(n);
  }
  document.getElementById("none").hidden = state.cameras.length > 0;
}

function listen() {
  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/events");
  socket.onmessage = (event) => { show(JSON.parse(event.data)); document.body.dataset.live = "1"; };
  socket.onclose = () => { document.body.dataset.live = ""; setTimeout(listen, 1000); };
}

document.getElementById("save").addEventListener("click", async () => { if (await post("/api/save")) say("Saved"); });
document.getElementById("recall").addEventListener("click", async () => { if (await post("/api/recall")) say("Recalled"); });
listen();

// A camera's live view: WebRTC, signalled over the page's WebSocket (docs/web.md,
// "Live video"). eyeshare offers the camera's H.264 (or VP8 where the browser
// decodes no H.264), the page answers and sends a tiny picture back so that
// its browser has a round-trip time, which turning the sender's reports into
// each frame's capture time needs. Where the view cannot connect, the card
// shows the WebSocket's still pictures instead.
"use strict";

// The browser's codecs, by their RTP names ("H264", "VP8"), in its order.
function decodedCodecs() {
  if (typeof RTCRtpReceiver === "undefined" || !RTCRtpReceiver.getCapabilities) return [];
  const caps = RTCRtpReceiver.getCapabilities("video");
  const names = (caps ? caps.codecs : []).map((c) => c.mimeType.replace(/^video\//i, "").toUpperCase());
  return [...new Set(names)].filter((name) => /^[A-Z0-9]{1,32}$/.test(name)).slice(0, 32);
}

// The picture sent back: 16 x 16 at two frames a second, a few kbit/s.
const returnSide = 16;
const returnRate = 2;
let returnTrack = null;
function littlePicture() {
  if (returnTrack && returnTrack.readyState === "live") return returnTrack;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = returnSide;
  const paint = canvas.getContext("2d");
  let shade = 0;
  // A canvas that never changes may send nothing: a frame of a new shade each time.
  setInterval(() => { paint.fillStyle = (shade ^= 1) ? "#111" : "#222"; paint.fillRect(0, 0, returnSide, returnSide); },
              1000 / returnRate);
  returnTrack = canvas.captureStream(returnRate).getVideoTracks()[0];
  return returnTrack;
}

// A view per card; `send` puts a message on the page's socket, `changed`
// is told when the view starts or stops playing (the card then drops or takes
// back the still pictures).
class LiveView {
  constructor(camera, video, send, changed) {
    Object.assign(this, {camera, video, send, changed});
    this.peer = null;
    this.playing = false;
    this.delays = [];  // capture to presentation, ms, the last second's
    this.delayMs = null;
    this.frames = 0;   // presented, with a capture time or not
    this.withCaptureTime = 0;
    video.addEventListener("playing", () => this.setPlaying(true));
  }

  static supported() { return typeof RTCPeerConnection !== "undefined" && decodedCodecs().length > 0; }

  start() {
    this.stop();
    this.send({type: "view", camera: this.camera, codecs: decodedCodecs()});
  }

  stop(tell) {
    if (this.peer) this.peer.close();
    this.peer = null;
    this.video.srcObject = null;
    this.setPlaying(false);
    if (tell) this.send({type: "stop", camera: this.camera});
  }

  setPlaying(playing) {
    if (this.playing === playing) return;
    this.playing = playing;
    this.changed(playing, "");
  }

  async offer(sdp) {
    if (this.peer) this.peer.close();
    // No STUN or TURN server: host candidates on the LAN.
    const peer = new RTCPeerConnection({iceServers: []});
    this.peer = peer;
    peer.onicecandidate = (event) => {
      if (event.candidate && event.candidate.candidate)
        this.send({type: "candidate", camera: this.camera, candidate: event.candidate.candidate,
                   sdpMLineIndex: event.candidate.sdpMLineIndex || 0});
    };
    peer.ontrack = (event) => {
      // As soon as a frame is there: no jitter buffer beyond what the network needs.
      if ("playoutDelayHint" in event.receiver) event.receiver.playoutDelayHint = 0;
      if ("jitterBufferTarget" in event.receiver) event.receiver.jitterBufferTarget = 0;
      this.video.srcObject = event.streams[0] || new MediaStream([event.track]);
      this.video.play().catch(() => {});
      this.watchFrames();
    };
    peer.onconnectionstatechange = () => {
      if (peer !== this.peer) return;
      if (peer.connectionState === "failed" || peer.connectionState === "closed") this.ended("the live view lost its connection");
    };
    try {
      await peer.setRemoteDescription({type: "offer", sdp});
      for (const transceiver of peer.getTransceivers()) {
        await transceiver.sender.replaceTrack(littlePicture());
        transceiver.direction = "sendrecv";
      }
      const answer = await peer.createAnswer();
      await peer.setLocalDescription(answer);
      if (peer === this.peer) this.send({type: "answer", camera: this.camera, sdp: peer.localDescription.sdp});
    } catch (error) {
      if (peer === this.peer) {
        this.send({type: "stop", camera: this.camera});
        this.ended("the live view was refused: " + error.message);
      }
    }
  }

  candidate(message) {
    if (this.peer) this.peer.addIceCandidate({candidate: message.candidate, sdpMLineIndex: message.sdpMLineIndex}).catch(() => {});
  }

  ended(why) {
    this.endedAt = performance.now();
    if (this.peer) this.peer.close();
    this.peer = null;
    this.video.srcObject = null;
    this.playing = false;
    this.changed(false, why);
  }

  // Each presented frame's delay from its capture (the browser's estimate
  // from the sender's reports), on the page's clock.
  watchFrames() {
    if (!("requestVideoFrameCallback" in HTMLVideoElement.prototype) || this.watching) return;
    this.watching = true;
    const onFrame = (now, meta) => {
      this.frames++;
      if (typeof meta.captureTime === "number" && meta.captureTime > 0) {
        this.withCaptureTime++;
        const at = meta.presentationTime || now;
        this.delays.push([at, at - meta.captureTime]);
        while (this.delays.length && this.delays[0][0] < at - 1000) this.delays.shift();
        const sorted = this.delays.map((d) => d[1]).sort((a, b) => a - b);
        this.delayMs = sorted[Math.floor(sorted.length / 2)];
      }
      this.video.requestVideoFrameCallback(onFrame);
    };
    this.video.requestVideoFrameCallback(onFrame);
  }
}

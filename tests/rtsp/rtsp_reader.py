#!/usr/bin/env python3
"""Reads frames from an RTSP URL with GStreamer's rtspsrc, as a receiver on
another machine would, and writes them to a file with one line per frame:
its wall-clock capture time from the sender's reference timestamp (ns since
the Unix epoch, or -1 when the frame had none), the frame's byte count and
the wall-clock time it arrived decoded (ns since the Unix epoch).

    rtsp_reader.py URL FRAMES OUT [--raw | --rtp] [--user U --password P] [--timeout S]

--raw reads the RFC 4175 mount and writes YUY2 (the camera's byte order),
leaving out the first frame: a client that joins a stream others already
watch starts in the middle of a frame, which the depayloader hands on with
its top missing. Otherwise H.264 is decoded and I420 written. --rtp keeps the
RTP packets undecoded and writes nothing to OUT but, for the first packet of
each frame, a line of OUT.times: its reference timestamp as above, its RTP
time and its arrival; and the SDP's a=mediaclk attribute to OUT.sdp. Exit 0
once FRAMES frames are written, 2 on an error or a time-out (the error on
standard error)."""
import argparse
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtp", "1.0")
gi.require_version("GstSdp", "1.0")
from gi.repository import GLib, Gst, GstRtp, GstSdp  # noqa: E402, F401  (GstSdp: the SDP's type for on-sdp)

NTP_TO_UNIX_NS = 2208988800 * 1000000000


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("url")
    p.add_argument("frames", type=int)
    p.add_argument("out")
    p.add_argument("--raw", action="store_true")
    p.add_argument("--rtp", action="store_true")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--timeout", type=float, default=30)
    a = p.parse_args()

    Gst.init(None)
    depay = "rtpvrawdepay ! videoconvert ! video/x-raw,format=YUY2 !" if a.raw else \
        "rtph264depay ! avdec_h264 ! videoconvert ! video/x-raw,format=I420 !"
    if a.rtp:
        depay = ""
    pipeline = Gst.parse_launch(
        f"rtspsrc name=src protocols=tcp latency=100 add-reference-timestamp-meta=true ! {depay} "
        "appsink name=sink sync=false emit-signals=true max-buffers=1000")
    src = pipeline.get_by_name("src")
    src.set_property("location", a.url)
    if a.user:
        src.set_property("user-id", a.user)
        src.set_property("user-pw", a.password)
    ntp_caps = Gst.Caps.from_string("timestamp/x-ntp")
    loop = GLib.MainLoop()
    state = {"count": 0, "status": 2, "skip": 1 if a.raw else 0, "rtptime": None}

    def on_sdp(_src, sdp):
        with open(a.out + ".sdp", "w") as out:
            for i in range(sdp.medias_len()):
                out.write(f"{sdp.get_media(i).get_attribute_val('mediaclk')}\n")

    src_element = pipeline.get_by_name("src")
    src_element.connect("on-sdp", on_sdp)
    data = open(a.out, "wb")
    times = open(a.out + ".times", "w")

    def on_sample(sink):
        sample = sink.emit("pull-sample")
        if state["count"] >= a.frames:
            return Gst.FlowReturn.EOS
        if state["skip"]:
            state["skip"] -= 1
            return Gst.FlowReturn.OK
        buf = sample.get_buffer()
        meta = buf.get_reference_timestamp_meta(ntp_caps)
        if a.rtp:
            ok, rtp = GstRtp.RTPBuffer.map(buf, Gst.MapFlags.READ)
            if not ok:
                return Gst.FlowReturn.OK
            rtptime = rtp.get_timestamp()
            rtp.unmap()
            if rtptime == state["rtptime"]:  # a later packet of the same frame
                return Gst.FlowReturn.OK
            state["rtptime"] = rtptime
            stamp = meta.timestamp - NTP_TO_UNIX_NS if meta else -1
            times.write(f"{stamp} {rtptime} {time.time_ns()}\n")
            times.flush()
            state["count"] += 1
            if state["count"] >= a.frames:
                state["status"] = 0
                loop.quit()
            return Gst.FlowReturn.OK
        ok, info = buf.map(Gst.MapFlags.READ)
        if ok:
            data.write(info.data)
            data.flush()
            buf.unmap(info)
        arrived = time.time_ns()
        times.write(f"{meta.timestamp - NTP_TO_UNIX_NS if meta else -1} {buf.get_size()} {arrived}\n")
        times.flush()  # a test follows the count while reading
        state["count"] += 1
        if state["count"] >= a.frames:
            state["status"] = 0
            loop.quit()
        return Gst.FlowReturn.OK

    def on_message(_bus, message):
        if message.type == Gst.MessageType.ERROR:
            err, debug = message.parse_error()
            print(f"error: {err.message} ({debug})", file=sys.stderr)
            loop.quit()
        elif message.type == Gst.MessageType.EOS:
            loop.quit()

    def on_timeout():
        print(f"timed out after {state['count']} frames", file=sys.stderr)
        loop.quit()
        return False

    pipeline.get_by_name("sink").connect("new-sample", on_sample)
    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    GLib.timeout_add(int(a.timeout * 1000), on_timeout)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    data.close()
    times.close()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())

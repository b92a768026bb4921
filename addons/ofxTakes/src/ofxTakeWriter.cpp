#include "ofxTakeWriter.h"

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ofxRtspEncoder.h"

namespace {

// Block times in the file count in tenths of a millisecond: a frame's
// capture time survives to 0.1 ms (Matroska's usual millisecond would blur
// 187 frames a second into uneven steps), and a block still reaches 3.2 s
// from the start of its cluster (a signed 16-bit count).
constexpr gint64 kTimecodeScaleNs = 100000;
// A new cluster at least every second, and at a key frame after half a
// second: what a file cut short by a crash or a power cut loses is the
// cluster being written, at most about a second.
constexpr gint64 kMaxClusterNs = 1000000000;
constexpr gint64 kMinClusterNs = 500000000;
// How long a stream that was ended may take to reach the end of its file: the
// queue (kQueueBytes, about 80 frames at 640 x 480) encoded on a slow,
// loaded machine and written to a slow disk.
constexpr uint64_t kFinishNs = 10000000000ull;
// Frames the writer hands the pipeline ahead of its encoder (one encoding,
// one waiting); the camera's queue holds the rest.
constexpr guint64 kPipelineFrames = 2;
// Blocks made at the start, so a camera's frames find memory ready: the
// queue's usual depth (the writer's look every 10 ms at 187 frames a second,
// the frames in the pipeline) and some; the pool grows beyond them only
// while the queue does.
constexpr size_t kReadyBlocks = 8;
constexpr const char* kWriterThreadName = "eyeshare-take";
// The writer looks at its queue this often rather than being woken for each
// frame, so a frame thread makes no system call for the take: a frame waits
// at most this long before it goes to the encoder, and the queue holds a few.
constexpr std::chrono::milliseconds kWriterLook{10};

std::string describe(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text;
    if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT)
        text = "the disk is full";
    else
        text = error ? error->message : "an unknown error";
    // The element's own words add errno's ("Read-only file system") to a plain "Could not write".
    if (debug && error && error->code != GST_RESOURCE_ERROR_NO_SPACE_LEFT) {
        const std::string detail = debug;
        const size_t last = detail.find_last_of('\n');
        text += " (" + (last == std::string::npos ? detail : detail.substr(last + 1)) + ")";
    }
    if (error) g_error_free(error);
    g_free(debug);
    return text;
}

// The bus's first error while the pipeline starts, for why it did not.
std::string startError(GstBus* bus) {
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!message) return "it did not start";
    const std::string text = describe(message);
    gst_message_unref(message);
    return text;
}

}  // namespace

ofxTakeWriter::~ofxTakeWriter() {
    close();
    if (source) gst_object_unref(source);
    if (bus) gst_object_unref(bus);
    if (pipeline) gst_object_unref(pipeline);
}

bool ofxTakeWriter::open(const Setup& setup, std::string& why) {
    settings = setup;
    const std::string camera = "camera " + std::to_string(setup.number);
    frameBytes = uint64_t(setup.width) * 2 * uint64_t(setup.height);
    if (frameBytes == 0 || setup.frameRate <= 0) {
        why = camera + " has no picture yet";
        return false;
    }
    std::string line = "appsrc name=src format=time is-live=false do-timestamp=false block=true emit-signals=false ! ";
    // FFV1 keeps 4:2:2 planar (Y42B): the camera's bytes reordered, every one kept.
    if (setup.format == ofxTakeFormat::Lossless)
        line += "videoconvert ! video/x-raw,format=Y42B ! avenc_ffv1 name=encoder ! ";
    else
        line += ofxRtspEncoderLine(setup.h264Encoder) + "h264parse ! ";
    line += "matroskamux name=mux ! filesink name=sink";
    GError* error = nullptr;
    pipeline = gst_parse_launch(line.c_str(), &error);
    if (error) {
        why = "cannot record " + camera + ": " + error->message;
        g_error_free(error);
        return false;
    }
    bus = gst_element_get_bus(pipeline);
    source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline), "encoder");
    GstElement* mux = gst_bin_get_by_name(GST_BIN(pipeline), "mux");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");

    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT,
                                        setup.width, "height", G_TYPE_INT, setup.height, "framerate",
                                        GST_TYPE_FRACTION, setup.frameRate, 1, "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING, "progressive",
                                        "colorimetry", G_TYPE_STRING, "bt601", nullptr);
    g_object_set(source, "caps", caps, "max-buffers", kPipelineFrames, "max-bytes", guint64(0), nullptr);
    gst_caps_unref(caps);
    if (setup.format == ofxTakeFormat::H264)
        ofxRtspConfigureEncoder(encoder, setup.h264Encoder, setup.width, setup.height, setup.frameRate);
    const std::string app = "eyeshare " + setup.programVersion;
    g_object_set(mux, "timecodescale", kTimecodeScaleNs, "max-cluster-duration", kMaxClusterNs,
                 "min-cluster-duration", kMinClusterNs, "writing-app", app.c_str(), nullptr);
    // Every buffer the muxer hands on is written at once: a kill loses none.
    g_object_set(sink, "location", setup.videoPath.c_str(), nullptr);
    gst_util_set_object_arg(G_OBJECT(sink), "buffer-mode", "unbuffered");
    GstPad* muxerInput = gst_element_get_static_pad(mux, "video_0");
    if (muxerInput) {
        gst_pad_add_probe(muxerInput, GST_PAD_PROBE_TYPE_BUFFER, onMuxerInput, this, nullptr);
        gst_object_unref(muxerInput);
    }
    if (encoder) gst_object_unref(encoder);
    gst_object_unref(mux);
    gst_object_unref(sink);
    if (!muxerInput) {
        why = "cannot record " + camera + ": the muxer has no input";
        return false;
    }

    blocks = std::make_shared<ofxTakeBlocks>(size_t(frameBytes), kReadyBlocks);

    rowsFd = ::open(setup.rowsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string failure;
    if (rowsFd < 0 || !ofxTakeWriteAll(rowsFd, ofxTakeCsvHeader(setup.controlNames), failure)) {
        why = "cannot write " + setup.rowsPath + ": " + (rowsFd < 0 ? std::strerror(errno) : failure);
        return false;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        why = "cannot write " + setup.videoPath + ": " + startError(bus);
        return false;
    }
    videoFd = ::open(setup.videoPath.c_str(), O_RDONLY | O_CLOEXEC);
    writer = std::thread([this] { writeFrames(); });
    return true;
}

void ofxTakeWriter::begin(uint64_t startNs, uint64_t stopNs) {
    stop.store(stopNs);
    {
        std::lock_guard<std::mutex> hold(queueLock);
        start.store(startNs);
    }
    queueWake.notify_one();
}

void ofxTakeWriter::stopAt(uint64_t stopNs) {
    uint64_t now = stop.load();
    while (stopNs < now && !stop.compare_exchange_weak(now, stopNs)) {
    }
}

void ofxTakeWriter::offer(const ofxPS3EyeFrame& frame, std::vector<int> controls) {
    // Before the start is known, the writer thread sorts the frame out.
    const uint64_t from = start.load();
    if (from != UINT64_MAX && frame.captureNs < from) {
        ofxTakeRow before;
        before.number = frame.number;
        before.captureNs = frame.captureNs;
        before.lost = frame.lost;
        sawBeforeStart(before);
        return;
    }
    if (frame.captureNs >= stop.load()) {
        passedStop.store(true);
        return;
    }
    const bool fits = frame.yuyv && frame.width == settings.width && frame.height == settings.height &&
                      frame.yuyvStride >= frame.width * 2;
    uint8_t* block = nullptr;
    if (!streamEnding.load() && fits && queuedBytes.load() + frameBytes <= ofxTakeRecorder::kQueueBytes)
        block = blocks->take();
    if (!block) {
        dropped.fetch_add(1);
        return;
    }
    const size_t row = size_t(frame.width) * 2;
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(block + row * size_t(y), frame.yuyv + size_t(frame.yuyvStride) * size_t(y), row);
    // A copy the driver wrote over meanwhile is no frame of the camera's.
    if (!frame.isYuyvIntact()) {
        blocks->give(block);
        dropped.fetch_add(1);
        return;
    }
    Waiting waiting;
    waiting.block = block;
    waiting.row.number = frame.number;
    waiting.row.captureNs = frame.captureNs;
    waiting.row.captureRealtimeNs = frame.captureRealtimeNs;
    waiting.row.lost = frame.lost;
    waiting.row.controls = std::move(controls);
    {
        std::lock_guard<std::mutex> hold(queueLock);
        if (endAsked || quit) {
            blocks->give(block);
            dropped.fetch_add(1);
            return;
        }
        queue.push_back(std::move(waiting));
        queuedBytes.fetch_add(frameBytes);
    }
}

// The writer thread: the queue's frames into the pipeline, in order (it
// looks at the queue every kWriterLook; only an end wakes it), waiting
// for the pipeline (appsrc holds kPipelineFrames) as long as it takes; then
// the end of the stream once it was asked for and the queue is empty.
void ofxTakeWriter::writeFrames() {
    pthread_setname_np(pthread_self(), kWriterThreadName);
    for (;;) {
        Waiting next;
        {
            std::unique_lock<std::mutex> hold(queueLock);
            const auto waiting = [&] { return queue.empty() || start.load() == UINT64_MAX; };
            while (!quit && !endAsked && waiting()) queueWake.wait_for(hold, kWriterLook);
            if (quit) return;
            if (waiting()) break;
            next = std::move(queue.front());
            queue.pop_front();
            queuedBytes.fetch_sub(frameBytes);
        }
        const uint64_t from = start.load();
        if (next.row.captureNs < from) {
            sawBeforeStart(next.row);
            blocks->give(next.block);
            continue;
        }
        next.pts = next.row.captureNs - from;
        GstBuffer* buffer = ofxTakeBlocks::wrap(blocks, next.block);
        GST_BUFFER_PTS(buffer) = next.pts;
        GST_BUFFER_DTS(buffer) = next.pts;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / uint64_t(settings.frameRate);
        {
            std::lock_guard<std::mutex> hold(rowsLock);
            next.block = nullptr;
            inPipeline.push_back(std::move(next));
        }
        // Refused once the pipeline failed or stops: the row stays, dropped at the close.
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(source));
}

GstPadProbeReturn ofxTakeWriter::onMuxerInput(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    // Encoders may move their output's times into a segment of their own
    // (GStreamer's video encoders start it 1000 hours on, for room before
    // the first frame); the running time is what the frame was given.
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event) return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    gst_event_unref(event);
    if (GST_CLOCK_TIME_IS_VALID(running)) static_cast<ofxTakeWriter*>(self)->rowEntersFile(running);
    return GST_PAD_PROBE_OK;
}

void ofxTakeWriter::sawBeforeStart(const ofxTakeRow& row) {
    std::lock_guard<std::mutex> hold(beforeLock);
    if (sawBefore && row.captureNs <= beforeStart.captureNs) return;
    sawBefore = true;
    beforeStart.number = row.number;
    beforeStart.captureNs = row.captureNs;
    beforeStart.lost = row.lost;
}

// The frames missing between the newest frame before the start and the first
// written lie evenly between the two: those at or after the start count.
uint64_t ofxTakeWriter::lostSinceStart(const ofxTakeRow& first) {
    std::lock_guard<std::mutex> hold(beforeLock);
    const ofxTakeRow& b = beforeStart;
    if (!sawBefore || first.number <= b.number || first.lost < b.lost || first.captureNs <= b.captureNs) return 0;
    const uint64_t missing = first.number - b.number - 1;
    const uint64_t from = start.load();
    const uint64_t span = first.captureNs - b.captureNs;
    uint64_t after = 0;
    for (uint64_t j = 1; j <= missing; ++j)
        if (b.captureNs + span / (missing + 1) * j >= from) ++after;
    return std::min(after, first.lost - b.lost);
}

// Encoded frames keep their capture time (no encoder here reorders or holds
// back frames), which finds each one's row.
void ofxTakeWriter::rowEntersFile(uint64_t pts) {
    std::lock_guard<std::mutex> hold(rowsLock);
    while (!inPipeline.empty() && inPipeline.front().pts < pts) {
        inPipeline.pop_front();
        dropped.fetch_add(1);
    }
    if (inPipeline.empty() || inPipeline.front().pts != pts) return;
    ofxTakeRow row = std::move(inPipeline.front().row);
    inPipeline.pop_front();
    row.index = written;
    if (written == 0) {
        // Frames the stream lost before the take are not the take's.
        streamLostAtStart = row.lost - lostSinceStart(row);
        firstCapture = row.captureNs;
    } else if (row.number <= lastNumber) {
        // A new stream (the camera was unplugged, or set up again): its numbers start again.
        lostBefore += lastLost - streamLostAtStart;
        streamLostAtStart = 0;
        gaps.push_back({written, lastCapture, row.captureNs});
    }
    lastNumber = row.number;
    lastLost = row.lost;
    lastCapture = row.captureNs;
    ofxTakeAppendCsvRow(pendingRows, row);
    ++written;
}

void ofxTakeWriter::endStream(uint64_t nowNs) {
    streamEnding.store(true);
    endedAtNs = nowNs;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        endAsked = true;
    }
    queueWake.notify_one();
}

void ofxTakeWriter::advance(uint64_t nowNs, bool endNow) {
    if (finished.load()) return;
    const uint64_t stopNs = stop.load();
    const bool graceOver = stopNs != UINT64_MAX && nowNs >= stopNs + ofxTakeRecorder::kStopGraceNs;
    if (!streamEnding.load() && (endNow || passedStop.load() || graceOver)) endStream(nowNs);
    takeBusMessages();
    if (!finished.load() && streamEnding.load() && nowNs > endedAtNs + kFinishNs) {
        fail("camera " + std::to_string(settings.number) + "'s video was not finished within " +
             std::to_string(kFinishNs / 1000000000ull) + " s");
        finished.store(true);
    }
}

void ofxTakeWriter::takeBusMessages() {
    while (GstMessage* message =
               gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            fail("camera " + std::to_string(settings.number) + "'s video (" + settings.videoPath +
                 ") cannot be written: " + describe(message));
            streamEnding.store(true);
        }
        finished.store(true);
        gst_message_unref(message);
    }
}

void ofxTakeWriter::fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(failureLock);
    if (failed.empty()) failed = why;
}

std::string ofxTakeWriter::failure() const {
    std::lock_guard<std::mutex> hold(failureLock);
    return failed;
}

void ofxTakeWriter::sync() {
    if (rowsFd < 0) return;
    std::string rows;
    {
        std::lock_guard<std::mutex> hold(rowsLock);
        rows.swap(pendingRows);
    }
    std::string why;
    const off_t whole = lseek(rowsFd, 0, SEEK_CUR);
    bool wrote = ofxTakeWriteAll(rowsFd, rows, why);
    // A row cut short (a full disk) goes: the file keeps whole rows only.
    if (!wrote && whole >= 0 && ftruncate(rowsFd, whole) == 0) lseek(rowsFd, whole, SEEK_SET);
    if (wrote && fdatasync(rowsFd) != 0) wrote = false, why = std::strerror(errno);
    if (!wrote)
        fail("camera " + std::to_string(settings.number) + "'s rows (" + settings.rowsPath +
             ") cannot be written: " + why);
    if (videoFd >= 0 && fdatasync(videoFd) != 0)
        fail("camera " + std::to_string(settings.number) + "'s video (" + settings.videoPath +
             ") cannot be written: " + std::strerror(errno));
}

void ofxTakeWriter::close() {
    streamEnding.store(true);
    {
        std::lock_guard<std::mutex> hold(queueLock);
        quit = true;
    }
    queueWake.notify_one();
    // Stopping the pipeline also ends a push the writer waits in.
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    if (writer.joinable()) writer.join();
    {
        std::lock_guard<std::mutex> hold(queueLock);
        dropped.fetch_add(queue.size());
        for (Waiting& waiting : queue) blocks->give(waiting.block);
        queue.clear();
        queuedBytes.store(0);
    }
    {
        std::lock_guard<std::mutex> hold(rowsLock);
        dropped.fetch_add(inPipeline.size());
        inPipeline.clear();
    }
    sync();
    if (rowsFd >= 0) ::close(rowsFd);
    if (videoFd >= 0) ::close(videoFd);
    rowsFd = videoFd = -1;
    finished.store(true);
}

ofxTakeWriter::Counts ofxTakeWriter::counts() const {
    Counts c;
    std::lock_guard<std::mutex> hold(rowsLock);
    c.written = written;
    c.lost = written ? lostBefore + lastLost - streamLostAtStart : 0;
    c.dropped = dropped.load();
    c.firstCaptureNs = firstCapture;
    c.lastCaptureNs = lastCapture;
    c.gaps = gaps;
    return c;
}

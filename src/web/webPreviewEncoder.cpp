#include "web/webPreviewEncoder.h"

#include <chrono>

#include "web/webImages.h"

namespace {
// A watched camera's slot is asked for frames this long ahead, so that a
// tick late on a loaded machine loses none; once nobody watches, the slot
// stops keeping frames after this.
constexpr int wantAheadMs = 500;
// The slot keeps a frame at most this often: a little under the interval,
// so that every tick finds a new one.
constexpr int keepSpacingMs = webPreviewEncoder::intervalMs - 5;
// A frame older than this is not shown: the one a slot still holds from
// when the camera was last watched, or a camera that stopped.
constexpr uint64_t staleNs = 1000000000u;
}  // namespace

webPreviewEncoder::webPreviewEncoder(std::function<void()> ready)
    : ready(std::move(ready)), thread([this] { run(); }) {}

webPreviewEncoder::~webPreviewEncoder() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void webPreviewEncoder::watch(Watched cameras) {
    std::lock_guard<std::mutex> lock(mutex);
    watched = std::move(cameras);
}

std::vector<std::shared_ptr<const webPreviewEncoder::Picture>> webPreviewEncoder::take() {
    std::map<int, std::shared_ptr<const Picture>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(made);
    }
    std::vector<std::shared_ptr<const Picture>> pictures;
    for (auto& entry : taken) pictures.push_back(std::move(entry.second));
    return pictures;
}

void webPreviewEncoder::run() {
    // The frame each camera's last picture was made from: its number and time.
    std::map<int, std::pair<uint64_t, uint64_t>> encoded;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stopping; });
        if (stopping) break;
        const Watched now = watched;
        lock.unlock();
        std::map<int, std::pair<uint64_t, uint64_t>> stillWatched;
        bool any = false;
        for (const auto& [number, slot] : now) {
            if (!slot) continue;
            slot->want(wantAheadMs, keepSpacingMs);
            const auto frame = slot->newest();
            auto last = encoded.find(number);
            const std::pair<uint64_t, uint64_t> which{frame ? frame->sequence : 0, frame ? frame->completedNs : 0};
            stillWatched[number] = last == encoded.end() ? std::pair<uint64_t, uint64_t>{} : last->second;
            if (!frame || (last != encoded.end() && last->second == which)) continue;
            const uint64_t nowNs = webFrameSlot::nowNs();
            if (nowNs > frame->completedNs && nowNs - frame->completedNs > staleNs) continue;
            auto picture = std::make_shared<Picture>();
            picture->camera = number;
            picture->sequence = frame->sequence;
            picture->jpeg = webPreviewJpeg(*frame, maxWidth);
            stillWatched[number] = which;
            if (picture->jpeg.empty()) continue;
            std::lock_guard<std::mutex> leave(mutex);
            made[number] = std::move(picture);
            any = true;
        }
        // A camera watched again later starts afresh.
        encoded.swap(stillWatched);
        if (any && ready) ready();
        lock.lock();
    }
}

// Feeds arbitrary segments to libframeshare through its C interface, over a
// real file in /dev/shm, so that the library's own opening, reading and
// waiting code runs on it, and checks what must hold whatever the file holds:
// - no call ends the process (a fault) or waits past its time-out (libFuzzer's
//   -timeout catches that);
// - every call returns a status of frameshare.h;
// - a frame reported lies within the file: its bytes are no more than the
//   file holds.
//
// Input: byte 0 holds flags, bytes 1-4 the file's size when it is opened and
// bytes 5-8 the size it is cut to under the open reader (little-endian, each
// modulo maxFileBytes + 1); the rest are the file's bytes from its start
// (header, slots, pixels). Flags: bit 0 makes the header's owner this process
// (a live server), bit 1 writes a valid magic, version, header size and
// pixel format, bit 2 the server's name, bit 3 cuts the file under the open
// reader, bits 4-5 pick fs_read's and fs_wait_any's time-out (0, 1 or 2 ms).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FrameShareFile.h"
#include "FrameShareLayout.h"
#include "FrameShareNames.h"
#include "frameshare.h"

using namespace frameshare;

namespace {

#define CHECK(cond)                                                \
    do {                                                           \
        if (!(cond)) {                                             \
            std::fprintf(stderr, "invariant failed: %s\n", #cond); \
            std::abort();                                          \
        }                                                          \
    } while (0)

// Room for a header, both slots' regions and frames of some hundred
// kilobytes, small enough to keep each input quick.
constexpr uint32_t maxFileBytes = 1u << 20;
constexpr size_t controlBytes = 9;

const std::string& serverName() {
    static const std::string name = "fuzz " + std::to_string(getpid());
    return name;
}

const std::string& file() {
    static const std::string path = segmentPath(segmentName(serverName()));
    return path;
}

void removeFile() { unlink(file().c_str()); }

uint32_t sizeAt(const uint8_t* p) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return v % (maxFileBytes + 1);
}

bool isStatus(int status) { return status <= FS_OK && status >= FS_ERROR_NO_MEMORY; }

// The header's fields the flags ask for, written over the input's bytes.
void force(std::vector<uint8_t>& bytes, uint8_t flags) {
    if (bytes.size() < sizeof(Header)) bytes.resize(sizeof(Header), 0);
    auto* h = reinterpret_cast<Header*>(bytes.data());
    if (flags & 1) {
        h->ownerPid = getpid();
        h->state.store(stateLive, std::memory_order_relaxed);
    }
    if (flags & 2) {
        h->magic.store(magic, std::memory_order_relaxed);
        h->version = version;
        h->headerBytes = static_cast<uint32_t>(headerBytes);
        h->pixelFormat = pixelFormatRGBA;
    }
    if (flags & 4) {
        std::memset(h->name, 0, sizeof h->name);
        std::memcpy(h->name, serverName().data(), serverName().size());
    }
}

void checkFrame(int status, const fs_frame& frame, uint64_t fileBytes) {
    CHECK(isStatus(status));
    if (status == FS_OK || status == FS_ERROR_BUFFER_TOO_SMALL) {
        CHECK(frame.bytes <= fileBytes);
        CHECK(frame.bytes == uint64_t(frame.stride) * frame.height);
        CHECK(frame.stride == 4ull * frame.width);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(removeFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < controlBytes) return 0;
    const uint8_t flags = data[0];
    const uint32_t openBytes = sizeAt(data + 1);
    const uint32_t cutBytes = sizeAt(data + 5);
    std::vector<uint8_t> bytes(data + controlBytes, data + size);
    force(bytes, flags);
    if (bytes.size() > openBytes) bytes.resize(openBytes);

    const int fd = open(file().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CHECK(fd >= 0);
    CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    CHECK(ftruncate(fd, openBytes) == 0);

    fs_server_info* list = nullptr;
    size_t count = 0;
    CHECK(fs_list_servers(&list, &count) == FS_OK);
    fs_free_servers(list);

    fs_reader* reader = nullptr;
    const int opened = fs_open(serverName().c_str(), &reader);
    CHECK(isStatus(opened));
    CHECK((opened == FS_OK) == (reader != nullptr));
    if (reader) {
        uint64_t fileBytes = openBytes;
        if (flags & 8) {
            CHECK(ftruncate(fd, cutBytes) == 0);
            fileBytes = cutBytes;
        }
        static std::vector<uint8_t> pixels(maxFileBytes);
        fs_frame frame{};
        checkFrame(fs_copy_newest(reader, nullptr, 0, &frame), frame, fileBytes);
        checkFrame(fs_copy_newest(reader, pixels.data(), pixels.size(), &frame), frame, fileBytes);
        checkFrame(fs_read(reader, (flags >> 4) & 3, pixels.data(), pixels.size(), &frame), frame, fileBytes);
        checkFrame(fs_read(reader, 0, pixels.data(), 16, &frame), frame, fileBytes);
        // The wait on several readers looks at the same segment (twice: two entries, one NULL between).
        fs_reader* readers[] = {reader, nullptr, reader};
        int ready[3] = {-1, -1, -1};
        const int waited = fs_wait_any(readers, 3, (flags >> 4) & 3, ready);
        CHECK(waited == FS_ERROR_TIMED_OUT || waited == 2);
        CHECK(ready[1] == 0 && ready[0] == ready[2] && ready[0] == (waited == 2 ? 1 : 0));
        (void)fs_frames_published(reader);
        (void)fs_owner_pid(reader);
        CHECK(isStatus(fs_status_of(reader)));
        CHECK(isStatus(fs_reopen(reader)));
        CHECK(isStatus(fs_read(reader, 0, pixels.data(), pixels.size(), &frame)));
        fs_close(reader);
    }
    close(fd);
    return 0;
}

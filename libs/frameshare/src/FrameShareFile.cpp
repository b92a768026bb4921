/*
 * Opens and classifies the file under a segment name, then reads it by descriptor alone.
 * openSegmentFile hands out a descriptor only for a regular file of the effective user holding at
 * least a header; readHeader then copies the header through readExactly, and isServerHeader and
 * isLiveServer judge that copy. The size seen at opening can change later, so fileBytes asks again
 * and readExactly reports a short file as failure. describeOccupant works from the path instead,
 * for messages.
 */
#include "FrameShareFile.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FrameShareSegment.h"

namespace frameshare {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device node";
}

std::string accountName(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 for no fixed limit, hence the fallback size. `found` points into `entry`
    // and its name into `buffer`, so the name is copied into the returned string before both go.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return "user id " + std::to_string(uid);
}

}  // namespace

// Drops the name's leading slash because the folder already ends in one: "/frameshare.1000.cam"
// gives "/dev/shm/frameshare.1000.cam".
std::string segmentPath(const std::string& segmentName) { return segmentFolder + segmentName.substr(1); }

SegmentFile openSegmentFile(const std::string& segmentName) {
    SegmentFile found;
    // Never waits (a FIFO), never follows a link, never becomes a terminal.
    const int fd = open(segmentPath(segmentName).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            case ENOENT: found.kind = SegmentFile::Kind::missing; break;
            case ELOOP:   // a link
            case ENXIO:   // a socket
            case EACCES:  // another account's, not readable by us
            case EPERM: found.kind = SegmentFile::Kind::notOurs; break;
            default:
                found.kind = SegmentFile::Kind::unreadable;
                found.error = errno;
        }
        return found;
    }
    struct stat info;
    // Looks at the opened descriptor, not the path again, so the file checked is the one later
    // read even if the name is replaced meanwhile.
    if (fstat(fd, &info) != 0) {
        found.kind = SegmentFile::Kind::unreadable;
        found.error = errno;
    } else if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        found.kind = SegmentFile::Kind::notOurs;
    } else if (static_cast<uint64_t>(info.st_size) < headerBytes) {
        found.kind = SegmentFile::Kind::tooShort;
    } else {
        // The one outcome that keeps the descriptor, now the caller's to close; the other branches
        // fall through to close(fd) and leave `found.fd` at -1.
        found.kind = SegmentFile::Kind::segment;
        found.fd = fd;
        return found;
    }
    close(fd);
    return found;
}

std::string describeOccupant(const std::string& path) {
    struct stat info;
    // lstat describes a link itself rather than its target.
    if (lstat(path.c_str(), &info) != 0) return "";
    return kindOf(info.st_mode) + " of the account " + accountName(info.st_uid);
}

bool readExactly(int fd, void* buffer, std::size_t bytes, uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (bytes > 0) {
        const ssize_t n = pread(fd, out, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file, negative a real error. The buffer may already be partly
        // filled, so its contents count only when true is returned.
        if (n <= 0) return false;
        out += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool fileBytes(int fd, uint64_t& bytes) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < 0) return false;
    bytes = static_cast<uint64_t>(info.st_size);
    return true;
}

bool readHeader(int fd, Header& copy) { return readExactly(fd, &copy, sizeof copy, 0); }

bool isServerHeader(const Header& h) {
    // The magic is written last at creation, so a match means the fields before it were filled in;
    // the other compares turn away a different layout.
    return h.magic.load(std::memory_order_relaxed) == magic && h.version == version && h.headerBytes == headerBytes &&
           h.pixelFormat == pixelFormatRGBA;
}

bool isLiveServer(const Header& h) {
    return isServerHeader(h) && h.state.load(std::memory_order_relaxed) == stateLive && processAlive(h.ownerPid);
}

}  // namespace frameshare

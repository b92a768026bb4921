/* libframeshare: read the frames that eyeshare's frame servers offer.
 *
 * A frame server is a named shared-memory segment of one user on this
 * machine ("Camera 1 Output"); it holds the newest frame of its source, RGBA,
 * with the time the camera captured it, the camera's frame number and the
 * count of frames lost. Any program of the same user can read it.
 *
 * A camera of another machine is read the same way from the raw mount of
 * its eyeshare's RTSP server (fs_open_url, "rtsp://HOST:PORT/cameraN/raw"):
 * the camera's exact YUYV converted to RGBA here, each frame with its
 * capture time on the sending machine's wall clock. fs_wait_any waits for
 * the first of several readers, local and remote alike.
 *
 *     fs_reader* r;
 *     if (fs_open("Camera 1 Output", &r) == FS_OK) {
 *         fs_frame f;
 *         static uint8_t pixels[640 * 480 * 4];
 *         if (fs_read(r, 1000, pixels, sizeof pixels, &f) == FS_OK)
 *             printf("frame %llu captured at %llu ns\n", (unsigned long long)f.number,
 *                    (unsigned long long)f.capture_ns);
 *         fs_close(r);
 *     }
 *
 * Threads: the functions on one reader are called from one thread at a time;
 * different readers are independent. fs_list_servers may be called from any
 * thread. Nothing here installs a signal handler; the only thread of the
 * library's own is the one that serves remote readers (fs_open_url).
 *
 * Time-outs follow poll(2): 0 returns at once, a negative value waits for
 * ever (until a frame comes, or the server closes or its process dies), any
 * other is waited in full.
 *
 * No segment can crash or stall a reader: whatever a file under a server's
 * name holds, or becomes while it is read (cut short, rewritten), a call
 * ends with a status.
 */
#ifndef FRAMESHARE_H
#define FRAMESHARE_H

#include <stddef.h>
#include <stdint.h>

#if defined(FRAMESHARE_BUILDING)
#define FS_API __attribute__((visibility("default")))
#else
#define FS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FS_NAME_BYTES 256    /* a server name, NUL included */
#define FS_PLACE_BYTES 64    /* a server's place ("bus 1 port 2.3"), NUL included */

/* What a call came to. Every failure is negative. */
typedef enum fs_status {
    FS_OK = 0,
    FS_ERROR_NOT_FOUND = -1,      /* no live server has that name */
    FS_ERROR_ACCESS = -2,         /* what lies under the name is not this user's, not a regular file, or unreadable */
    FS_ERROR_TIMED_OUT = -3,      /* no new frame within the time-out */
    FS_ERROR_SERVER_GONE = -4,    /* the server closed, or its process died */
    FS_ERROR_VERSION = -5,        /* a segment of a layout this library does not know */
    FS_ERROR_CORRUPT = -6,        /* the segment is truncated or its contents are impossible */
    FS_ERROR_BUFFER_TOO_SMALL = -7, /* the frame needs more bytes: fs_frame.bytes says how many */
    FS_ERROR_NO_FRAME = -8,       /* the server has published nothing yet */
    FS_ERROR_INVALID = -9,        /* a null pointer or an empty name */
    FS_ERROR_NO_MEMORY = -10,
    FS_ERROR_AUTH = -11,          /* the RTSP server refused the user name or password */
    FS_ERROR_UNREACHABLE = -12,   /* the RTSP server could not be reached, or did not serve the stream */
    FS_ERROR_UNSUPPORTED = -13    /* no raw mount's URL, or this system cannot read RTSP (GStreamer missing) */
} fs_status;

/* A sentence for a status, in English; never null, never to be freed. */
FS_API const char* fs_strerror(int status);

/* One server as listed. */
typedef struct fs_server_info {
    char name[FS_NAME_BYTES];    /* as the server gave it */
    char place[FS_PLACE_BYTES];  /* where its frames come from; "" when not given */
    uint32_t width, height;      /* of the newest frame; 0 before the first */
    uint64_t frames;             /* frames published so far */
    uint64_t lost;               /* frames its source lost, as of the newest frame */
    int32_t owner_pid;           /* the process that publishes */
} fs_server_info;

/* The live servers of the calling user, sorted by name, in an array the
 * library allocates: free it with fs_free_servers. *count may be 0. */
FS_API int fs_list_servers(fs_server_info** servers, size_t* count);
FS_API void fs_free_servers(fs_server_info* servers);

/* A reader of one server: from fs_open, valid until fs_close. */
typedef struct fs_reader fs_reader;

/* Opens the live server of that name. On failure *reader is set to NULL. */
FS_API int fs_open(const char* name, fs_reader** reader);
/* Ends the reader; NULL is ignored. The server is not affected. */
FS_API void fs_close(fs_reader* reader);

/* One frame's description. */
typedef struct fs_frame {
    uint32_t width, height;  /* in pixels */
    uint32_t stride;         /* bytes from one row to the next: 4 * width */
    uint32_t top_first;      /* 1: row 0 is the top of the picture; 0: the bottom */
    size_t bytes;            /* stride * height: what the buffer must hold */
    uint64_t number;         /* the source's frame number (a camera's, from 1 per stream) */
    uint64_t lost;           /* frames the source lost before this one */
    uint64_t capture_ns;     /* CLOCK_MONOTONIC when it was captured */
    uint64_t capture_realtime_ns; /* the same instant on CLOCK_REALTIME, ns since the epoch */
    uint64_t publish_index;  /* the server's count when it published this frame, from 1 */
    uint64_t publish_ns;     /* CLOCK_MONOTONIC when the server published it */
} fs_frame;

/* Waits up to timeout_ms for a frame newer than the last one this reader
 * read, then copies the newest into `buffer` (RGBA, rows packed, as
 * fs_frame.top_first says) and describes it. A reader that fell behind gets
 * the newest frame; the gap in `number` says how many it did not see.
 * With FS_ERROR_BUFFER_TOO_SMALL, `frame` says the size and nothing is
 * counted as read. buffer may be NULL with capacity 0 to learn the size. */
FS_API int fs_read(fs_reader* reader, int timeout_ms, void* buffer, size_t capacity, fs_frame* frame);

/* Copies the newest frame whether or not it was read before; never waits. */
FS_API int fs_copy_newest(fs_reader* reader, void* buffer, size_t capacity, fs_frame* frame);

/* FS_OK while the server is live, FS_ERROR_SERVER_GONE once it closed or its
 * process died. A server that comes back under the same name is a new
 * segment: open it again (fs_reopen keeps the reader and its handle). */
FS_API int fs_status_of(const fs_reader* reader);
FS_API int fs_reopen(fs_reader* reader);

/* A reader of a camera served over RTSP by eyeshare on this or another
 * machine: `url` is its raw mount, rtsp://[USER:PASSWORD@]HOST[:PORT]/cameraN/raw
 * (user name and password percent-encoded as in any URL). Waits up to
 * timeout_ms (poll(2)'s rule) for the server's answer and the first frame;
 * FS_OK once the stream is set up, even when no frame came yet. Fails with
 * FS_ERROR_AUTH (wrong credentials: never tried again by itself, so the
 * server's limit on guesses is not spent), FS_ERROR_NOT_FOUND (no such
 * mount), FS_ERROR_UNREACHABLE, FS_ERROR_TIMED_OUT or FS_ERROR_UNSUPPORTED.
 *
 * The reader then connects again by itself whenever the stream ends or goes
 * quiet (a machine off the network, a link down): meanwhile fs_read times
 * out and fs_status_of says FS_ERROR_SERVER_GONE; frames come again once the
 * server is back. Its frames: `number` counts the frame periods since the
 * reader's first frame (a gap: frames lost on the way, or by the camera),
 * `lost` those gaps, `capture_realtime_ns` the capture on the sending
 * machine's wall clock (0 for a frame that carries none), `capture_ns` the
 * capture on this machine's CLOCK_MONOTONIC only when the server is this
 * machine (a loopback address), otherwise 0; `publish_index` counts the
 * frames received, `publish_ns` is when each arrived here (CLOCK_MONOTONIC).
 *
 * GStreamer (rtspsrc, rtpvrawdepay) is loaded with the first call, from the
 * library's module frameshare/rtsp.so beside it: programs that read only
 * local servers never load it. One thread of the library's own then serves
 * every remote reader's connection of the process (GStreamer adds its own
 * per stream). */
FS_API int fs_open_url(const char* url, int timeout_ms, fs_reader** reader);

/* The most readers one fs_wait_any waits on. */
#define FS_WAIT_MAX 128

/* Waits up to timeout_ms (poll(2)'s rule) until at least one of `count`
 * readers is ready, which is when fs_read on it would not wait: it has a
 * frame it did not read yet, or its server is gone, or it failed (fs_read
 * then says why). NULL entries are passed over. Returns how many are ready
 * and, when `ready` is not NULL, sets ready[i] to 1 for each of them and 0
 * for the others; FS_ERROR_TIMED_OUT when none became ready in time,
 * FS_ERROR_INVALID for a null array or a count above FS_WAIT_MAX. It sleeps
 * in the kernel on every reader at once (futex_waitv(2)); a server whose
 * program died is noticed within a tenth of a second, as in fs_read. Calls
 * on the readers given follow their own rule: one thread at a time each. */
FS_API int fs_wait_any(fs_reader* const* readers, size_t count, int timeout_ms, int* ready);

/* The name the reader was opened with (for a URL: without its password),
 * and the server's publishing process (0 for a remote reader). */
FS_API const char* fs_name(const fs_reader* reader);
FS_API int32_t fs_owner_pid(const fs_reader* reader);
/* Frames the server has published so far (a remote reader: frames received). */
FS_API uint64_t fs_frames_published(const fs_reader* reader);

#ifdef __cplusplus
}
#endif

#endif

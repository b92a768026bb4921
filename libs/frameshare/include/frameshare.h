/* libframeshare: read the frames that eyeshare's frame servers offer.
 *
 * A frame server is a named shared-memory segment of one user on this
 * machine ("Camera 1 Output"); it holds the newest frame of its source, RGBA,
 * with the time the camera captured it, the camera's frame number and the
 * count of frames lost. Any program of the same user can read it.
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
 * thread. Nothing here keeps a thread or a signal handler of its own.
 *
 * Time-outs follow poll(2): 0 returns at once, a negative value waits for
 * ever (until a frame comes, or the server closes or its process dies).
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
    FS_ERROR_NO_MEMORY = -10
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

/* The name the reader was opened with, and the server's publishing process. */
FS_API const char* fs_name(const fs_reader* reader);
FS_API int32_t fs_owner_pid(const fs_reader* reader);
/* Frames the server has published so far. */
FS_API uint64_t fs_frames_published(const fs_reader* reader);

#ifdef __cplusplus
}
#endif

#endif

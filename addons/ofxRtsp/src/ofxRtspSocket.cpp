// linux/tcp.h, not netinet/tcp.h: glibc's tcp_info stops before
// tcpi_bytes_acked.
#include "ofxRtspSocket.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

bool ofxRtspReadSocketProgress(int fd, ofxRtspSocketProgress& progress) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    // The kernel sets size to what it filled in, so a shorter struct without this field is told
    // apart from a true count of zero.
    if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return false;
    int waiting = 0;
    if (ioctl(fd, SIOCOUTQ, &waiting) != 0) return false;
    // Written only after both calls succeed: on false the caller's values stay as they were.
    progress.acknowledged = info.tcpi_bytes_acked;
    progress.waiting = waiting;
    return true;
}

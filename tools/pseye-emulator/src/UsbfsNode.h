#pragma once
// One emulated /dev/bus/usb/BBB/DDD node: answers the usbfs ioctls that libusb
// sends, queues URBs, completes them from the camera model and hands them back
// on reap. Its node is a FIFO kept full, and drained by a page while a URB
// waits to be reaped, so that libusb's poll() sees POLLOUT exactly when usbfs
// would report one (a regular file would always be "ready" and make libusb spin).

#include <umockdev.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CameraModel.h"

namespace pseye_emu {

class UsbfsNode {
public:
    // camera may be null: a device that only stalls its control requests.
    // fullSpeed: the device answers USBDEVFS_GET_SPEED with full speed, not high speed.
    UsbfsNode(std::string devnode, std::string fifoPath, std::shared_ptr<CameraModel> camera, bool paced,
              bool fullSpeed = false);
    ~UsbfsNode();
    UsbfsNode(const UsbfsNode&) = delete;
    UsbfsNode& operator=(const UsbfsNode&) = delete;

    bool attach(UMockdevTestbed* testbed, std::string& error);
    // Called once, outside the node's lock, after an unplug.
    void onUnplugged(std::function<void()> callback);

    void wake();
    // Pending and later transfers end with -ENODEV, later ioctls fail with ENODEV;
    // the removal (the unplugged callback) follows after `removalDelay`, as on
    // Linux, where a device's transfers fail before udev announces its removal.
    void unplug(std::chrono::milliseconds removalDelay = std::chrono::milliseconds(0));
    bool unplugged() const;
    // Control requests left to the host's timeout that it has not given up on yet.
    size_t unansweredControls() const;
    // Requests to claim an interface, granted or not.
    uint64_t claimRequests() const { return claims.load(); }
    // Unplugs and stops serving the camera model, which may then be destroyed.
    void retire();
    // Makes opening the node fail (the node becomes a directory: EISDIR).
    void makeUnopenable();
    // Makes opening the node for writing fail with EACCES, for root too: the
    // node becomes a link to a read-only sysfs attribute, which the kernel
    // refuses to open for writing whoever asks.
    void makeUnwritable();

private:
    struct Urb {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* urbData;  // resolved struct usbdevfs_urb
        UMockdevIoctlData* buffer;   // resolved data buffer
        unsigned long address;       // the URB's address in the client
    };

    static gboolean handleIoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void clientVanishedThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    void handleIoctl(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client);
    void discard(UMockdevIoctlClient* client);
    void reap(UMockdevIoctlClient* client);
    // Answers `client` with success `ms` later, from the thread that handles
    // ioctls, which goes on with other requests meanwhile.
    static void completeLater(UMockdevIoctlClient* client, int64_t ms);
    void dropClient(UMockdevIoctlClient* client);
    UMockdevIoctlData* reuseBuffer(UMockdevIoctlClient* client, UMockdevIoctlData* urbData);
    void keepBuffer(UMockdevIoctlClient* client, UMockdevIoctlData* buffer);
    void completeLocked(Urb urb, int status, int actualLength);
    void syncFifoLocked();
    void unplugLocked();
    void streamLoop();

    const std::string devnode;
    const std::string fifoPath;
    std::shared_ptr<CameraModel> model() const;  // null once retired

    std::shared_ptr<CameraModel> camera;  // guarded by mutex
    const bool paced;
    const bool fullSpeed;
    UMockdevIoctlBase* handler = nullptr;
    int fifoFd = -1;
    bool fifoDrained = false;
    // The host's current round of reaps: who reaps, and the answers left, its closing EAGAIN included.
    UMockdevIoctlClient* roundClient = nullptr;  // guarded by mutex, as is roundLeft
    size_t roundLeft = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Urb> pendingBulk;
    std::deque<Urb> pendingControl;  // left to the host's timeout: the control-timeout fault
    std::deque<Urb> reapable;
    struct KnownBuffer {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* data;
    };
    std::deque<KnownBuffer> knownBuffers;
    bool gone = false;
    bool stopping = false;
    std::atomic<uint64_t> claims{0};
    std::function<void()> unpluggedCallback;
    std::thread streamer;
    std::thread remover;  // announces a late removal
};

}  // namespace pseye_emu

/*
 * Plays the kernel's side of a USB device node: it answers a client's ioctls and shows through a
 * FIFO when a transfer can be reaped. A submitted URB waits in a pending queue until the camera
 * model, a discard or an unplug completes it, then moves to the reapable queue for its client to
 * collect. Control requests are answered during the submit, while a streamer thread fills video
 * transfers. One mutex guards the queues, the FIFO state and the stop flags, and methods ending in
 * Locked expect it to be held. Attach comes first, and retire ends the threads.
 */
#include "UsbfsNode.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace pseye_emu {
namespace {

constexpr unsigned char kVideoEndpoint = 0x81;
constexpr unsigned kInterfaceCount = 3;
constexpr size_t kSetupSize = 8;
constexpr size_t kPipePage = 4096;
constexpr size_t kKnownBuffers = 8;  // a few transfers per client are enough

UMockdevIoctlData* ref(UMockdevIoctlData* d) { return static_cast<UMockdevIoctlData*>(g_object_ref(d)); }

usbdevfs_urb* urbOf(UMockdevIoctlData* d) { return reinterpret_cast<usbdevfs_urb*>(d->data); }

// Resolves the ioctl argument as a pointer to `size` bytes; null on failure.
UMockdevIoctlData* resolveArg(UMockdevIoctlClient* client, size_t size) {
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

}  // namespace

UsbfsNode::UsbfsNode(std::string devnode, std::string fifoPath, std::shared_ptr<CameraModel> camera, bool paced,
                     bool fullSpeed)
    : devnode(std::move(devnode)),
      fifoPath(std::move(fifoPath)),
      camera(std::move(camera)),
      paced(paced),
      fullSpeed(fullSpeed) {}

// Hands out a shared copy, so a caller's camera stays alive even if retire clears the member
// meanwhile.
std::shared_ptr<CameraModel> UsbfsNode::model() const {
    std::lock_guard<std::mutex> lock(mutex);
    return camera;
}

// Retiring comes first because it joins the threads, and the streamer writes to the FIFO whenever
// it completes a transfer.
UsbfsNode::~UsbfsNode() {
    retire();
    if (handler) g_object_unref(handler);
    if (fifoFd >= 0) close(fifoFd);
}

bool UsbfsNode::attach(UMockdevTestbed* testbed, std::string& error) {
    unlink(fifoPath.c_str());
    if (mkfifo(fifoPath.c_str(), 0666) != 0) {
        error = "cannot make FIFO " + fifoPath + ": " + std::strerror(errno);
        return false;
    }
    // Opening for both reading and writing lets one descriptor fill and drain the pipe, and spares
    // the open from waiting for a peer. Non-blocking mode is what ends the fill loop in
    // syncFifoLocked once the pipe is full.
    fifoFd = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifoFd < 0) {
        error = "cannot open FIFO " + fifoPath + ": " + std::strerror(errno);
        return false;
    }
    {
        // Fills the pipe before the ioctl handler is attached, so that the node starts out as
        // having nothing to reap.
        std::lock_guard<std::mutex> lock(mutex);
        syncFifoLocked();
    }
    handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handleIoctlThunk), this);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(clientVanishedThunk), this);
    GError* gerror = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler, &gerror)) {
        error = std::string("cannot attach ioctl handler: ") + (gerror ? gerror->message : "?");
        if (gerror) g_error_free(gerror);
        return false;
    }
    // Without a camera no thread is needed, since submit refuses video transfers then.
    if (camera) streamer = std::thread([this] { streamLoop(); });
    return true;
}

// Must be set before the unplug: unplug copies the callback once, and later calls return early, so
// one set afterwards is not run.
void UsbfsNode::onUnplugged(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex);
    unpluggedCallback = std::move(callback);
}

void UsbfsNode::wake() { changed.notify_all(); }

bool UsbfsNode::unplugged() const {
    std::lock_guard<std::mutex> lock(mutex);
    return gone;
}

// Counts control transfers that were left to time out and have not yet been discarded, failed by
// an unplug or dropped with their client.
size_t UsbfsNode::unansweredControls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pendingControl.size();
}

void UsbfsNode::unplug(std::chrono::milliseconds removalDelay) {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Makes repeated calls harmless: the transfers are failed and the callback is started by
        // the first call only.
        if (gone) return;
        unplugLocked();
        callback = unpluggedCallback;
    }
    // The lock has to be released by here, because model() takes the same non-recursive mutex. The
    // callback also runs without it, so it may call back into this node.
    if (auto m = model()) m->markUnplugged();
    if (!callback) return;
    if (removalDelay.count() <= 0) return callback();
    // Retiring the node announces the removal at once, still after the failures.
    std::lock_guard<std::mutex> lock(mutex);
    // A separate thread waits out the delay, so the caller, which may be the streamer itself, is
    // not held up. The wait ends early only when stopping is set, as other notifications fail the
    // predicate.
    remover = std::thread([this, callback, removalDelay] {
        {
            std::unique_lock<std::mutex> waitLock(mutex);
            changed.wait_for(waitLock, removalDelay, [this] { return stopping; });
        }
        callback();
    });
}

// Fails everything still pending with -ENODEV but leaves it reapable, so the client can collect
// each transfer before it sees the device as gone.
void UsbfsNode::unplugLocked() {
    gone = true;
    for (auto* queue : {&pendingBulk, &pendingControl}) {
        while (!queue->empty()) {
            completeLocked(queue->front(), -ENODEV, 0);
            queue->pop_front();
        }
    }
    changed.notify_all();
}

void UsbfsNode::retire() {
    unplug();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // Joined without the lock, which both threads need in order to finish. The camera is let go
    // only afterwards, since streamLoop uses the member directly.
    if (streamer.joinable()) streamer.join();
    if (remover.joinable()) remover.join();
    std::lock_guard<std::mutex> lock(mutex);
    camera = nullptr;
}

void UsbfsNode::makeUnopenable() {
    unlink(fifoPath.c_str());
    // A directory in the FIFO's place cannot be opened for writing, so a client's read-write open
    // fails. The descriptor already held here still refers to the old FIFO.
    mkdir(fifoPath.c_str(), 0755);
}

void UsbfsNode::makeUnwritable() {
    unlink(fifoPath.c_str());
    // The link leads to a read-only sysfs attribute, so opening the node for writing is denied
    // although the path exists.
    if (symlink("/sys/kernel/uevent_seqnum", fifoPath.c_str()) != 0) std::perror("pseye-emulator: open-denied");
}

// The pipe holds 16 pages when full; with one page read out poll() reports
// POLLOUT, which libusb takes as "a URB can be reaped".
void UsbfsNode::syncFifoLocked() {
    static const char page[kPipePage] = {};
    const bool wantReady = !reapable.empty();
    // Only the change from nothing reapable to something reapable reads a page. While fifoDrained
    // is set, further completions leave the pipe alone, and it is topped up again when the last
    // reapable transfer has gone.
    if (wantReady && !fifoDrained) {
        char sink[kPipePage];
        while (read(fifoFd, sink, sizeof sink) < 0 && errno == EINTR) {
        }
        fifoDrained = true;
    } else if (!wantReady) {
        while (write(fifoFd, page, sizeof page) > 0) {
        }
        fifoDrained = false;
    }
}

// Takes the Urb by value, so a caller may pass a queue's front and pop it afterwards. Its
// references move along unchanged and are released when it is reaped or its client vanishes.
void UsbfsNode::completeLocked(Urb urb, int status, int actualLength) {
    usbdevfs_urb* u = urbOf(urb.urbData);
    u->status = status;
    u->actual_length = actualLength;
    reapable.push_back(urb);
    syncFifoLocked();
}

gboolean UsbfsNode::handleIoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UsbfsNode*>(self)->handleIoctl(client);
    return TRUE;
}

void UsbfsNode::clientVanishedThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UsbfsNode*>(self)->dropClient(client);
}

void UsbfsNode::handleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    switch (request) {
        // These requests come before the unplugged check because transfers failed by an unplug
        // must still be reapable. Each of them deals with a device that is gone in its own way.
        case USBDEVFS_SUBMITURB: return submit(client);
        case USBDEVFS_DISCARDURB: return discard(client);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: return reap(client);
        default: break;
    }
    if (unplugged()) return umockdev_ioctl_client_complete(client, -1, ENODEV);

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* d = resolveArg(client, sizeof(uint32_t));
            if (!d) return umockdev_ioctl_client_complete(client, -1, EFAULT);
            // Scatter-gather is not offered, so libusb cuts larger bulk transfers into URBs of at
            // most 16 KB.
            const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(d->data, &caps, sizeof caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(d);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: {
            UMockdevIoctlData* d = resolveArg(client, sizeof(unsigned int));
            if (!d) return umockdev_ioctl_client_complete(client, -1, EFAULT);
            unsigned int interface = 0;
            // Both requests start with the interface number, so reading one unsigned int serves
            // for either.
            std::memcpy(&interface, d->data, sizeof interface);
            g_object_unref(d);
            // Counted before any check, so refused claims are included.
            claims.fetch_add(1);
            if (auto m = model(); m && m->faults().claimBusy) return umockdev_ioctl_client_complete(client, -1, EBUSY);
            // Interfaces 0 to 2 exist; 3 and up give ENOENT. The delay is looked at after this, so
            // only a claim that will succeed is answered late.
            if (interface >= kInterfaceCount) return umockdev_ioctl_client_complete(client, -1, ENOENT);
            if (auto m = model(); m && m->faults().claimDelayMs > 0) return completeLater(client, m->faults().claimDelayMs);
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
        case USBDEVFS_CONNECTINFO: {
            UMockdevIoctlData* d = resolveArg(client, sizeof(usbdevfs_connectinfo));
            if (!d) return umockdev_ioctl_client_complete(client, -1, EFAULT);
            std::memset(d->data, 0, sizeof(usbdevfs_connectinfo));
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(d);
            return;
        }
        case USBDEVFS_CLEAR_HALT:
            if (auto m = model()) m->clearHalt();
            return umockdev_ioctl_client_complete(client, 0, 0);
        case USBDEVFS_GET_SPEED:
            // The speed is returned as the ioctl's result, not through its argument.
            return umockdev_ioctl_client_complete(client, fullSpeed ? USB_SPEED_FULL : USB_SPEED_HIGH, 0);
        case USBDEVFS_GETDRIVER:
        // ENODATA is how usbfs says that no kernel driver is bound, so libusb finds nothing to
        // detach.
        case USBDEVFS_IOCTL: return umockdev_ioctl_client_complete(client, -1, ENODATA);
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_RESET:
        case USBDEVFS_RESETEP:
        case USBDEVFS_DROP_PRIVILEGES:
        case USBDEVFS_FORBID_SUSPEND:
        case USBDEVFS_ALLOW_SUSPEND: return umockdev_ioctl_client_complete(client, 0, 0);
        default: return umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

void UsbfsNode::submit(UMockdevIoctlClient* client) {
    const std::shared_ptr<CameraModel> camera = model();
    UMockdevIoctlData* urbData = resolveArg(client, sizeof(usbdevfs_urb));
    if (!urbData) return umockdev_ioctl_client_complete(client, -1, EFAULT);
    usbdevfs_urb* u = urbOf(urbData);
    // Masking off the direction bit accepts endpoint 0x00 as well as 0x80.
    const bool control = u->type == USBDEVFS_URB_TYPE_CONTROL && (u->endpoint & 0x7F) == 0;
    const bool video = camera && u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == kVideoEndpoint;
    int error = 0;
    if (unplugged())
        error = ENODEV;
    else if (!control && !video)
        error = ENOENT;
    else if (u->buffer_length < 0 || (control && size_t(u->buffer_length) < kSetupSize))
        error = EINVAL;
    UMockdevIoctlData* buffer = nullptr;
    // A null result is no error here; the buffer is then resolved from the client and remembered
    // for the next submit.
    if (!error && video) buffer = reuseBuffer(client, urbData);
    if (!error && !buffer) {
        buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), size_t(u->buffer_length), nullptr);
        if (!buffer) error = EFAULT;
        if (buffer && video) keepBuffer(client, buffer);
    }
    if (error) {
        g_object_unref(urbData);
        return umockdev_ioctl_client_complete(client, -1, error);
    }
    // From here the Urb owns one reference each to the client, the URB data and the buffer. Its
    // client address is what a later discard is matched against.
    g_object_ref(client);
    Urb urb{client, urbData, buffer, urbData->client_addr};

    if (video) {
        std::lock_guard<std::mutex> lock(mutex);
        // The submit is answered with the lock still held, so the streamer cannot complete this
        // transfer before the client's submit has been answered.
        pendingBulk.push_back(urb);
        changed.notify_all();
        return umockdev_ioctl_client_complete(client, 0, 0);
    }

    const uint8_t* setup = buffer->data;
    // wLength is little-endian: bytes 0x40 0x01 give 0x0140, or 320.
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    CameraModel::ControlOutcome outcome = CameraModel::ControlOutcome::Stalled;
    // The subtraction is unsigned but cannot wrap, as shorter control buffers were refused above.
    // A request for more data than the buffer can hold stalls without reaching the camera.
    if (camera && length <= u->buffer_length - kSetupSize)
        outcome = camera->control(setup, buffer->data + kSetupSize);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The submit itself succeeds in all three cases, and the outcome shows only when the
        // transfer is reaped. A timed-out one stays pending until the client discards it, the
        // device is unplugged or the client vanishes.
        if (outcome == CameraModel::ControlOutcome::TimedOut)
            pendingControl.push_back(urb);
        else if (outcome == CameraModel::ControlOutcome::Stalled)
            completeLocked(urb, -EPIPE, 0);
        else
            completeLocked(urb, 0, length);
        // The request may have switched streaming on, which the streamer has to notice.
        changed.notify_all();
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Reading a 16 KB buffer out of the client costs a socket round trip; libusb
// resubmits the same transfer with the same buffer, whose bytes the device
// overwrites anyway, so a buffer read once is pointed to again.
UMockdevIoctlData* UsbfsNode::reuseBuffer(UMockdevIoctlClient* client, UMockdevIoctlData* urbData) {
    const usbdevfs_urb* u = urbOf(urbData);
    const unsigned long address = reinterpret_cast<unsigned long>(u->buffer);
    std::lock_guard<std::mutex> lock(mutex);
    for (const KnownBuffer& known : knownBuffers) {
        // The length has to match too: the same address with another size is resolved afresh, so
        // the camera never fills a buffer by the wrong length.
        if (known.client != client || known.data->client_addr != address || known.data->data_len != u->buffer_length)
            continue;
        if (!umockdev_ioctl_data_set_ptr(urbData, offsetof(usbdevfs_urb, buffer), known.data)) return nullptr;
        // The caller gets its own reference, so the buffer outlives its eviction from the list
        // while a transfer uses it.
        return ref(known.data);
    }
    return nullptr;
}

void UsbfsNode::keepBuffer(UMockdevIoctlClient* client, UMockdevIoctlData* buffer) {
    std::lock_guard<std::mutex> lock(mutex);
    // The oldest entry makes room for the ninth. This releases only the list's reference, not that
    // of a transfer in flight.
    if (knownBuffers.size() >= kKnownBuffers) {
        g_object_unref(knownBuffers.front().data);
        knownBuffers.pop_front();
    }
    knownBuffers.push_back({client, ref(buffer)});
}

void UsbfsNode::discard(UMockdevIoctlClient* client) {
    // The ioctl's argument is the URB's address itself, so it is compared as a number and not
    // resolved.
    const unsigned long address = *reinterpret_cast<unsigned long*>(umockdev_ioctl_client_get_arg(client)->data);
    std::lock_guard<std::mutex> lock(mutex);
    for (auto* queue : {&pendingBulk, &pendingControl}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if (it->client == client && it->address == address) {
                const Urb urb = *it;
                queue->erase(it);
                // libusb reads -ENOENT as a cancelled transfer. The client still has to reap it,
                // and reap uses the same status to pick the fault for cancelled transfers.
                completeLocked(urb, -ENOENT, 0);
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
        }
    }
    // An already completed URB is no longer in either pending queue, so it ends here and remains
    // to be reaped normally.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// libusb wakes a thread waiting for its synchronous control transfer only when
// the thread handling events ends its round, and a round reaps each device
// until none of its transfers is ready. Emulated cameras behind their frame
// rate complete a resubmitted transfer at once, so a round could go on for as
// long as video flows. A round of reaps therefore takes what was ready when it
// began and then answers EAGAIN once; what became ready meanwhile is reaped in
// the next round, as the poll on the node still says.
void UsbfsNode::reap(UMockdevIoctlClient* client) {
    const std::shared_ptr<CameraModel> camera = model();
    std::unique_lock<std::mutex> lock(mutex);
    // There is one round for the whole node, so a reap by another client abandons it and counts
    // afresh.
    if (roundLeft == 0 || roundClient != client) {
        roundClient = client;
        roundLeft = size_t(std::count_if(reapable.begin(), reapable.end(),
                                         [&](const Urb& u) { return u.client == client; }));
        if (roundLeft == 0) return umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
        // With three transfers ready this becomes 4: the next three calls each deliver one, and
        // the fourth brings it to 0 and answers EAGAIN.
        ++roundLeft;  // the closing EAGAIN; after an unplug, ENODEV only once nothing is left to reap
    }
    if (--roundLeft == 0) return umockdev_ioctl_client_complete(client, -1, EAGAIN);
    for (auto it = reapable.begin(); it != reapable.end(); ++it) {
        if (it->client != client) continue;
        const Urb urb = *it;
        // The reap-error faults: the transfer stays to be reaped by a later round.
        const usbdevfs_urb* u = urbOf(urb.urbData);
        if (u->type == USBDEVFS_URB_TYPE_BULK && (u->status == -ENOENT || u->status == 0) && camera &&
            camera->takeReapError(u->status == -ENOENT)) {
            roundLeft = 0;
            return umockdev_ioctl_client_complete(client, -1, EIO);
        }
        reapable.erase(it);
        syncFifoLocked();
        // The transfer is out of every queue, so this call alone holds its references and can talk
        // to the client without the lock. The FIFO was updated first, while the lock still
        // protected it.
        lock.unlock();
        UMockdevIoctlData* slot = resolveArg(client, sizeof(void*));
        // Stores the URB's own address in the client's pointer, which is how the client learns
        // which transfer has finished.
        if (!slot || !umockdev_ioctl_data_set_ptr(slot, 0, urb.urbData)) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
        } else {
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        if (slot) g_object_unref(slot);
        g_object_unref(urb.buffer);
        g_object_unref(urb.urbData);
        g_object_unref(urb.client);
        return;
    }
    roundLeft = 0;  // the round's transfers were dropped meanwhile
    umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
}

// Uses a timer on the calling thread's main context instead of sleeping, so other ioctls are
// served during the delay. The extra reference keeps the client alive until the callback has
// answered it.
void UsbfsNode::completeLater(UMockdevIoctlClient* client, int64_t ms) {
    GSource* source = g_timeout_source_new(guint(ms));
    g_object_ref(client);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* waiting = static_cast<UMockdevIoctlClient*>(data);
            umockdev_ioctl_client_complete(waiting, 0, 0);
            g_object_unref(waiting);
            return G_SOURCE_REMOVE;
        },
        client, nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    g_source_unref(source);
}

void UsbfsNode::dropClient(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto* queue : {&pendingBulk, &pendingControl, &reapable}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->client != client) {
                ++it;
                continue;
            }
            g_object_unref(it->buffer);
            g_object_unref(it->urbData);
            g_object_unref(it->client);
            it = queue->erase(it);
        }
    }
    // These entries hold the client as a bare pointer for comparison, without a reference. Left
    // behind, they could match a later client allocated at the same address.
    for (auto it = knownBuffers.begin(); it != knownBuffers.end();) {
        if (it->client != client) {
            ++it;
            continue;
        }
        g_object_unref(it->data);
        it = knownBuffers.erase(it);
    }
    // The vanished client may have owned the last reapable transfers, in which case the node must
    // stop polling as ready.
    syncFifoLocked();
}

void UsbfsNode::streamLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (gone || !camera || pendingBulk.empty() || !camera->streaming()) {
            // Any notification leads back to the top, where all conditions are tested again, so
            // spurious or unrelated wakeups do no harm.
            changed.wait(lock);
            continue;
        }
        // Only the start of a frame is held back; the rest of its packets go out as fast as the
        // client supplies transfers.
        if (paced && camera->frameBoundary()) {
            const Clock::time_point due = camera->nextFrameDue();
            if (Clock::now() < due) {
                changed.wait_until(lock, due);
                continue;
            }
        }
        // The transfer stays at the front while it is filled, and the lock is held throughout, so
        // a discard cannot remove it halfway. When the camera is idle it simply remains queued.
        const Urb urb = pendingBulk.front();
        const CameraModel::Bulk bulk = camera->fillBulk(urb.buffer->data, size_t(urbOf(urb.urbData)->buffer_length));
        if (bulk.outcome == CameraModel::BulkOutcome::Idle) continue;
        pendingBulk.pop_front();
        if (bulk.outcome == CameraModel::BulkOutcome::Stalled)
            completeLocked(urb, -EPIPE, 0);
        else
            completeLocked(urb, 0, int(bulk.bytes));
        if (bulk.unplugNow) {
            // unplug takes the mutex itself and may run the callback on this thread, so the lock
            // must be dropped around it. This transfer was completed before, so its data is still
            // delivered ahead of the -ENODEV failures.
            lock.unlock();
            unplug(bulk.removalDelay);
            lock.lock();
        }
    }
}

}  // namespace pseye_emu

#include "FrameShareRemote.h"

#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace frameshare {

namespace {

// Beside the library, in the folder that holds it (the build tree's lib/,
// or the system's library folder once installed).
constexpr const char* modulePath = "frameshare/rtsp.so";

const fs_remote_ops* load() {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<const void*>(&remoteModule), &self) || !self.dli_fname) return nullptr;
    std::string path = self.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + modulePath;
    // Never unloaded: GStreamer, once started, cannot be taken out of a process.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) return nullptr;
    const auto entry = reinterpret_cast<fs_remote_entry>(dlsym(module, FS_REMOTE_ENTRY));
    const fs_remote_ops* ops = entry ? entry() : nullptr;
    return ops && ops->abi == FS_REMOTE_ABI ? ops : nullptr;
}

}  // namespace

const fs_remote_ops* remoteModule() {
    static std::once_flag once;
    static const fs_remote_ops* ops = nullptr;
    std::call_once(once, [] { ops = load(); });
    return ops;
}

}  // namespace frameshare

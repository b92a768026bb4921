// The body of a page's control change, on arbitrary bytes: refused with a
// message, or read into known controls with values inside their ranges; what
// is read, written out again as JSON, reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/webControlsBody.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<webControlChange> changes;
    std::string why;
    if (!parseControlsBody(reinterpret_cast<const char*>(data), size, changes, why)) {
        check(!why.empty());
        return 0;
    }
    std::string again = "{";
    for (const webControlChange& change : changes) {
        check(change.control != nullptr);
        check(findCamControl(change.control->name) == change.control);
        check(change.value >= change.control->min && change.value <= change.control->max);
        if (again.size() > 1) again += ",";
        again += "\"" + std::string(change.control->name) + "\":" + std::to_string(change.value);
    }
    again += "}";
    std::vector<webControlChange> reread;
    check(parseControlsBody(again.data(), again.size(), reread, why));
    check(reread.size() == changes.size());
    for (size_t i = 0; i < changes.size(); ++i)
        check(reread[i].control == changes[i].control && reread[i].value == changes[i].value);
    return 0;
}

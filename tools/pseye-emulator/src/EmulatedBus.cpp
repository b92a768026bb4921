#include "pseye_emulator/EmulatedBus.h"

// Placeholder so that other rooms can compile against the interface.
namespace pseye_emu {
struct EmulatedBus::Impl {};
EmulatedBus::EmulatedBus(const BusOptions&) : impl(new Impl) {}
EmulatedBus::~EmulatedBus() = default;
size_t EmulatedBus::cameraCount() const { return 0; }
std::string EmulatedBus::rootDir() const { return {}; }
}  // namespace pseye_emu

#pragma once
// Stand-in for the one ApplicationServices call the launcher makes. On macOS it turns the
// engine's process into a UI element, so that it gets no Dock icon or menu bar of its own;
// elsewhere there is nothing to turn, and the call does nothing.
#include <cstdint>

namespace quillo_node {

using OSStatus = std::int32_t;

struct ProcessSerialNumber {
    std::uint32_t highLongOfPSN;
    std::uint32_t lowLongOfPSN;
};

constexpr std::uint32_t kCurrentProcess = 2;
constexpr std::uint32_t kProcessTransformToUIElementApplication = 4;
constexpr OSStatus noErr = 0;

OSStatus TransformProcessType(const ProcessSerialNumber* psn, std::uint32_t transformState);

}  // namespace quillo_node

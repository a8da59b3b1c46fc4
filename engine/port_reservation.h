#pragma once
// A loopback port for the engine, held by a listening socket until the engine is started.
#include <cstdint>

#include "platform/process/unique_fd.h"
#include "platform/result.h"

namespace quillo {

inline constexpr uint16_t first_engine_port = 41730;
inline constexpr uint16_t engine_port_end = 41750;  // first port past the candidates

struct ReservedPort {
    UniqueFd listener;
    uint16_t port;
};

// The first free port of [first, end) on 127.0.0.1, else one the system picks.
Result<ReservedPort> reserve_port(uint16_t first = first_engine_port,
                                  uint16_t end = engine_port_end);

}  // namespace quillo

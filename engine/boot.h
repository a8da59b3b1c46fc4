#pragma once
// Starting the engine for one start generation and handing window "main" over to it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/output/output_watch.h"
#include "engine/port_reservation.h"
#include "platform/framework/app_handle.h"

namespace quillo {

// Starts an engine unless one is already wanted.
void boot(const platform::AppHandle& app);

// The boot thread of `generation`.
void boot_server(const platform::AppHandle& app, uint64_t generation);

struct StartedServer {
    std::string secret;
    pid_t engine_group;  // the engine leads a process group of its own
    std::shared_ptr<ServerWatch> watch;
};

// Launches and registers the engine on the reserved port. None when the start was
// superseded before its spawn (nothing is started); an error text on failure.
Result<std::optional<StartedServer>> start_server(const platform::AppHandle& app,
                                                  uint64_t generation, ReservedPort reserved);

}  // namespace quillo

#pragma once
// The one update check behind the page's "update_check" and the periodic thread: answered
// from `Pending` when an update waits, else from the endpoints.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/framework/app_handle.h"
#include "platform/result.h"
#include "platform/updater/updater.h"
#include "update/pending.h"

namespace quillo {

// {"ready":true,"version":"1.5.0"} or {"ready":false}, or the failure's text.
Result<nlohmann::json> check_update(const platform::AppHandle& app);

// The same, with the updater's inputs and the page-event sender given.
Result<nlohmann::json> check_update(Pending& pending, Result<platform::UpdaterOptions> options,
                                    const std::function<void(std::string script)>& announce);

// The body of "update_check".
Result<nlohmann::json> update_check(const platform::AppHandle& app);

// The script that tells the page a downloaded update is ready.
std::string update_ready_script(const std::string& version);

}  // namespace quillo

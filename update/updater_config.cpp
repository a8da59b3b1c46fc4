/*
 * Builds the updater's options from the application's configuration by parsing the "updater"
 * plugin section as JSON, copying its endpoints and public key, parsing the configured version and
 * finding the running executable. Any missing or malformed piece returns an error instead, so
 * callers get either complete options or a failure text.
 */
#include "update/updater_config.h"

#include <nlohmann/json.hpp>

#include "platform/framework/app_paths.h"

namespace quillo {

Result<platform::UpdaterOptions> updater_options(const platform::AppConfig& config) {
    auto section = config.plugins.find("updater");
    if (section == config.plugins.end()) return err("the updater is not configured");
    // Parsing without exceptions turns malformed text into a discarded value, which the object
    // check below rejects.
    auto json = nlohmann::json::parse(section->second, nullptr, false);
    if (!json.is_object() || !json["endpoints"].is_array() || !json["pubkey"].is_string()) {
        return err("the updater configuration is invalid");
    }
    platform::UpdaterOptions options;
    for (const auto& endpoint : json["endpoints"]) {
        // A single non-string entry fails the whole configuration, while an empty array passes
        // with no endpoints.
        if (!endpoint.is_string()) return err("the updater configuration is invalid");
        options.endpoints.push_back(endpoint.get<std::string>());
    }
    options.pubkey = json["pubkey"].get<std::string>();
    auto version = platform::SemVer::parse(config.version);
    if (!version) return err(version.error());
    options.current_version = *version;
    auto executable = platform::current_executable();
    if (!executable) return err(executable.error());
    options.executable = *executable;
    return options;
}

}  // namespace quillo

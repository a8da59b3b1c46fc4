#include "shell/export_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/dialogs/folder_chooser.h"
#include "platform/text/lossy_utf8.h"

namespace quillo {

std::optional<std::string> pick_export_folder(std::optional<std::string> current) {
    platform::FolderChooser chooser{"Choose where Quillo saves exported files", std::nullopt};
    // Follows symbolic links; a relative path is the working folder's; no tilde expansion; a
    // path that cannot be examined is no folder, nor is one the system would cut at a NUL.
    std::error_code ec;
    if (current && current->find('\0') == std::string::npos &&
        std::filesystem::is_directory(*current, ec))
        chooser.start_folder = std::move(current);
    std::optional<std::string> chosen = platform::choose_folder(chooser);
    if (!chosen) return std::nullopt;
    return lossy_utf8(*chosen);
}

}  // namespace quillo

namespace quillo {

void choose_export_folder(platform::Runtime& runtime, std::optional<std::string> current,
                          platform::UniqueFunction<void(ExportFolderAnswer)> done,
                          ExportFolderStep step) {
    using Folder = std::optional<std::string>;
    runtime
        .spawn_blocking([step = std::move(step), current = std::move(current)]() mutable {
            return step(std::move(current));
        })
        .then([done = std::move(done)](platform::BlockingOutcome<Folder> outcome) mutable {
            if (outcome.ok()) {
                done(ExportFolderAnswer(std::move(outcome.value())));
            } else {
                done(err(outcome.error().text()));
            }
        });
}

}  // namespace quillo

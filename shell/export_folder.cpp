#include "shell/export_folder.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/text/lossy_utf8.h"

namespace quillo {

platform::FolderChooser export_folder_chooser(std::optional<std::string> current) {
    platform::FolderChooser chooser{"Choose where Quillo saves exported files", std::nullopt};
    // Follows symbolic links; a relative path is the working folder's; no tilde expansion; a
    // path that cannot be examined is no folder, nor is one the system would cut at a NUL.
    std::error_code ec;
    if (current && current->find('\0') == std::string::npos &&
        std::filesystem::is_directory(*current, ec))
        chooser.start_folder = std::move(current);
    return chooser;
}

void choose_export_folder(platform::Runtime& runtime, std::optional<std::string> current,
                          platform::UniqueFunction<void(ExportFolderAnswer)> done,
                          platform::FolderChooserShow show, ExportFolderStep step) {
    runtime
        .spawn_blocking([step = std::move(step), current = std::move(current)]() mutable {
            return step(std::move(current));
        })
        .then([done = std::move(done), show = std::move(show)](
                  platform::BlockingOutcome<platform::FolderChooser> outcome) mutable {
            if (!outcome.ok()) return done(err(outcome.error().text()));
            // The answer comes later, from the chooser; `show` keeps copies of what it is given.
            auto answer = std::make_shared<decltype(done)>(std::move(done));
            show(std::move(outcome.value()), [answer](platform::ChosenFolder chosen) {
                (*answer)(
                    ExportFolderAnswer(chosen ? std::optional(lossy_utf8(*chosen)) : std::nullopt));
            });
        });
}

}  // namespace quillo

#pragma once
// The one judge of an update archive's entries, shared by the check and the install so that
// an announced update is one that installs. Entries are placed in a tree of what the unpacked
// bundle will hold, one node per path, so that judging is linear in the archive's size.
#include <archive_entry.h>
#include <locale.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/updater/unpack.h"

namespace quillo::platform {

// The longest target a link may have: what the system takes (PATH_MAX less its NUL).
inline constexpr std::size_t max_link_target_bytes = 4095;

// While it lives, this thread reads the names in archives as UTF-8, whatever the user's
// locale: the check in the app and the install, in the app or in the administrator step
// (which runs in the C locale), read the same names. Made before the archive is opened.
class Utf8Names {
  public:
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t utf8_;
    locale_t previous_ = nullptr;
};

// The text of an entry that is refused or fails to unpack.
std::string entry_error(std::string_view name, std::string_view why);

// Where one entry goes, below the bundle folder.
struct Placed {
    std::string path;
    std::optional<std::string> hard_link;  // the entry it is a hard link to
    // An earlier entry of this path, not a folder, is to be removed first, so that nothing
    // writes through an earlier link.
    bool replaces = false;
    // The entry's data is written: a file's, or a hard link's into the file it links to, with
    // the link's mode.
    bool writes_data = false;
    // The entry's data becomes the content of Contents/Info.plist: its first bytes go to
    // `set_plist`.
    bool plist_text = false;
};

class ArchiveJudge {
  public:
    explicit ArchiveJudge(const UnpackBounds& bounds);
    ~ArchiveJudge();

    // Nothing for the top-level folder itself; an error text refuses the archive.
    Result<std::optional<Placed>> admit(archive_entry* entry);
    // The first bytes of the data of the last entry admitted with `plist_text`.
    void set_plist(std::string text);

    // Once every entry is in: every link, hard or symbolic, judged where it stands in the
    // bundle, following the links on its way.
    Result<void> judge_links();
    // The same, and a launchable app.
    Result<void> verdict();

    struct Node;
    struct Content;

  private:
    struct Made;
    Result<void> count(archive_entry* entry, std::string_view name);
    Result<void> one_top(std::string_view top);
    Result<Made> what_it_makes(archive_entry* entry, std::string_view name,
                               const std::vector<std::string_view>& parts);
    Result<Node*> folder_for(const std::vector<std::string_view>& parts, std::string_view name);
    Result<Placed> place(Node& folder, const std::vector<std::string_view>& parts,
                         std::string_view name, Made made);
    Result<void> judge_link(Node& link, int depth);

    UnpackBounds bounds_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
    std::optional<std::string> top_;
    std::unique_ptr<Node> root_;
    std::vector<Node*> links_;
    std::shared_ptr<Content> plist_;  // where `set_plist` writes
};

}  // namespace quillo::platform

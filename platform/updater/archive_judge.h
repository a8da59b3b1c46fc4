#pragma once
// The one judge of an update archive's entries, shared by the check and the install so that
// an announced update is one that installs. Entries are placed in a tree of what the unpacked
// bundle will hold, one node per path, so that judging is linear in the archive's size.
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/updater/unpack.h"

namespace quillo::platform {

// Where one entry goes, below the bundle folder.
struct Placed {
    std::string path;
    std::optional<std::string> hard_link;  // the entry it is a hard link to
    // An earlier entry of this path, not a folder, is to be removed first, so that nothing
    // writes through an earlier link.
    bool replaces = false;
};

class ArchiveJudge {
  public:
    explicit ArchiveJudge(const UnpackBounds& bounds);
    ~ArchiveJudge();

    // Nothing for the top-level folder itself; an error text refuses the archive.
    Result<std::optional<Placed>> admit(archive_entry* entry);
    // The content of the regular file Contents/Info.plist, admitted last.
    void set_plist(std::string text) { plist_ = std::move(text); }

    // Once every entry is in: every link, hard or symbolic, judged where it stands in the
    // bundle, following the links on its way.
    Result<void> judge_links();
    // The same, and a launchable app.
    Result<void> verdict();

    struct Node;

  private:
    Result<void> judge_link(Node& link, int depth);

    UnpackBounds bounds_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
    std::optional<std::string> top_;
    std::unique_ptr<Node> root_;
    std::vector<Node*> links_;
    std::optional<std::string> plist_;
};

}  // namespace quillo::platform

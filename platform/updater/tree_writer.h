#pragma once
// Writes the entries that the archive judge placed into a folder held open, by descriptors
// only: each folder of the tree is made with mkdirat and entered with O_NOFOLLOW, and each
// entry made relative to its folder. The folders of the entry last written stay open, so an
// archive, whose entries come folder by folder, enters each folder about once.
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/result.h"
#include "platform/updater/archive_judge.h"

namespace quillo::platform {

class TreeWriter {
  public:
    explicit TreeWriter(int root) : root_(root) {}

    // Makes `placed` from the entry just read from `in`, with its data; a hard link that
    // carries data gives it, and its mode, to the file it links to, as the judge counts it. An
    // error says why, to follow the entry's name.
    Result<void> write(const Placed& placed, archive* in, archive_entry* entry);
    // Gives the folders their modes and times, once nothing more is written into them.
    Result<void> finish();

  private:
    struct Folder {
        std::string path;
        mode_t mode;
        timespec times[2];
    };

    // The folder made of the first `count` parts of `parts` (the root for none), entered from
    // the open chain and made where missing.
    Result<int> folder(const std::vector<std::string>& parts, std::size_t count);
    // Forgets the open folders from the `depth`-th down: one of them may be removed.
    void forget_below(std::size_t depth);
    Result<void> write_file(int at, const std::string& name, archive* in, archive_entry* entry);
    // The entry's data into the file open as `out`, with the entry's times.
    Result<void> write_data(int out, archive* in, archive_entry* entry);

    int root_;
    std::vector<std::pair<std::string, UniqueFd>> chain_;
    std::vector<Folder> folders_;
};

}  // namespace quillo::platform

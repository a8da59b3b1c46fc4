/*
 * Judges an update archive entry by entry, in the order the archive gives them. admit counts each
 * entry against the bounds, reads its name, holds it to the one top-level folder, works out what
 * it makes, finds or makes its folders and places it in a tree of Nodes under root_. Hard links
 * share a Content with the file they name, so data or a mode written through one is what the other
 * holds. Symbolic links are checked by name as they come and collected; judge_links, once every
 * entry is in, follows each through the tree, and verdict adds app_verdict over it with the bytes
 * given to set_plist.
 */
#include "platform/updater/archive_judge.h"

#include <unordered_map>

#include "platform/bundle/bundle_layout.h"
#include "platform/updater/app_shape.h"
#include "platform/updater/size_text.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// As the kernel gives up on a chain of symbolic links.
constexpr int max_link_hops = 40;

// The parts of `text` between slashes, empty ones included.
std::vector<std::string_view> split(std::string_view text) {
    // Example: "a//b/" gives "a", "", "b" and "", each a view into `text`.
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (true) {
        size_t slash = text.find('/', at);
        parts.push_back(text.substr(at, slash == std::string_view::npos ? slash : slash - at));
        if (slash == std::string_view::npos) return parts;
        at = slash + 1;
    }
}

// An entry's name: its top-level folder, and the path below it without empty parts or ".".
struct Name {
    std::string_view top;
    std::vector<std::string_view> rest;
};

Result<Name> read_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return err(entry_error(name, "has an absolute path"));
    std::vector<std::string_view> parts = split(name);
    // The views point into `name`, so a Name is only good while the text it was read from lives.
    Name read{parts.front(), {}};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") return err(entry_error(name, "leads out of the bundle folder"));
        // The top part is kept apart; "." and empty parts are dropped, so
        // "App.app/./Contents//Info.plist" reads as top "App.app" and rest {"Contents",
        // "Info.plist"}.
        if (i > 0 && !parts[i].empty() && parts[i] != ".") read.rest.push_back(parts[i]);
    }
    return read;
}

std::string joined(const std::vector<std::string_view>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace

// A file's content as far as the judge knows it, shared by the file's hard links.
struct ArchiveJudge::Content {
    bool executable = false;           // an execute permission
    std::optional<std::string> plist;  // the first bytes, read only for Contents/Info.plist
};

struct ArchiveJudge::Node {
    enum class Kind { folder, file, link };
    enum class Judged { not_yet, underway, inside, nowhere, out };

    Kind kind = Kind::folder;
    Node* parent = nullptr;
    std::string name;
    std::unordered_map<std::string_view, std::unique_ptr<Node>> children;  // keys: their names
    std::shared_ptr<Content> content;                                      // a file's
    std::string target;                                                    // a link's
    // A judged link leads to `leads_to` and `missing` entries that the archive lacks below it,
    // or nowhere (a loop).
    Judged judged = Judged::not_yet;
    // Filled by judge_link so that a link passing through this one picks up where it ends without
    // walking it again.
    Node* leads_to = nullptr;
    size_t missing = 0;

    Node* child(std::string_view part) const {
        auto it = children.find(part);
        return it == children.end() ? nullptr : it->second.get();
    }
    Node* add(std::string_view part) {
        auto node = std::make_unique<Node>();
        node->parent = this;
        node->name = std::string(part);
        Node* added = node.get();
        // The key views the child's own `name`, which lasts as long as the child held by its
        // unique_ptr.
        children.emplace(added->name, std::move(node));
        return added;
    }
    // The entry at `parts` below this folder, through folders only.
    template <class Parts>
    Node* find(const Parts& parts) {
        Node* node = this;
        for (const auto& part : parts) {
            // A file or link on the way gives nullptr for every later part: links are never
            // followed here, and no parts give this node itself.
            node = node && node->kind == Kind::folder ? node->child(view(part)) : nullptr;
        }
        return node;
    }
    static std::string_view view(std::string_view part) { return part; }
    static std::string_view view(const fs::path& part) { return part.native(); }
    // Below the bundle folder.
    std::string path() const {
        std::vector<std::string_view> parts;
        // Names are gathered leaf first up to the root, which has no parent and is left out, then
        // reversed: "Contents/Info.plist".
        for (const Node* n = this; n->parent; n = n->parent) parts.push_back(n->name);
        return joined({parts.rbegin(), parts.rend()}, parts.size());
    }
};

namespace {

// Whether `target`, read from `folder` by its names alone, leaves the bundle folder.
bool leads_out_by_name(const ArchiveJudge::Node& folder, std::string_view target) {
    if (target.empty() || target.front() == '/') return true;
    size_t depth = 0;
    // `depth` is how far the folder lies below the bundle; each ".." takes one off, and taking one
    // off at zero is leaving.
    for (const ArchiveJudge::Node* n = &folder; n->parent; n = n->parent) ++depth;
    for (std::string_view part : split(target)) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            ++depth;
        } else if (depth-- == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// What an entry will be once written.
struct ArchiveJudge::Made {
    Node::Kind kind = Node::Kind::folder;
    std::shared_ptr<Content> content;
    std::string target;
    std::optional<std::string> hard_link;
    bool writes_data = false;  // into `content`
};

// When the locale cannot be made, nothing is changed and the destructor does nothing, so the
// thread keeps reading names in its own locale.
Utf8Names::Utf8Names() : utf8_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
    if (utf8_) previous_ = uselocale(utf8_);
}

Utf8Names::~Utf8Names() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
}

std::string entry_error(std::string_view name, std::string_view why) {
    return "the update archive entry `" + std::string(name) + "` " + std::string(why);
}

// root_ stands for the bundle folder itself: a folder with no parent and an empty name.
ArchiveJudge::ArchiveJudge(const UnpackBounds& bounds)
    : bounds_(bounds), root_(std::make_unique<Node>()) {}

ArchiveJudge::~ArchiveJudge() = default;

void ArchiveJudge::set_plist(std::string text) {
    // Without an entry placed with `plist_text` there is nowhere to keep the text, and it is
    // dropped.
    if (plist_) plist_->plist = std::move(text);
}

Result<void> ArchiveJudge::count(archive_entry* entry, std::string_view name) {
    if (++entries_ > bounds_.entries) {
        return err("the update archive holds more than " + std::to_string(bounds_.entries) +
                   " entries");
    }
    la_int64_t size = archive_entry_size(entry);
    // A negative or unknown size counts as zero; entries are counted before their names are read.
    bytes_ += size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (bytes_ > bounds_.bytes) {
        return err("the update archive unpacks to more than " + size_text(bounds_.bytes));
    }
    if (name.size() > bounds_.path_bytes) {
        return err("the update archive holds a path longer than " +
                   std::to_string(bounds_.path_bytes) + " bytes");
    }
    return {};
}

Result<void> ArchiveJudge::one_top(std::string_view top) {
    // The first entry's top part fixes the folder every later entry must share; what_it_makes
    // relies on `top_` being set by this call.
    if (!top_) top_ = std::string(top);
    if (top == *top_) return {};
    return err("the update archive holds more than one top-level folder: `" + *top_ + "` and `" +
               std::string(top) + "`");
}

Result<ArchiveJudge::Made> ArchiveJudge::what_it_makes(archive_entry* entry, std::string_view name,
                                                       const std::vector<std::string_view>& parts) {
    Made made;
    const mode_t type = archive_entry_filetype(entry);
    // An entry with a hard-link name is taken as a hard link whatever its file type says.
    if (const char* target = archive_entry_hardlink(entry)) {
        auto linked = read_name(target);
        if (!linked) return err(linked.error());
        if (linked->rest.empty()) {
            return err(entry_error(name, "is a hard link to the bundle folder"));
        }
        if (linked->top == *top_ && linked->rest == parts) {
            return err(entry_error(name, "is a hard link to itself"));
        }
        // Only the tree as it stands is searched, so a hard link can name only an entry admitted
        // before it; one to a symbolic link becomes a link with the same target.
        const Node* found = root_->find(linked->rest);
        if (linked->top != *top_ || !found || found->kind == Node::Kind::folder) {
            return err(entry_error(name, "is a hard link to `" + std::string(target) +
                                             "`, which is no file or link before it"));
        }
        made.kind = found->kind;
        // Sharing the Content means a changed mode or new data shows under every name of the file,
        // as on disk.
        made.content = found->content;
        made.target = found->target;
        made.hard_link = joined(linked->rest, linked->rest.size());
        // pax lets a hard link carry data, written into the file it links to with the link's
        // mode.
        if (archive_entry_size(entry) > 0) {
            if (found->kind != Node::Kind::file) {
                return err(entry_error(name, "is a hard link to a link and carries data"));
            }
            made.content->executable = (archive_entry_perm(entry) & 0111) != 0;
            // The old plist bytes no longer describe the data; if this content is
            // Contents/Info.plist, place marks the entry `plist_text` so set_plist fills them
            // anew.
            made.content->plist.reset();
            made.writes_data = true;
        }
    } else if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        made.kind = Node::Kind::link;
        // A missing target becomes empty, which leads_out_by_name counts as leading out.
        made.target = target ? target : "";
        if (made.target.size() > max_link_target_bytes) {
            return err("the update archive holds a link target longer than " +
                       std::to_string(max_link_target_bytes) + " bytes");
        }
    } else if (type == AE_IFREG) {
        made.kind = Node::Kind::file;
        made.content = std::make_shared<Content>();
        made.content->executable = (archive_entry_perm(entry) & 0111) != 0;
        made.writes_data = true;
    } else if (type != AE_IFDIR) {
        return err(entry_error(name, "is not a file, a folder or a link"));
    }
    return made;
}

// The entry's folders, made as needed, and never a link or a file.
Result<ArchiveJudge::Node*> ArchiveJudge::folder_for(const std::vector<std::string_view>& parts,
                                                     std::string_view name) {
    Node* folder = root_.get();
    // Every part but the last is a folder the entry lies in; a missing one is added as unpacking
    // would make it, and `joined(parts, i + 1)` names the one that blocks.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Node* next = folder->child(parts[i]);
        if (!next) {
            next = folder->add(parts[i]);
        } else if (next->kind == Node::Kind::link) {
            return err(entry_error(
                name, "is written through the link `" + joined(parts, i + 1) + "` in the archive"));
        } else if (next->kind == Node::Kind::file) {
            return err(entry_error(
                name, "lies below `" + joined(parts, i + 1) + "`, which is not a folder"));
        }
        folder = next;
    }
    return folder;
}

// A later entry of a path replaces an earlier one, as on disk; a folder that is not empty
// cannot be replaced there.
Result<Placed> ArchiveJudge::place(Node& folder, const std::vector<std::string_view>& parts,
                                   std::string_view name, Made made) {
    Node* node = folder.child(parts.back());
    Placed placed{joined(parts, parts.size()), std::move(made.hard_link),
                  node && node->kind != Node::Kind::folder};
    if (!node) {
        node = folder.add(parts.back());
    } else if (node->kind == Node::Kind::folder && made.kind != Node::Kind::folder &&
               !node->children.empty()) {
        return err(entry_error(name, "replaces a folder that is not empty"));
    }
    // A folder over a folder keeps the earlier node and its children; anything else takes the new
    // kind, content and target and must be judged again.
    if (!(node->kind == Node::Kind::folder && made.kind == Node::Kind::folder)) {
        node->kind = made.kind;
        node->content = std::move(made.content);
        node->target = std::move(made.target);
        node->judged = Node::Judged::not_yet;
    }
    if (node->kind == Node::Kind::link) {
        // Refused at once when it leads out from where it stands, whatever follows.
        if (leads_out_by_name(folder, node->target)) {
            return err(entry_error(name, "is a link that leads out of the bundle folder"));
        }
        // A link may be pushed more than once or replaced later; judge_links skips those that are
        // no longer links and judge_link's states skip those already judged.
        links_.push_back(node);
    }
    const Node* plist = root_->find(info_plist_in_bundle());
    placed.writes_data = made.writes_data;
    // The plist node is looked up anew, since this entry may have just made or replaced it; a hard
    // link carrying data into the plist's content counts too.
    placed.plist_text = made.writes_data && plist && plist->content == node->content;
    if (placed.plist_text) plist_ = node->content;
    return placed;
}

Result<std::optional<Placed>> ArchiveJudge::admit(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    // A missing path name reads as empty, which read_name refuses.
    const std::string_view name = raw ? raw : "";
    if (auto counted = count(entry, name); !counted) return err(counted.error());
    auto read = read_name(name);
    if (!read) return err(read.error());
    if (auto one = one_top(read->top); !one) return err(one.error());
    const std::vector<std::string_view>& parts = read->rest;
    // The top-level folder itself, as "App.app/" or "App.app/.", places nothing.
    if (parts.empty()) return std::optional<Placed>();
    auto made = what_it_makes(entry, name, parts);
    if (!made) return err(made.error());
    auto folder = folder_for(parts, name);
    if (!folder) return err(folder.error());
    auto placed = place(**folder, parts, name, std::move(*made));
    if (!placed) return err(placed.error());
    return std::optional<Placed>(std::move(*placed));
}

// Where the link leads, following the links on its way, as the system will once the bundle
// is in place. Entries the archive lacks are walked through by name alone: a guess that can
// only refuse more.
Result<void> ArchiveJudge::judge_link(Node& link, int hops) {
    using Judged = Node::Judged;
    // Only a link on the current walk is `underway`, so meeting one again means a loop.
    if (link.judged == Judged::underway) return {};  // a loop leads nowhere
    if (link.judged != Judged::not_yet && link.judged != Judged::out) return {};
    const std::string out =
        entry_error(*top_ + "/" + link.path(), "is a link that leads out of the bundle folder");
    // A link already judged out gives its error again rather than passing.
    if (link.judged == Judged::out || hops > max_link_hops || link.target.empty() ||
        link.target.front() == '/') {
        link.judged = Judged::out;
        return err(out);
    }
    link.judged = Judged::underway;
    Node* at = link.parent;
    // `missing` counts names past the end of what the tree holds; a ".." first cancels one of them
    // before climbing.
    size_t missing = 0;
    bool nowhere = false;
    for (std::string_view part : split(link.target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (missing > 0) {
                --missing;
            } else if (!at->parent) {
                link.judged = Judged::out;
                return err(out);
            } else {
                at = at->parent;
            }
            continue;
        }
        // Once a name is missing, or `at` is not a folder, every later name is taken as missing
        // too, by name alone.
        Node* next = missing == 0 && at->kind == Node::Kind::folder ? at->child(part) : nullptr;
        if (!next) {
            ++missing;
            continue;
        }
        if (next->kind == Node::Kind::link) {
            // A link on the way is judged first, one hop deeper; its failure makes this link out
            // as well.
            if (auto judged = judge_link(*next, hops + 1); !judged) {
                link.judged = Judged::out;
                return judged;
            }
            if (next->judged == Judged::inside) {
                at = next->leads_to;
                missing = next->missing;
                continue;
            }
            // A link on the way that leads nowhere, or is still underway, counts as one missing
            // name and makes this link nowhere.
            nowhere = true;  // through a loop
            ++missing;
            continue;
        }
        at = next;
    }
    link.judged = nowhere ? Judged::nowhere : Judged::inside;
    link.leads_to = at;
    link.missing = missing;
    return {};
}

Result<void> ArchiveJudge::judge_links() {
    for (Node* link : links_) {
        // Skips a node that a later entry turned into a file or folder.
        if (link->kind != Node::Kind::link) continue;  // replaced later
        if (auto judged = judge_link(*link, 0); !judged) return judged;
    }
    return {};
}

Result<void> ArchiveJudge::verdict() {
    if (auto judged = judge_links(); !judged) return judged;
    const Node* plist = root_->find(info_plist_in_bundle());
    std::optional<std::string> text;
    // Only a file gives text, and only if set_plist gave its content bytes; otherwise app_verdict
    // reports the plist missing.
    if (plist && plist->kind == Node::Kind::file) text = plist->content->plist;
    return app_verdict(text, [this](const fs::path& path) {
        const Node* node = root_->find(path);
        // `find` follows no links, so an executable reached through a symbolic link fails here;
        // the flag is the shared content's, set by the last entry that wrote its data.
        return node && node->kind == Node::Kind::file && node->content->executable;
    });
}

}  // namespace quillo::platform

#pragma once
// Work folders as an install leaves them when it ends without cleaning up: made by a child
// process of the test, which then ends as the test says.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

namespace quillo::test {

// How the install that made a work folder ended.
enum class Ended { exited, killed, running };

// A work folder made by an install of `bundle` in `place`, in a child process that then ends
// as `ended` says without cleaning up; `content` ("new_app" or "current_app") holds a bundle.
// Gives the folder and the child's pid (to be killed and reaped when running).
std::pair<std::filesystem::path, pid_t> install_work_folder(const std::filesystem::path& place,
                                                            const std::filesystem::path& bundle,
                                                            const std::string& content,
                                                            Ended ended);

}  // namespace quillo::test

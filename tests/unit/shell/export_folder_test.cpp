#include "shell/export_folder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <vector>

#include "platform/framework/gtk/app_core.h"
#include "shell/dispatch_command.h"

namespace quillo {
namespace {

using platform::Json;
using namespace std::chrono_literals;

// One answer, given on whichever thread, waited for here.
template <class T>
class Answer {
  public:
    void give(T value) {
        std::lock_guard lock(mutex_);
        EXPECT_FALSE(value_) << "answered twice";
        value_.emplace(std::move(value));
        changed_.notify_all();
    }
    std::optional<T> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return value_.has_value(); });
        return value_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
};

// Argument errors answer the call before any chooser could be shown; there is no display
// here, so a chooser would not come back.
TEST(ChooseExportFolderCommand, ArgumentErrorsAnswerWithoutAChooser) {
    const std::string head = "invalid args `current` for command `choose_export_folder`: ";
    const std::pair<platform::CommandPayload, std::string> cases[] = {
        {Json{{"current", 5}}, head + "invalid type: integer `5`, expected a string"},
        {Json{{"current", false}}, head + "invalid type: boolean `false`, expected a string"},
        {Json{{"current", Json::array()}}, head + "invalid type: sequence, expected a string"},
        {platform::RawBytes{1},
         head + "command choose_export_folder expected a value for key current but the IPC call "
                "used a bytes payload"},
    };
    // Lives as long as the process, as the application does: a worker may hold the last
    // reference to it for a moment after answering, and the core's runtime cannot be taken
    // down from one of its own workers.
    static auto* core =
        new std::shared_ptr<platform::AppCore>(std::make_shared<platform::AppCore>());
    for (const auto& [payload, text] : cases) {
        Answer<std::pair<bool, std::string>> answer;
        platform::Responder responder([&](bool ok, std::string t) {
            answer.give({ok, std::move(t)});
        });
        ASSERT_TRUE(dispatch_command(platform::CommandCall{"choose_export_folder", payload, "main",
                                                           platform::AppHandle(*core), responder}));
        EXPECT_EQ(answer.wait(), std::make_pair(false, text));
    }
}

using Folder = std::optional<std::string>;
using platform::ChosenFolder;
using platform::FolderChooser;

// A step that starts the chooser at `current` as given, without looking at the disk.
FolderChooser start_at(Folder current) { return FolderChooser{"title", std::move(current)}; }

// A user who picks `chosen` (none: cancels) at once; the chooser shown is kept in `shown`.
platform::FolderChooserShow user_picks(ChosenFolder chosen, std::optional<FolderChooser>* shown) {
    return [chosen, shown](FolderChooser chooser, std::function<void(ChosenFolder)> answered) {
        if (shown) *shown = std::move(chooser);
        answered(chosen);
    };
}

ExportFolderAnswer ask(platform::Runtime& runtime, Folder current, ExportFolderStep step,
                       platform::FolderChooserShow show) {
    Answer<ExportFolderAnswer> answer;
    choose_export_folder(
        runtime, std::move(current), [&](ExportFolderAnswer a) { answer.give(std::move(a)); },
        std::move(show), std::move(step));
    auto got = answer.wait();
    if (!got) return err("no answer");
    return std::move(*got);
}

TEST(ChooseExportFolder, AnswersWithWhatTheUserChose) {
    platform::Runtime runtime;
    std::optional<FolderChooser> shown;
    auto chosen =
        ask(runtime, "/home/me/exports", start_at, user_picks("/home/me/Ausgabe \u00fc", &shown));
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, Folder("/home/me/Ausgabe \u00fc"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->start_folder, Folder("/home/me/exports"));

    // Bytes that are not UTF-8 read as U+FFFD.
    auto lossy = ask(runtime, std::nullopt, start_at, user_picks("/tmp/a\xff", nullptr));
    ASSERT_TRUE(lossy);
    EXPECT_EQ(*lossy, Folder("/tmp/a\uFFFD"));

    auto cancelled = ask(runtime, std::nullopt, start_at, user_picks(std::nullopt, nullptr));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
}

// A step does not fail, so the failing steps here are stand-ins.
TEST(ChooseExportFolder, AStepThatFailsGivesTheTasksFailureText) {
    platform::Runtime runtime;
    bool shown = false;
    platform::FolderChooserShow show = [&](FolderChooser, std::function<void(ChosenFolder)>) {
        shown = true;
    };
    auto with_message = ask(
        runtime, std::nullopt,
        [](Folder) -> FolderChooser { throw std::runtime_error("disk \"X\" is gone\n"); }, show);
    ASSERT_FALSE(with_message);
    EXPECT_TRUE(std::regex_match(
        with_message.error(),
        std::regex(R"(task [0-9]+ panicked with message "disk \\"X\\" is gone\\n")")))
        << with_message.error();

    auto without = ask(
        runtime, std::nullopt, [](Folder) -> FolderChooser { throw 7; }, show);
    ASSERT_FALSE(without);
    EXPECT_TRUE(std::regex_match(without.error(), std::regex("task [0-9]+ panicked")))
        << without.error();
    EXPECT_FALSE(shown);
}

TEST(ChooseExportFolder, AStepThePoolCannotTakeIsCancelled) {
    // One blocking thread and room for one step in its queue: while the first step holds the
    // thread and the second waits, the third is refused and ends cancelled before it ran.
    platform::Runtime runtime({2, 16, std::nullopt, true}, {1, 1, std::nullopt, false});
    std::latch started(1), release(1);
    Answer<ExportFolderAnswer> first, second;
    choose_export_folder(
        runtime, std::nullopt, [&](ExportFolderAnswer a) { first.give(std::move(a)); },
        user_picks("/first", nullptr),
        [&](Folder current) {
            started.count_down();
            release.wait();
            return start_at(current);
        });
    started.wait();
    choose_export_folder(
        runtime, std::nullopt, [&](ExportFolderAnswer a) { second.give(std::move(a)); },
        user_picks("/second", nullptr), start_at);
    bool ran = false;
    auto third = ask(
        runtime, std::nullopt,
        [&](Folder current) {
            ran = true;
            return start_at(current);
        },
        user_picks("/third", nullptr));
    release.count_down();
    ASSERT_FALSE(third);
    EXPECT_TRUE(std::regex_match(third.error(), std::regex("task [0-9]+ was cancelled")))
        << third.error();
    EXPECT_FALSE(ran);
    auto done = first.wait();
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(**done, Folder("/first"));
    done = second.wait();
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(**done, Folder("/second"));
}

// Open choosers hold no thread: with one worker and one blocking thread, twenty are up at once
// and other blocking work (an update check) still runs at once.
TEST(ChooseExportFolder, OpenChoosersHoldNoThread) {
    platform::Runtime runtime({1, 64, std::nullopt, true}, {1, 64, std::nullopt, false});
    constexpr int count = 20;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void(ChosenFolder)>> open;
    platform::FolderChooserShow show = [&](FolderChooser,
                                           std::function<void(ChosenFolder)> answered) {
        std::lock_guard lock(mutex);
        open.push_back(std::move(answered));
        changed.notify_all();
    };
    std::vector<std::unique_ptr<Answer<ExportFolderAnswer>>> answers;
    for (int i = 0; i < count; ++i) {
        answers.push_back(std::make_unique<Answer<ExportFolderAnswer>>());
        choose_export_folder(
            runtime, std::nullopt,
            [answer = answers.back().get()](ExportFolderAnswer a) { answer->give(std::move(a)); },
            show, start_at);
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return open.size() == count; }))
            << open.size() << " choosers up";
    }
    Answer<int> check;
    runtime.spawn_blocking([] { return 1; }).then([&](platform::BlockingOutcome<int> outcome) {
        check.give(outcome.value());
    });
    EXPECT_EQ(check.wait(), 1);
    for (auto& answered : open) answered("/chosen");
    for (auto& answer : answers) {
        auto done = answer->wait();
        ASSERT_TRUE(done && *done);
        EXPECT_EQ(**done, Folder("/chosen"));
    }
}

}  // namespace
}  // namespace quillo

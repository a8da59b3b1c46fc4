/*
 * Tests the runtime's two pools. The worker pool takes tasks through spawn_task, which returns
 * false when its queue refuses one. The blocking pool takes them through spawn_blocking, which
 * returns a numbered handle that is either waited on or given a continuation with then. Outcomes
 * are either a value or an error whose text names the task number. small_runtime and Gate are used
 * to fill a pool and to hold a task until the test lets it go, which reaches a full queue, a
 * refused task and cancellation when the runtime is destroyed.
 */
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillo::platform {
namespace {

using namespace std::chrono_literals;

// Small pools, so that the edges (a full pool, a full queue) are easy to reach.
Runtime small_runtime(std::size_t workers, std::size_t blocking_threads,
                      std::size_t blocking_queue) {
    // As these tests use the limits, the first field is the number of threads and the second is
    // the queue capacity. The first set is for the worker pool and the second for the blocking
    // pool.
    return Runtime(ThreadPool::Limits{workers, 16, std::nullopt, true},
                   ThreadPool::Limits{blocking_threads, blocking_queue, 10s, false});
}

// A gate a blocking task waits at until the test opens it.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    // The returned lambda holds its own copy of the shared_future. Any number of tasks can wait on
    // it, and none of them refers back to the Gate itself.
    auto wait() const {
        return [f = opened] { f.wait(); };
    }
};

template <class T>
std::string outcome_text(BlockingOutcome<T> outcome) {
    // "ok" for a value, otherwise the error's text.
    return outcome.ok() ? "ok" : outcome.error().text();
}

TEST(BlockingPool, OutcomesAndTheirTexts) {
    Runtime runtime;
    struct Case {
        const char* what;
        std::function<int()> fn;
        std::string text;  // with N for the task's number
    } const cases[] = {
        {"value", [] { return 7; }, "ok"},
        {"exception with a message",
         []() -> int { throw std::runtime_error("disk \"full\"\\\n\tat\x01 end"); },
         "task N panicked with message \"disk \\\"full\\\"\\\\\\n\\tat\\u{1} end\""},
        {"exception with an empty message", []() -> int { throw std::runtime_error(""); },
         "task N panicked with message \"\""},
        {"a message that is not UTF-8", []() -> int { throw std::runtime_error("bad \xff byte"); },
         "task N panicked with message \"bad \\xff byte\""},
        {"anything else thrown", []() -> int { throw 42; }, "task N panicked"},
    };
    // Task ids must strictly increase in the order the tasks were spawned.
    std::uint64_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockingHandle<int> handle = runtime.spawn_blocking(c.fn);
        std::uint64_t id = handle.id();
        EXPECT_GT(id, last) << "tasks are numbered in order";
        last = id;
        BlockingOutcome<int> outcome = std::move(handle).wait();
        std::string expected = c.text;
        // Only the first N is replaced, with the task's own id. The exception texts expect quotes,
        // backslashes, newline and tab escaped, and a byte that is not valid UTF-8 written as a
        // hex escape.
        if (auto n = expected.find('N'); n != std::string::npos && expected != "ok") {
            expected.replace(n, 1, std::to_string(id));
        }
        EXPECT_EQ(outcome_text(std::move(outcome)), expected);
    }
    EXPECT_EQ(std::move(runtime.spawn_blocking([] { return 41 + 1; })).wait().value(), 42);
}

// One blocking thread and a queue of one: a running task, one queued task, and then a third task
// that is refused.
TEST(BlockingPool, ATaskTheQueueCannotTakeIsCancelledAtOnceAndNeverRuns) {
    Runtime runtime = small_runtime(2, 1, 1);
    Gate gate;
    std::promise<void> started;
    auto busy = runtime.spawn_blocking([&started, w = gate.wait()] {
        started.set_value();
        w();
        return 1;
    });
    // Once the one thread runs `busy`, the queue is empty: the next task fills it.
    started.get_future().wait();
    auto queued = runtime.spawn_blocking([] { return 2; });
    std::atomic<bool> ran{false};
    auto refused = runtime.spawn_blocking([&ran] {
        ran = true;
        return 3;
    });
    // The id is read before wait() consumes the handle.
    const std::uint64_t id = refused.id();
    // The refused task's outcome is ready at once, although the gate is still shut.
    EXPECT_EQ(outcome_text(std::move(refused).wait()),
              "task " + std::to_string(id) + " was cancelled");
    gate.open.set_value();
    EXPECT_EQ(std::move(busy).wait().value(), 1);
    EXPECT_EQ(std::move(queued).wait().value(), 2);
    // Even after the pool frees up, the refused task never runs.
    EXPECT_FALSE(ran);
}

// One worker and one blocking thread. If then() held the worker while the blocking task waited,
// the spawned task could not run until the gate opened, and the 30-second wait would time out.
TEST(BlockingPool, AContinuationWaitsWithoutHoldingAWorker) {
    Runtime runtime = small_runtime(1, 1, 8);
    Gate gate;
    std::promise<std::string> result;
    runtime
        .spawn_blocking([w = gate.wait()] {
            w();
            return std::string("chosen");
        })
        .then(
            [&result](BlockingOutcome<std::string> outcome) { result.set_value(outcome.value()); });
    // The one worker is free while the blocking task waits.
    std::promise<void> ran;
    ASSERT_TRUE(runtime.spawn_task([&ran] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    gate.open.set_value();
    auto done = result.get_future();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(done.get(), "chosen");
}

// The inner scope destroys the runtime. With zero blocking threads, the queued task can only end
// by being cancelled.
TEST(BlockingPool, StoppingCancelsWhatHasNotStartedAndTellsTheContinuation) {
    std::promise<std::string> told;
    {
        // A blocking pool without threads: its tasks stay queued until the runtime stops.
        Runtime runtime = small_runtime(1, 0, 8);
        auto queued = runtime.spawn_blocking([] { return 2; });
        std::uint64_t id = queued.id();
        std::move(queued).then([&told, id](BlockingOutcome<int> o) {
            told.set_value(o.ok() ? "ran" : o.error().text() + " (" + std::to_string(id) + ")");
        });
    }
    auto text = told.get_future();
    // A zero timeout: the continuation must already have run by the time the runtime's destructor
    // returned.
    ASSERT_EQ(text.wait_for(0s), std::future_status::ready) << "told before the runtime is gone";
    std::string got = text.get();
    EXPECT_EQ(got.substr(0, 5), "task ");
    // Recovers the id from the trailing "(id)" and checks that the error names that same task.
    std::string id = got.substr(got.find('(') + 1);
    id.pop_back();
    EXPECT_EQ(got, "task " + id + " was cancelled (" + id + ")");
}

// A task that throws comes first. All 200 later tasks must still run, and the latch keeps the
// runtime alive until they have.
TEST(WorkerPool, RunsEveryTaskAndSurvivesOneThatThrows) {
    constexpr int count = 200;
    std::atomic<int> ran{0};
    std::latch all(count);
    {
        Runtime runtime;
        ASSERT_TRUE(runtime.spawn_task([] { throw std::runtime_error("a task that fails"); }));
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(runtime.spawn_task([&] {
                ran.fetch_add(1);
                all.count_down();
            }));
        }
        all.wait();
    }
    EXPECT_EQ(ran.load(), count);
}

// One worker with a queue of one: the first task runs and blocks, the second fills the queue, and
// the third is refused.
TEST(WorkerPool, AFullQueueRefusesAndGivesTheTaskBack) {
    Runtime runtime(ThreadPool::Limits{1, 1, std::nullopt, true},
                    ThreadPool::Limits{1, 1, std::nullopt, false});
    Gate gate;
    std::promise<void> started;
    ASSERT_TRUE(runtime.spawn_task([&started, w = gate.wait()] {
        started.set_value();
        w();
    }));
    started.get_future().wait();
    ASSERT_TRUE(runtime.spawn_task([] {}));
    std::shared_ptr<int> owned = std::make_shared<int>(1);
    EXPECT_FALSE(runtime.spawn_task([owned] {}));
    // A use count of 1 means the refused lambda, together with its copy of owned, has already been
    // destroyed.
    EXPECT_EQ(owned.use_count(), 1) << "a refused task is dropped";
    // Opening the gate lets the held task and the queued task finish before the runtime is
    // destroyed.
    gate.open.set_value();
}

}  // namespace
}  // namespace quillo::platform

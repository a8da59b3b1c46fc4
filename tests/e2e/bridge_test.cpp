#include <gtest/gtest.h>

#include "harness.h"

namespace quillo::test {
namespace {

// A page of the own origin in the real window, with the shell's access list: each call's
// answer as the page saw it. Raw bytes come back as hex, JSON as it arrived.
TEST(Bridge, CallsFromAnOwnOriginPageResolveAndRejectWithExactTexts) {
    TempDir home;
    Process probe({QUILLO_BRIDGE_PROBE}, app_environment(home.path()));
    ASSERT_EQ(probe.wait_exit(90s), 0) << probe.out() << probe.err();
    EXPECT_EQ(probe.out(),
              "title: resolved \"bridge probe\"\n"
              "own command without handler: rejected Command close_guard_ready not found\n"
              "name outside the list: rejected Command no_such_command not allowed by ACL\n"
              "name in another case: rejected Command Window.title not allowed by ACL\n"
              "runner: rejected Command runner.spawn not allowed by ACL\n"
              "updater: rejected Command updater.install not allowed by ACL\n"
              "operation not offered: rejected the operation window.inner_size is not offered by this build\n"
              "drag without a press: rejected no pointer button is held\n"
              "failure text: rejected failed: \"quoted\" \\ \xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9\n"
              "object: resolved {\"json\":{\"a\":[1,\"two\",null],\"b\":{\"c\":true}}}\n"
              "no arguments: resolved {\"json\":{}}\n"
              "null: resolved {\"json\":null}\n"
              "string: resolved {\"json\":\"true\"}\n"
              "number: resolved {\"json\":7.5}\n"
              "array buffer: resolved {\"bytes\":\"0001feff\"}\n"
              "typed array view: resolved {\"bytes\":\"080706\"}\n"
              "empty bytes: resolved {\"bytes\":\"\"}\n"
              "answer from another thread: resolved {\"later\":{\"json\":{\"x\":\"\xC3\xBC\"}}}\n"
              "concurrent: [{\"later\":{\"json\":{\"n\":1}}},{\"json\":{\"n\":2}},{\"later\":{\"json\":{\"n\":3}}}]\n"
              "dropped call: pending\n"
              "unlisten: resolved null\n"
              "events: probe:ping {\"n\":1}, probe:pong \"last\"\n"
              "listen without a name: rejected event.listen expects {\"event\": a name of 1 to 256 bytes}\n"
              "entry point: true true invoke\n"
              "done\n");
}

}  // namespace
}  // namespace quillo::test

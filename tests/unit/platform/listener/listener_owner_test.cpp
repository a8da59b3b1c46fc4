/*
 * Tests that `listener_owner(port, group)` returns `group` only when the listener on that port is
 * held by a process in the given group. A listener held in another group, or a port nobody listens
 * on, gives `other`. The test covers this process's own listener, the listener held by a forked
 * group leader, and a port that was just freed.
 */
#include "platform/listener/listener_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_listener.h"

namespace quillo {
namespace {

using test::ChildListener;
using test::loopback_listener;

TEST(ListenerOwner, ListenerOfTheGroupOrOfAnother) {
    ChildListener child;
    auto own = loopback_listener();  // after the fork: the child has no copy
    ASSERT_TRUE(own.fd);
    // The temporary listener is closed at the end of this statement, so its port is very likely
    // free during the checks.
    uint16_t unused = loopback_listener().port;  // closed again at once
    ASSERT_NE(unused, 0);
    struct Case {
        const char* name;
        uint16_t port;
        pid_t group;
        bool owned;
    };
    const Case cases[] = {
        {"this process's listener, its group", own.port, ::getpgrp(), true},
        {"this process's listener, the child's group", own.port, child.pid(), false},
        {"the child's listener, its group", child.port(), child.pid(), true},
        {"the child's listener, this process's group", child.port(), ::getpgrp(), false},
        {"nobody listens", unused, ::getpgrp(), false},
    };
    // Each port is checked against both groups, so a group that is right for one listener and
    // wrong for the other is caught.
    for (const Case& c : cases) {
        EXPECT_EQ(listener_owner(c.port, c.group),
                  c.owned ? ListenerOwner::group : ListenerOwner::other)
            << c.name;
    }
}

}  // namespace
}  // namespace quillo

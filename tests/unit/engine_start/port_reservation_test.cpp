/*
 * Tests reserve_port over a small range from `first` up to, but not including, `end`. It takes the
 * lowest free port, skips ports still held by a live reservation, and falls back to a port outside
 * the range once every candidate is held. A port becomes free again when its ReservedPort goes out
 * of scope, so a test keeps a port taken by keeping the object alive.
 */
#include "engine/port_reservation.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillo {
namespace {

// A test range away from the shipped one, so a running app does not disturb the test.
constexpr uint16_t first = 47310;
// Exclusive bound: the loop below runs while port < end, so the candidates are 47310 to 47314,
// five ports.
constexpr uint16_t end = 47315;

TEST(PortReservation, TakesTheFirstFreeCandidate) {
    auto reserved = reserve_port(first, end);
    ASSERT_TRUE(reserved.ok()) << reserved.error();
    EXPECT_EQ(reserved->port, first);
}

TEST(PortReservation, SkipsOccupiedCandidates) {
    // `occupied` stays alive until the end of the test, so `first` is still held when the next
    // reservation looks.
    auto occupied = reserve_port(first, first + 1);
    ASSERT_TRUE(occupied.ok());
    ASSERT_EQ(occupied->port, first);
    auto next = reserve_port(first, end);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->port, first + 1);
}

TEST(PortReservation, FallsBackToASystemPortWhenAllCandidatesAreTaken) {
    std::vector<ReservedPort> held;
    for (uint16_t port = first; port < end; ++port) {
        auto r = reserve_port(port, port + 1);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->port, port);
        // Moving each reservation into `held` keeps all five candidates taken for the fallback
        // call.
        held.push_back(std::move(*r));
    }
    auto fallback = reserve_port(first, end);
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    // The fallback must lie outside the range and must not be port 0.
    EXPECT_TRUE(fallback->port < first || fallback->port >= end);
    EXPECT_NE(fallback->port, 0);
}

TEST(PortReservation, ReleasedPortCanBeTakenAgain) {
    uint16_t port;
    {
        auto r = reserve_port(first, end);
        ASSERT_TRUE(r.ok());
        // Leaving this block destroys `r`, which releases its port before the next call.
        port = r->port;
    }
    auto again = reserve_port(first, end);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->port, port);
}

}  // namespace
}  // namespace quillo

/*
 * Checks that reserve_port hands out the first candidate it can hold in [first, end), skips
 * candidates already held, falls back to a port outside the block once every candidate is held,
 * and frees its port when the reservation is dropped. Each fixture draws its own block of five
 * ports through free_range.
 */
#include "engine/port_reservation.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillo {
namespace {

// Tests run in parallel, beside other programs: each takes five ports of its own that are free
// now, below the system's ephemeral range (from 32768 on Linux) so that no port-0 socket can
// take one of them meanwhile.
struct FreeRange {
    uint16_t first = 0, end = 0;
};

// Starts fall in [20000, 32000], so a block ends by 32004 at the latest. Each port is probed on
// its own; the probe's reservation is destroyed at the end of each loop pass. After 100 failed
// draws it returns {0, 0}.
FreeRange free_range() {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> start(20000, 32000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto first = static_cast<uint16_t>(start(pick));
        bool all_free = true;
        for (uint16_t port = first; port < first + 5 && all_free; ++port) {
            auto r = reserve_port(port, port + 1);
            all_free = r.ok() && r->port == port;
        }
        if (all_free) return {first, static_cast<uint16_t>(first + 5)};
    }
    return {};
}

class PortReservation : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(range.first, 0) << "no five free ports in a row"; }
    FreeRange range = free_range();
    // Declared after range so that they copy its already-built values.
    uint16_t first = range.first, end = range.end;
};

TEST_F(PortReservation, TakesTheFirstFreeCandidate) {
    auto reserved = reserve_port(first, end);
    ASSERT_TRUE(reserved.ok()) << reserved.error();
    EXPECT_EQ(reserved->port, first);
}

TEST_F(PortReservation, SkipsOccupiedCandidates) {
    auto occupied = reserve_port(first, first + 1);
    ASSERT_TRUE(occupied.ok());
    ASSERT_EQ(occupied->port, first);
    auto next = reserve_port(first, end);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->port, first + 1);
}

TEST_F(PortReservation, FallsBackToASystemPortWhenAllCandidatesAreTaken) {
    std::vector<ReservedPort> held;
    for (uint16_t port = first; port < end; ++port) {
        auto r = reserve_port(port, port + 1);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->port, port);
        // Keeping every reservation alive in held leaves all five candidates taken when the
        // fallback call runs.
        held.push_back(std::move(*r));
    }
    auto fallback = reserve_port(first, end);
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    EXPECT_TRUE(fallback->port < first || fallback->port >= end);
    EXPECT_NE(fallback->port, 0);
}

TEST_F(PortReservation, ReleasedPortCanBeTakenAgain) {
    uint16_t port;
    {
        // r is dropped at the closing brace, so the next call finds the same first candidate free
        // again.
        auto r = reserve_port(first, end);
        ASSERT_TRUE(r.ok());
        port = r->port;
    }
    auto again = reserve_port(first, end);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->port, port);
}

}  // namespace
}  // namespace quillo

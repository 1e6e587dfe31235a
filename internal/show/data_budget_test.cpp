/*
 * Checks DataBudget's admission rule and byte accounting through its public calls: Admit reserves,
 * Count swaps the reservation for the real size, and letting the data go frees it. The budgets are
 * tiny, so the sums can be followed by hand. Order matters within a test, since a counted size
 * changes what the next Admit reserves. Tests that need a blocked caller run it on a thread and
 * spin on Waiting until it is registered.
 */
#include "internal/show/data_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace showdial::show {
namespace {

using namespace std::chrono_literals;

// The size is just a number in the bytes field, which is what Count reads, so a 500-byte show
// allocates nothing of that size.
std::shared_ptr<PageData> Data(std::size_t bytes) {
    auto d = std::make_shared<PageData>();
    d->bytes = bytes;
    return d;
}

// Short, because an Admit expected to fail for lack of room sits out this whole deadline.
std::chrono::steady_clock::time_point Soon() { return std::chrono::steady_clock::now() + 20ms; }
// Long enough that a slow machine does not turn an expected ticket into a timeout.
std::chrono::steady_clock::time_point Later() { return std::chrono::steady_clock::now() + 10s; }

TEST(DataBudget, DataIsCountedUntilItsLastHolderLetsItGo) {
    DataBudget budget(100, 40);
    auto ticket = budget.Admit(Soon());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(budget.Alive(), 12u) << "nothing counted yet: the size is unknown, an eighth of the budget reserved";
    auto held = ticket->Count(Data(30));
    auto second = held;
    EXPECT_EQ(budget.Alive(), 30u);
    held.reset();
    EXPECT_EQ(budget.Alive(), 30u);
    second.reset();
    EXPECT_EQ(budget.Alive(), 0u);
}

TEST(DataBudget, ATicketReservesTheLastSizeAndWaitsWhileItDoesNotFit) {
    struct Step {
        std::size_t bytes;
        bool kept;  // held until the ask, or let go at once
    };
    struct Case {
        const char* name;
        std::size_t capacity, cached;
        std::vector<Step> before;  // each admitted and counted in turn; the last sets the reservation
        // Whether one more Admit, after all the steps, gets a ticket.
        bool given;
    };
    // With 30 and 30 held the next ask needs 60 + 30 = 90, which fits 100 and exactly fits 90;
    // with three held it needs 120. In the fourth case the estimate is 500, but the 40 alive do
    // not exceed the cached 40, so the size is not looked at.
    const Case cases[] = {
        {"room for the reservation", 100, 20, {{30, true}, {30, true}}, true},
        {"exactly full with it", 90, 20, {{30, true}, {30, true}}, true},
        {"the reservation past the budget", 100, 20, {{30, true}, {30, true}, {30, true}}, false},
        {"no more alive than the cache may hold: given, however large the last", 100, 40, {{40, true}, {500, false}}, true},
        {"a large one alive beyond the cache's share", 100, 40, {{500, true}}, false},
    };
    for (const Case& c : cases) {
        DataBudget budget(c.capacity, c.cached);
        std::vector<std::shared_ptr<const PageData>> held;
        for (const Step& step : c.before) {
            auto t = budget.Admit(Soon());
            ASSERT_TRUE(t) << c.name;
            auto data = t->Count(Data(step.bytes));
            if (step.kept) held.push_back(std::move(data));
        }
        EXPECT_EQ(budget.Admit(Soon()).has_value(), c.given) << c.name;
    }
}

TEST(DataBudget, BeforeAnyDataIsCountedAFewReadsGoAtOnce) {
    DataBudget budget(100, 10);
    std::vector<DataBudget::Ticket> first;
    while (auto t = budget.Admit(Soon())) first.push_back(std::move(*t));
    EXPECT_EQ(first.size(), 8u) << "the size is not known yet: an eighth of the budget each";
    // 100 / 8 gives 12 a ticket, so eight reserve 96 and a ninth would need 108. Counting 4 bytes
    // leaves 96 - 12 + 4 = 88 alive and sets the estimate to 4.
    auto data = first.back().Count(Data(4));
    // This ticket's reservation ended in Count, so dropping it frees nothing; the next pop gives
    // back 12.
    first.pop_back();
    first.pop_back();
    EXPECT_TRUE(budget.Admit(Soon()).has_value()) << "counted: the next reserves its size";
}

TEST(DataBudget, TheReservationKeepsTheLargeSizeOfLateAndForgetsItSlowly) {
    DataBudget budget(1000, 0);
    budget.Admit(Later())->Count(Data(400)).reset();
    // The estimate becomes max(10, 400 - 400 / 8) = 350.
    budget.Admit(Later())->Count(Data(10)).reset();
    {
        auto t = budget.Admit(Later());
        EXPECT_EQ(budget.Alive(), 350u) << "a small show after a large one reserves nearly the large size";
    }
    // Each round takes an eighth off, in whole numbers, with the counted 10 as the floor.
    for (int i = 0; i < 40; ++i) budget.Admit(Later())->Count(Data(10)).reset();
    auto t = budget.Admit(Later());
    EXPECT_LT(budget.Alive(), 20u) << "forgotten after many small ones";
    EXPECT_GE(budget.Alive(), 10u);
}

TEST(DataBudget, AWaiterGetsItsTicketWhenDataIsLetGo) {
    DataBudget budget(100, 10);
    auto first = budget.Admit(Later())->Count(Data(40));
    auto second = budget.Admit(Later())->Count(Data(40));
    std::atomic<bool> given{false};
    std::thread waiter([&] {
        auto t = budget.Admit(Later());
        given = t.has_value();
    });
    while (budget.Waiting() == 0) std::this_thread::yield();
    EXPECT_FALSE(given.load()) << "80 alive and 40 reserved do not fit in 100";
    EXPECT_EQ(budget.Alive(), 80u) << "a waiter reserves nothing while it waits";
    // Leaves 40 alive, so the waiter's 40 now fit; the deleter's notify wakes it.
    first.reset();
    waiter.join();
    EXPECT_TRUE(given.load());
    EXPECT_EQ(budget.Alive(), 40u) << "the waiter's reservation went with its ticket";
}

TEST(DataBudget, APassedDeadlineIsAnsweredAtOnceWithoutWaiting) {
    DataBudget budget(100, 10);
    auto held = budget.Admit(Later())->Count(Data(60));
    // Asked with its deadline already passed: refused, never counted among the waiters.
    EXPECT_FALSE(budget.Admit(std::chrono::steady_clock::now()).has_value());
    EXPECT_EQ(budget.Waiting(), 0u);
    held.reset();
    // Room is checked before the deadline, so a passed one does not matter here.
    EXPECT_TRUE(budget.Admit(std::chrono::steady_clock::now()).has_value()) << "room: given at once";
}

TEST(DataBudget, BeyondItsWaitersACallerIsRefusedAtOnce) {
    DataBudget budget(100, 10, 1);
    auto held = budget.Admit(Later())->Count(Data(60));
    std::atomic<bool> given{false};
    std::thread waiter([&] { given = budget.Admit(Later()).has_value(); });
    while (budget.Waiting() == 0) std::this_thread::yield();
    // Its deadline is far, but the one waiter allowed is waiting: refused without waiting.
    EXPECT_FALSE(budget.Admit(Later()).has_value());
    // The refused caller left the count of waiters as it was.
    EXPECT_EQ(budget.Waiting(), 1u);
    held.reset();
    waiter.join();
    EXPECT_TRUE(given.load());
}

TEST(DataBudget, AReservationNotCountedIsGivenBack) {
    DataBudget budget(100, 10);
    budget.Admit(Later())->Count(Data(50)).reset();
    {
        auto t = budget.Admit(Later());
        ASSERT_TRUE(t);
        EXPECT_EQ(budget.Alive(), 50u) << "reserved: the last size";
    }
    EXPECT_EQ(budget.Alive(), 0u) << "a failed read gives its reservation back";
    auto t = budget.Admit(Later());
    // Null data releases the reservation inside Count, while the ticket itself still exists; its
    // destructor then has nothing left to free.
    auto none = t->Count(nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(budget.Alive(), 0u);
}

TEST(DataBudget, DataMayOutliveTheBudget) {
    std::shared_ptr<const PageData> kept;
    {
        DataBudget budget(100, 10);
        kept = budget.Admit(Later())->Count(Data(5));
    }
    EXPECT_EQ(kept->bytes, 5u);
    kept.reset();  // its deleter reaches the budget's state, still alive through it
}

}  // namespace
}  // namespace showdial::show

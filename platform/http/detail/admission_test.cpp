/*
 * Checks the arithmetic of the connection caps and the life of a place, from admission to its
 * return. Tests keep slots in a vector, because a slot that is dropped frees its place at once;
 * popping one plays the part of a connection that ends. Limits are small, so a few admissions
 * reach them, and no sockets or waiting are involved.
 */
#include "platform/http/detail/admission.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::http::detail {
namespace {

// Keys differ in the last byte alone, which is enough to make them separate clients.
ClientKey Client(unsigned char last) {
    ClientKey key{};
    key[15] = last;
    return key;
}

TEST(Admission, CapFollowsTheOpenFileLimitLessAReserve) {
    struct Case {
        std::uint64_t openFiles;
        std::size_t cap;
    };
    // The first row uses the minimum reserve of 64, the next three a tenth (1048576 - 104857 =
    // 943719), and the last two have no more than the reserve.
    const Case cases[] = {
        {256, 192}, {1024, 922}, {20000, 18000}, {1048576, 943719}, {64, 1}, {10, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DescriptorCap(c.openFiles), c.cap) << c.openFiles;
}

TEST(Admission, RefusesBeyondTheCapAndGivesPlacesBack) {
    Admission admission(3, 0);
    std::vector<Admission::Slot> held;
    for (unsigned char i = 0; i < 3; ++i) {
        auto r = admission.Admit(Client(i));
        ASSERT_TRUE(r.slot);
        // The move empties r's slot, so the end of each round frees nothing.
        held.push_back(std::move(*r.slot));
    }
    const auto refused = admission.Admit(Client(9));
    EXPECT_FALSE(refused.slot);
    EXPECT_EQ(refused.refusal, Admission::Refusal::Cap);
    EXPECT_EQ(admission.Open(), 3u);
    held.pop_back();
    EXPECT_EQ(admission.Open(), 2u);
    // This slot is a temporary and gives its place back at the end of the statement.
    EXPECT_TRUE(admission.Admit(Client(9)).slot);
}

TEST(Admission, OneClientCannotTakeEveryPlace) {
    Admission admission(10, 2);
    std::vector<Admission::Slot> held;
    for (int i = 0; i < 2; ++i) held.push_back(std::move(*admission.Admit(Client(1)).slot));
    const auto third = admission.Admit(Client(1));
    EXPECT_FALSE(third.slot);
    EXPECT_EQ(third.refusal, Admission::Refusal::ClientCap);
    EXPECT_EQ(admission.Open(), 2u);  // the refused one holds no place
    // Another client is served, and the first gets a place once it frees one.
    EXPECT_TRUE(admission.Admit(Client(2)).slot);
    held.pop_back();
    EXPECT_TRUE(admission.Admit(Client(1)).slot);
}

TEST(Admission, OneAddressHoldsAtMostAQuarterOfTheCap) {
    struct Case {
        std::size_t cap, perClient, held;
    };
    // Rows cover a request cut to a quarter, one already below it, and caps under 4, whose quarter
    // rounds down to 0 and becomes 1.
    const Case cases[] = {{100, 256, 25}, {100, 10, 10}, {192, 256, 48}, {3, 256, 1}, {1, 5, 1}};
    for (const auto& c : cases) {
        Admission admission(c.cap, c.perClient);
        EXPECT_EQ(admission.PerClient(), c.held) << c.cap << "/" << c.perClient;
        // Admits until the first refusal, so the number held is the limit actually enforced, not
        // just the one PerClient() reports.
        std::vector<Admission::Slot> held;
        while (auto r = admission.Admit(Client(1)).slot) held.push_back(std::move(*r));
        EXPECT_EQ(held.size(), c.held) << c.cap << "/" << c.perClient;
        EXPECT_TRUE(admission.ClientFull(Client(1)));
        EXPECT_FALSE(admission.ClientFull(Client(2)));
    }
}

TEST(Admission, APlaceOverTheCapIsTakenOnlyForARoomMade) {
    Admission admission(2, 0);
    std::vector<Admission::Slot> held;
    for (unsigned char i = 0; i < 2; ++i) held.push_back(std::move(*admission.Admit(Client(i)).slot));
    EXPECT_FALSE(admission.Admit(Client(7)).slot);
    // The server closed an idle connection for the new one: it is admitted at once, over the cap
    // until the closed one gives its place back.
    auto over = admission.AdmitOverCap(Client(7));
    ASSERT_TRUE(over.slot);
    EXPECT_EQ(admission.Open(), 3u);
    // Stands for the closed connection ending: 3 open becomes 2, which is the cap again, so the
    // next client is refused.
    held.pop_back();
    EXPECT_EQ(admission.Open(), 2u);
    EXPECT_FALSE(admission.Admit(Client(8)).slot);
}

TEST(Admission, PerClientCapZeroIsOff) {
    Admission admission(5, 0);
    std::vector<Admission::Slot> held;
    for (int i = 0; i < 5; ++i) {
        auto r = admission.Admit(Client(1));
        ASSERT_TRUE(r.slot) << i;
        held.push_back(std::move(*r.slot));
    }
    // The sixth connection meets the total cap of 5, not a client cap.
    EXPECT_FALSE(admission.Admit(Client(1)).slot);
}

TEST(Admission, OncePerMinuteLetsTheFirstCallThroughOnly) {
    OncePerMinute once;
    EXPECT_TRUE(once.Due());
    EXPECT_FALSE(once.Due());
    EXPECT_FALSE(once.Due());
}

}  // namespace
}  // namespace platform::http::detail

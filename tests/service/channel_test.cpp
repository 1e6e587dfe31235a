// The show channel end to end: a show changed by another process and notified is served new
// within a second, while a write nobody notifies is not seen (the show is answered from memory);
// the listening connection ended by the database drops what the server keeps and listens again.
#include "tests/service/service_support.hpp"

namespace servicetest {
namespace {

using namespace std::chrono_literals;

std::string Title(const std::string& ttid) {
    const auto r = MustFetch("GET", "/tvshow?ttid=" + ttid);
    const auto start = r.body.find("<title>");
    return start == std::string::npos ? "" : r.body.substr(start + 7, r.body.find("</title>") - start - 7);
}

// The title once it holds `part`, or the last one read after `within`.
std::string TitleHolding(const std::string& ttid, const std::string& part, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    std::string title = Title(ttid);
    while (title.find(part) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        title = Title(ttid);
    }
    return title;
}

std::string ListenerPid(Stack& stack) {
    return stack.Scalar("select coalesce(max(pid)::text, '') from pg_stat_activity "
                        "where datname = current_database() and query like 'LISTEN %'");
}

TEST(ShowChannel, AChangeNotifiedByAnotherProcessIsServedWithinASecond) {
    auto stack = showdial::testing::StartOrAbort({});
    StoreShow(*stack, "tt5300001", "First Name");
    ASSERT_NE(TitleHolding("tt5300001", "First Name", 2s).find("First Name"), std::string::npos);

    // Not notified: the server keeps answering what it holds.
    stack->Exec("update tv_show set name = 'Unnotified Name' where tt_imdb = 'tt5300001'");
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(Title("tt5300001").find("First Name"), std::string::npos);

    const auto sent = std::chrono::steady_clock::now();
    stack->Exec("begin; update tv_show set name = 'Second Name' where tt_imdb = 'tt5300001'; "
                "select pg_notify('showdial_show', 'tt5300001'); commit;");
    EXPECT_NE(TitleHolding("tt5300001", "Second Name", 1s).find("Second Name"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
}

TEST(ShowChannel, AnEndedListeningConnectionDropsMemoryAndListensAgain) {
    auto stack = showdial::testing::StartOrAbort({});
    StoreShow(*stack, "tt5300002", "Held Name");
    ASSERT_NE(TitleHolding("tt5300002", "Held Name", 2s).find("Held Name"), std::string::npos);
    const std::string first = ListenerPid(*stack);
    ASSERT_FALSE(first.empty());
    // Written without a notice while nobody listens: only dropping the memory lets it through.
    stack->Exec("select pg_terminate_backend(" + first + ")");
    stack->Exec("update tv_show set name = 'Written Unheard' where tt_imdb = 'tt5300002'");

    std::string again;
    for (int i = 0; i < 250 && (again.empty() || again == first); ++i) {
        std::this_thread::sleep_for(20ms);
        again = ListenerPid(*stack);
    }
    EXPECT_FALSE(again.empty());
    EXPECT_NE(again, first);
    EXPECT_EQ(stack->LogLines("listening for show changes").size(), 2u);
    EXPECT_EQ(stack->LogLines("show changes not heard, memory not trusted").size(), 1u);
    EXPECT_NE(TitleHolding("tt5300002", "Written Unheard", 1s).find("Written Unheard"), std::string::npos);
}

}  // namespace
}  // namespace servicetest

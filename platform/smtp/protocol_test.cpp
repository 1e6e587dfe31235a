/*
 * Checks the socket-free SMTP helpers against exact strings. Replies are fed line by line as a
 * connection would deliver them, and the finished reply is handed on to the extension parser, so
 * that test covers both steps together. The encoding tests compare whole outputs, which pins line
 * ends and padding too.
 */
#include "platform/smtp/protocol.hpp"

#include <gtest/gtest.h>

namespace platform::smtp {
namespace {

TEST(DotStuff, AppliesTheTransparencyRules) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"bare LF becomes CR LF", "Subject: x\n\nbody\n", "Subject: x\r\n\r\nbody\r\n.\r\n"},
        {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
        {"missing final line end added", "a\nb", "a\r\nb\r\n.\r\n"},
        {"a lone dot line doubled", "a\n.\nb\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"leading dot doubled, inner dot kept", ".x\na.b\n", "..x\r\na.b\r\n.\r\n"},
        {"empty message", "", ".\r\n"},
        {"bare CR is no line end", "a\rb\n", "a\rb\r\n.\r\n"},
    };
    // The case name is streamed into the failure text, because the loop gives each case the same
    // source line.
    for (const Case& c : cases) EXPECT_EQ(DotStuff(c.in), c.out) << c.name;
}

TEST(Reply, ParsesSingleAndMultiLineReplies) {
    ReplyParser parser;
    ASSERT_TRUE(parser.Feed("250-mail.example.com greets localhost"));
    EXPECT_FALSE(parser.Done());
    ASSERT_TRUE(parser.Feed("250-8BITMIME"));
    // Sent in lower case on purpose: the reply text must keep it, while the extension map below
    // must hold it as "AUTH".
    ASSERT_TRUE(parser.Feed("250-auth PLAIN LOGIN"));
    ASSERT_TRUE(parser.Feed("250 STARTTLS"));
    ASSERT_TRUE(parser.Done());
    EXPECT_EQ(parser.Get().code, 250);
    EXPECT_EQ(parser.Get().text, "mail.example.com greets localhost\n8BITMIME\nauth PLAIN LOGIN\nSTARTTLS");

    Extensions ext = ParseExtensions(parser.Get());
    EXPECT_EQ(ext.size(), 3u);
    EXPECT_EQ(ext["AUTH"], "PLAIN LOGIN");
    EXPECT_TRUE(ext.contains("8BITMIME"));
    EXPECT_TRUE(ext.contains("STARTTLS"));
    EXPECT_FALSE(ext.contains("MAIL.EXAMPLE.COM"));

    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((Reply{550, "mailbox unavailable"}.ErrorText()), "550 mailbox unavailable");
    EXPECT_EQ((Reply{7, "odd"}.ErrorText()), "007 odd");
}

TEST(Reply, RejectsMalformedLines) {
    // In order: empty, too short, no digits, a wrong separator after the code, and a letter inside
    // the code.
    for (const char* line : {"", "25", "abc hello", "250x", "2a0 ok"}) {
        ReplyParser parser;
        EXPECT_FALSE(parser.Feed(line).has_value()) << line;
    }
    // Each line is valid alone; only the change of code from 250 to 251 makes the second one fail.
    ReplyParser mixed;
    ASSERT_TRUE(mixed.Feed("250-a"));
    EXPECT_FALSE(mixed.Feed("251 b").has_value());
}

TEST(Plain, EncodesIdentityUserAndPassword) {
    EXPECT_EQ(PlainResponse("user@example.com", "user@example.com", "secret"),
              "dXNlckBleGFtcGxlLmNvbQB1c2VyQGV4YW1wbGUuY29tAHNlY3JldA==");
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    // Bytes above 0x7f show that the encoder does not sign-extend characters.
    EXPECT_EQ(Base64("\xff\xfe"), "//4=");
}

}  // namespace
}  // namespace platform::smtp

/*
 * Pins the encoder's output byte by byte, from single strings and floats up to a whole episode
 * array. Literal expectations are backed by independent references: nlohmann::json for strings,
 * strtof and std::to_chars for floats. The array tests build episodes field by field and compare
 * the complete text, so a reordered key or an added space fails them.
 */
#include "internal/showview/episodes_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace showdial::showview {
namespace {

using namespace std::chrono;

// Valid has to be set, because AppendReleased writes null without it whatever Time holds. The
// calendar form also needs Infinity to be 0, which is left as the braces initialise it.
platform::pg::DbDate Date(int y, unsigned m, unsigned d) {
    platform::pg::DbDate date{};
    date.Time = sys_days{year{y} / month{m} / day{d}};
    date.Valid = true;
    return date;
}

// Starts from a fresh string because the appenders add to out and do not clear it.
std::string Str(std::string_view text) {
    std::string out;
    AppendJSONString(out, text);
    return out;
}

TEST(AppendJSONString, EscapesForJsonAndForThePage) {
    struct Case {
        std::string in, want;
    };
    // The control character row gives its length, 3, because a plain literal would end at the NUL.
    // U+2027 and U+202A are the direct neighbours of the two escaped separators and must pass
    // through untouched, as must 0x7f, so escaping too wide a range fails here.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
        {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"Tom & Jerry <3 >", R"("Tom \u0026 Jerry \u003c3 \u003e")"},
        {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
        {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
        {"Caf\u00e9 \u2603 \U0001F600 \u2027\u202a", "\"Caf\u00e9 \u2603 \U0001F600 \u2027\u202a\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.want) << c.in;
}

TEST(AppendJSONString, ReplacesInvalidUtf8WithOneReplacementPerMaximalPrefix) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, want;
    };
    // A prefix that could still have become a valid character counts as one error: E2 82 gives a
    // single replacement. Where the second byte already rules the sequence out, each byte is
    // replaced on its own: A0 may not follow ED, so ED A0 80 gives three, and F4 90 80 80 gives
    // four.
    const Case cases[] = {
        {"a\x80z", "\"a" + r + "z\""},                      // stray continuation byte
        {"a\xC0\xAFz", "\"a" + r + r + "z\""},              // overlong lead C0 is never valid
        {"a\xE2\x82z", "\"a" + r + "z\""},                  // truncated three-byte sequence
        {"a\xE2\x82", "\"a" + r + "\""},                    // truncated at the end of the text
        {"\xED\xA0\x80", "\"" + r + r + r + "\""},          // UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},  // above U+10FFFF
        {"\xF0\x9F\x98", "\"" + r + "\""},
        {"\xFF", "\"" + r + "\""},
    };
    // The input is not valid UTF-8, so PrintToString shows its bytes as escapes in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(AppendJSONString, AgreesWithNlohmannPlusThePageEscapes) {
    const std::string inputs[] = {"Ozymandias",     "Pilot: Part 1 & 2",       "\"quoted\"\t<b>",
                                  "ß\u00a0\u2028x", std::string("nul\0in", 6), "back\\slash/forward"};
    for (const auto& in : inputs) {
        std::string want = nlohmann::json(in).dump();
        std::string escaped;
        // dump() leaves < > & and non-ASCII text as they are, so the page escapes are added to its
        // output here. The separators are three bytes each in UTF-8; i += 2 together with the
        // loop's own step moves past all three.
        for (std::size_t i = 0; i < want.size(); ++i) {
            const char c = want[i];
            if (c == '<')
                escaped += "\\u003c";
            else if (c == '>')
                escaped += "\\u003e";
            else if (c == '&')
                escaped += "\\u0026";
            else if (want.compare(i, 3, "\u2028") == 0)
                escaped += "\\u2028", i += 2;
            else if (want.compare(i, 3, "\u2029") == 0)
                escaped += "\\u2029", i += 2;
            else
                escaped += c;
        }
        EXPECT_EQ(Str(in), escaped);
        // Parsing back shows that the extra escapes change the spelling and not the value,
        // including for the text with a NUL inside.
        EXPECT_EQ(nlohmann::json::parse(Str(in)).get<std::string>(), in);
    }
}

TEST(AppendFloat32, ShortestDecimalThatReadsBackAsTheSameFloat) {
    struct Case {
        float in;
        std::string want;
    };
    // The rows sit on both sides of each change of form. 1e-6f is not below the lower limit, so it
    // is plain, with five zeros after the point, while 1e-7f takes an exponent; 1e20f is plain and
    // 1e21f is not. 123456789 is stored as 123456792, whose shortest digits are 12345679 with
    // exponent 8, so one zero is added to give 123456790.
    const Case cases[] = {
        {8.7f, "8.7"},
        {0.0f, "0"},
        {10.0f, "10"},
        {7.25f, "7.25"},
        {0.1f, "0.1"},
        {-0.5f, "-0.5"},
        {9.9f, "9.9"},
        {123456789.0f, "123456790"},
        {1e20f, "100000000000000000000"},
        {1e21f, "1e+21"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e+38"},
        {1.5e-10f, "1.5e-10"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(AppendFloat32(out, c.in).has_value());
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(std::strtof(out.c_str(), nullptr), c.in) << out;
    }
}

TEST(AppendFloat32, ReadsBackExactlyAcrossTheWholeRange) {
    // Walk the bit patterns of positive floats in coarse steps: every magnitude from denormals to
    // the largest float, through both the plain and the exponent forms.
    for (std::uint64_t bits = 1; bits < 0x7f800000u; bits += 0x00012345u) {
        // Pattern 1 is the smallest denormal and 0x7f800000 is positive infinity, where the loop
        // stops, so f is finite and above zero each time. The step of 74565 gives about 28,700
        // values. Copying the bytes is the defined way to read the integer's bits as a float.
        float f;
        const auto b = static_cast<std::uint32_t>(bits);
        std::memcpy(&f, &b, sizeof f);
        std::string out;
        ASSERT_TRUE(AppendFloat32(out, f).has_value());
        ASSERT_EQ(std::strtof(out.c_str(), nullptr), f) << out;
        std::array<char, 64> shortest{};
        auto [end, ec] = std::to_chars(shortest.data(), shortest.data() + shortest.size(), f);
        const std::string_view s(shortest.data(), static_cast<std::size_t>(end - shortest.data()));
        // No more significant digits than the library's shortest form.
        auto sig = [](std::string_view t) {
            // Reduces a number to its significant digits: the exponent, sign and point go first,
            // then the zeros at both ends, which only place the decimal point. "0.000001" becomes
            // "1" and "123456790" becomes "12345679".
            std::string d;
            for (char c : t.substr(0, t.find('e'))) {
                if (c >= '0' && c <= '9') d += c;
            }
            d.erase(0, d.find_first_not_of('0'));
            d.erase(d.find_last_not_of('0') + 1);
            return d;
        };
        // Fewer digits are allowed because to_chars without a format may choose its fixed form,
        // which spells large integers exactly: 123456792 has nine digits where the encoder needs
        // eight.
        ASSERT_LE(sig(out).size(), sig(s).size()) << out << " vs " << s;
    }
}

TEST(AppendFloat32, EveryTenthOfARatingIsWrittenWithOneDecimal) {
    // Covers 0 to 10 in tenths. The division yields the float nearest to each tenth, so its
    // shortest text is that tenth: 87 gives "8.7". Whole ratings carry no ".0", so 80 gives "8".
    for (int tenths = 0; tenths <= 100; ++tenths) {
        const float rating = static_cast<float>(tenths) / 10.0f;
        std::string out;
        ASSERT_TRUE(AppendFloat32(out, rating).has_value());
        const std::string want = tenths % 10 == 0 ? std::to_string(tenths / 10)
                                                  : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
        EXPECT_EQ(out, want);
    }
}

// Checks just the part of the message that the three values share; the full text for NaN is
// compared in the empty list and NaN test below.
TEST(AppendFloat32, RefusesNonFiniteNumbers) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float f : bad) {
        std::string out;
        auto st = AppendFloat32(out, f);
        ASSERT_FALSE(st.has_value());
        EXPECT_NE(st.error().message.find("unsupported value"), std::string::npos);
    }
}

TEST(EncodeEpisodes, WritesTheExactByteForm) {
    sqlc::Episode a{};
    a.ID = 11, a.TvShowID = 3, a.Season = 1, a.Episode = 2;
    a.Released = Date(2008, 1, 27);
    a.Name = "Cat's in the Bag...";
    a.Plot = "Walt & Jesse <clean up>.";
    a.AvgRating = 8.7f, a.VoteCount = 31234;
    sqlc::Episode b{};
    b.ID = 12, b.TvShowID = 3, b.Season = 0, b.Episode = 0;
    b.Name = "", b.Plot = "", b.AvgRating = 0, b.VoteCount = 0;  // Released left invalid: null
    // The remaining episodes copy b, so each differs from it only in its ID and in the date or
    // rating under test.
    sqlc::Episode c = b;
    // Valid is needed beside Infinity, since AppendReleased tests Valid first and would otherwise
    // write null. Time plays no part in the infinite forms.
    c.ID = 13, c.Released.Valid = true, c.Released.Infinity = 1;
    sqlc::Episode d = b;
    d.ID = 14, d.Released.Valid = true, d.Released.Infinity = -1;
    sqlc::Episode e = b;
    // Year 1 checks that the year is padded to four digits.
    e.ID = 15, e.Released = Date(1, 1, 1), e.AvgRating = 9.25f;
    const std::vector<sqlc::Episode> list{a, b, c, d, e};
    auto got = EncodeEpisodes(list);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(
        *got,
        R"([{"id":11,"tv_show_id":3,"season":1,"episode":2,"released":"2008-01-27","name":"Cat's in the Bag...",)"
        R"("plot":"Walt \u0026 Jesse \u003cclean up\u003e.","avg_rating":8.7,"vote_count":31234},)"
        R"({"id":12,"tv_show_id":3,"season":0,"episode":0,"released":null,"name":"","plot":"","avg_rating":0,"vote_count":0},)"
        R"({"id":13,"tv_show_id":3,"season":0,"episode":0,"released":"infinity","name":"","plot":"","avg_rating":0,"vote_count":0},)"
        R"({"id":14,"tv_show_id":3,"season":0,"episode":0,"released":"-infinity","name":"","plot":"","avg_rating":0,"vote_count":0},)"
        R"({"id":15,"tv_show_id":3,"season":0,"episode":0,"released":"0001-01-01","name":"","plot":"","avg_rating":9.25,"vote_count":0}])");
}

TEST(EncodeEpisodes, EmptyListIsAnEmptyArrayAndNaNFails) {
    EXPECT_EQ(EncodeEpisodes({}).value(), "[]");
    sqlc::Episode bad{};
    bad.AvgRating = std::numeric_limits<float>::quiet_NaN();
    const std::vector<sqlc::Episode> list{bad};
    // The failure from AppendFloat32 is handed on unchanged, and the caller gets no partly written
    // array.
    auto got = EncodeEpisodes(list);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "json: unsupported value: NaN");
}

}  // namespace
}  // namespace showdial::showview

/*
 * Pins the exact text of a log line and what a capture records. The first four tests pass an event
 * and a fixed timestamp to format_line, so the output is the same on each run and can be compared
 * character by character. The last test calls the logging functions instead and reads back what a
 * live Capture collected.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace plog = platform::log;

namespace {

// 2026-12-17T04:05:40.123456Z
constexpr long long kWhen = 1797480340123456LL;

plog::Event sample() {
    return plog::Event{plog::Level::Info, "velmora_app", "opening database",
                       {plog::field("path", "/tmp/x/velmora.db"), plog::field("count", 3)}};
}

}  // namespace

TEST(LogLine, PlainGoldenLine) {
    EXPECT_EQ(plog::format_line(sample(), kWhen, false),
              "2026-12-17T04:05:40.123456Z  INFO velmora_app: opening database path=/tmp/x/velmora.db count=3");
}

TEST(LogLine, LevelsAreRightAligned) {
    struct Case {
        plog::Level level;
        const char* text;
    };
    for (auto c : {Case{plog::Level::Warn, "  WARN t: m"}, Case{plog::Level::Error, " ERROR t: m"},
                   Case{plog::Level::Info, "  INFO t: m"}}) {
        auto line = plog::format_line(plog::Event{c.level, "t", "m", {}}, kWhen, false);
        // The timestamp takes 27 characters, so the remainder starts with the separating space.
        // Level names are padded on the left to five characters: WARN shows two spaces in all,
        // ERROR only the separator.
        EXPECT_EQ(line.substr(27), c.text);
    }
}

TEST(LogLine, ColouredGoldenLine) {
    EXPECT_EQ(plog::format_line(sample(), kWhen, true),
              "\x1b[2m2026-12-17T04:05:40.123456Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mvelmora_app:\x1b[0m "
              "opening database \x1b[3mpath\x1b[0m\x1b[2m=\x1b[0m/tmp/x/velmora.db "
              "\x1b[3mcount\x1b[0m\x1b[2m=\x1b[0m3");
}

TEST(LogLine, ControlCharactersCannotForgeALine) {
    plog::Event e{plog::Level::Warn, "quandrel::hypercore::ws", "bad\nframe\x1b",
                  {plog::field("text", "a\r\n2026-01-01T00:00:00.000000Z ERROR forged: x")}};
    auto line = plog::format_line(e, kWhen, false);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line,
              "2026-12-17T04:05:40.123456Z  WARN quandrel::hypercore::ws: bad\\nframe\\u{1b} "
              "text=a\\r\\n2026-01-01T00:00:00.000000Z ERROR forged: x");
}

TEST(LogCapture, DropsLevelsBelowInfo) {
    plog::Capture capture;
    plog::debug("t", "hidden");
    plog::trace("t", "hidden too");
    plog::logf(plog::Level::Debug, "t", "hidden {}", 3);
    plog::info("t", "shown", {plog::field("k", true)});
    plog::logf(plog::Level::Warn, "quandrel::hypercore::ws", "reconnect in {}ms", 500);
    ASSERT_EQ(capture.messages(), (std::vector<std::string>{"shown", "reconnect in 500ms"}));
    EXPECT_EQ(capture.events()[0].fields[0].value, "true");
    EXPECT_TRUE(capture.contains("reconnect in 500ms", "quandrel::hypercore::ws"));
}

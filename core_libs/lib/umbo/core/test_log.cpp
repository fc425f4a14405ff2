// Logging: levels, line format, handlers, interrupt path.

#include "umbo/core/log.h"
#include "umbo_test.h"

#include <regex>

using namespace umbo_test;

namespace {

// Saves the log level, sets it to Info for each test, and restores it afterwards.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        saved_ = umbo_log_get_level();
        // At Info, Debug lines are filtered, which the first test relies on.
        umbo_log_set_level(UmboLogLevelInfo);
    }
    void TearDown() override {
        umbo_log_set_level(saved_);
    }
    UmboLogLevel saved_ = UmboLogLevelInfo;
};

} // namespace

TEST_F(LogTest, LineIsHeaderMessageAndLineEndInThreeWrites) {
    LogCapture log;
    // Debug is below Info, so nothing is written.
    umbo_log_print_format(UmboLogLevelDebug, "Tag", "hidden %d", 1);
    EXPECT_TRUE(log.writes().empty());
    umbo_log_print_format(UmboLogLevelInfo, "SvcStartup", "Starting %d services", 7);
    std::vector<std::string> writes = log.writes();
    ASSERT_EQ(writes.size(), 3u);
    // Header: digits, a space, a green color code, [I][Tag], a space, and a color reset.
    EXPECT_TRUE(std::regex_match(writes[0], std::regex("[0-9]+ \x1b\\[0;32m\\[I\\]\\[SvcStartup\\] \x1b\\[0m")))
        << writes[0];
    EXPECT_EQ(writes[1], "Starting 7 services");
    // The line end is a separate CRLF write.
    EXPECT_EQ(writes[2], "\r\n");
    log.clear();
    umbo_log_print_format(UmboLogLevelError, "E", "x");
    // For Error, the red color code and [E][Tag] start right after the first space.
    EXPECT_EQ(log.writes()[0].find("\x1b[0;31m[E][E] "), log.writes()[0].find(' ') + 1);
}

TEST_F(LogTest, LongMessagesAreNotCut) {
    LogCapture log;
    // 700 characters, and the whole text comes through in one message write.
    std::string long_text(700, 'z');
    umbo_log_print_format(UmboLogLevelWarn, "Long", "%s!", long_text.c_str());
    ASSERT_EQ(log.writes().size(), 3u);
    EXPECT_EQ(log.writes()[1], long_text + "!");
}

TEST_F(LogTest, EmptyMessageHandsNoEmptyTransmitToHandlers) {
    LogCapture log;
    const char* empty = "";
    umbo_log_print_format(UmboLogLevelError, "Empty", "%s", empty);
    // A zero-length transmit produces no write at all.
    umbo_log_tx(reinterpret_cast<const uint8_t*>("x"), 0);
    std::vector<std::string> writes = log.writes();
    // The empty message produces no write, so only the header and line end remain.
    ASSERT_EQ(writes.size(), 2u); // header and line end only
    for(const std::string& write : writes) EXPECT_FALSE(write.empty());
    EXPECT_EQ(writes[1], "\r\n");
}

TEST_F(LogTest, LevelsFilterAndConvert) {
    // Setting Default stores Info.
    umbo_log_set_level(UmboLogLevelDefault);
    EXPECT_EQ(umbo_log_get_level(), UmboLogLevelInfo);
    umbo_log_set_level(UmboLogLevelNone);
    LogCapture log;
    umbo_log_print_format(UmboLogLevelError, "T", "error");
    umbo_log_print_format(UmboLogLevelDefault, "T", "default");
    // Under None the Error line is filtered out, but the Default-level line still appears as its
    // three writes.
    ASSERT_EQ(log.writes().size(), 3u);
    EXPECT_EQ(log.writes()[1], "default");

    UmboLogLevel level = UmboLogLevelTrace;
    EXPECT_TRUE(umbo_log_level_from_string("warn", &level));
    EXPECT_EQ(level, UmboLogLevelWarn);
    // Parsing is case-sensitive, and a failed parse leaves level unchanged.
    EXPECT_FALSE(umbo_log_level_from_string("Warn", &level));
    EXPECT_EQ(level, UmboLogLevelWarn);
    const char* name = nullptr;
    EXPECT_TRUE(umbo_log_level_to_string(UmboLogLevelDebug, &name));
    EXPECT_STREQ(name, "debug");
    // 9 is not a known level.
    EXPECT_FALSE(umbo_log_level_to_string(9, &name));
}

TEST_F(LogTest, HandlersAreAddedOnceAndRemoved) {
    std::string received;
    auto callback = [](const uint8_t* data, size_t size, void* context) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    };
    UmboLogHandler handler{callback, &received};
    EXPECT_TRUE(umbo_log_add_handler(handler));
    // Adding the same handler again returns false, so it still receives each write only once.
    EXPECT_FALSE(umbo_log_add_handler(handler));
    umbo_log_puts("once");
    umbo_log_putu32(0);
    // Written in decimal: "0" and "4294967295".
    umbo_log_putu32(4294967295u);
    umbo_log_puthex32(255);
    // Written in hex, lowercase, with no prefix or padding: "ff", "deadbeef".
    umbo_log_puthex32(0xDEADBEEF);
    EXPECT_TRUE(umbo_log_remove_handler(handler));
    // The second remove finds nothing and returns false.
    EXPECT_FALSE(umbo_log_remove_handler(handler));
    // The handler is already removed, so it does not receive this.
    umbo_log_puts("gone");
    EXPECT_EQ(received, "once04294967295ffdeadbeef");
}

TEST_F(LogTest, InterruptPathWritesOnlyWhenNoThreadLogs) {
    LogCapture log;
    run_as_isr([] {
        // The formatted line is dropped from interrupt context; the raw puts is written.
        umbo_log_print_format(UmboLogLevelError, "Isr", "never");
        umbo_log_puts("direct");
    });
    EXPECT_EQ(log.text(), "direct");
    log.clear();

    // A handler that holds the log (it runs under the log mutex) while an
    // interrupt writes: the interrupt's text is dropped.
    struct Context {
        bool isr_ran = false;
    } context;
    // While handling "hold" under the log mutex, it makes an interrupt write once.
    UmboLogHandler blocker{[](const uint8_t* data, size_t size, void* arg) {
                               auto* ctx = static_cast<Context*>(arg);
                               if(std::string(reinterpret_cast<const char*>(data), size) == "hold" &&
                                  !ctx->isr_ran) {
                                   ctx->isr_ran = true;
                                   // isr_ran makes this happen once, even though the interrupt's
                                   // write could reach this handler again.
                                   run_as_isr([] { umbo_log_puts("lost"); });
                               }
                           },
                           &context};
    umbo_log_add_handler(blocker);
    umbo_log_puts("hold");
    umbo_log_remove_handler(blocker);
    EXPECT_TRUE(context.isr_ran);
    // The interrupt's "lost" was dropped because a thread was logging.
    EXPECT_EQ(log.text(), "hold");
}

TEST(LogDeath, MisuseIsFatal) {
    // 7 is not a valid level.
    EXPECT_EXIT(umbo_log_set_level(7), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_log_puts(nullptr), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_log_add_handler(UmboLogHandler{nullptr, nullptr}), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
}

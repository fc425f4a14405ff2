// The console wrappers on a running core: output goes through the calling
// thread's line buffer, input comes from its read callback, and the C
// library's assertion and raw-write paths crash.

#include "print/print.h"
#include "umbo/core/thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Collects what leaves the thread, one entry per write of the destination.
struct Capture {
    std::vector<std::string> writes;

    std::string text() const {
        std::string all;
        for(const std::string& write : writes) all += write;
        return all;
    }
};

void capture_write(const char* data, size_t size, void* context) {
    static_cast<Capture*>(context)->writes.emplace_back(data, size);
}

// Redirects the test thread's output for the duration of a test.
class Wrappers : public testing::Test {
protected:
    void SetUp() override { umbo_thread_set_stdout_callback(capture_write, &capture_); }
    void TearDown() override {
        umbo_thread_set_stdout_callback(nullptr, nullptr);
        umbo_thread_set_stdin_callback(nullptr, nullptr);
    }

    Capture capture_;
};

TEST_F(Wrappers, PrintfWaitsForNewlineOrFlush) {
    EXPECT_EQ(umbo_printf("a"), 1);
    EXPECT_EQ(umbo_printf("%s=%0.2f", "b", 1.005), 6);
    EXPECT_TRUE(capture_.writes.empty());
    EXPECT_EQ(umbo_fflush(stdout), 0);
    EXPECT_EQ(capture_.text(), "ab=1.00");

    capture_.writes.clear();
    EXPECT_EQ(umbo_printf("line %d\nrest", 1), 11);
    EXPECT_EQ(capture_.text(), "line 1\n");
    EXPECT_EQ(umbo_fflush(stderr), 0); // not standard output: nothing to do
    EXPECT_EQ(capture_.text(), "line 1\n");
    EXPECT_EQ(umbo_fflush(nullptr), 0); // every stream
    EXPECT_EQ(capture_.text(), "line 1\nrest");
}

TEST_F(Wrappers, PrintfReportsFormatErrors) {
    const char* broken = "ok %y";
    EXPECT_EQ(umbo_printf(broken, 1), -1);
    umbo_fflush(stdout);
    EXPECT_EQ(capture_.text(), "ok ");
}

TEST_F(Wrappers, PutsSendsTheLineAtOnce) {
    EXPECT_EQ(umbo_puts("x"), 2);
    EXPECT_EQ(capture_.text(), "x\n");
    capture_.writes.clear();
    EXPECT_EQ(umbo_puts(""), 1);
    EXPECT_EQ(capture_.text(), "\n");
}

TEST_F(Wrappers, PutcharAndPutcWriteToStandardOutputWhateverTheStream) {
    EXPECT_EQ(umbo_putchar('p'), 'p');
    EXPECT_EQ(umbo_putc('q', stderr), 'q');
    EXPECT_EQ(umbo_putchar(0x1FF), 0xFF); // the byte, as unsigned char
    EXPECT_TRUE(capture_.writes.empty());
    EXPECT_EQ(umbo_putc('\n', stdout), '\n');
    EXPECT_EQ(capture_.text(), "pq\xFF\n");
}

TEST_F(Wrappers, FgetcWithoutInputCallbackReturnsAtOnce) {
    EXPECT_EQ(umbo_fgetc(stdin), -1);
    EXPECT_EQ(umbo_getchar(), -1);
}

struct Input {
    std::string bytes;
    size_t next = 0;
    std::vector<UmboWait> timeouts;
};

size_t read_input(char* buffer, size_t size, UmboWait timeout, void* context) {
    Input* input = static_cast<Input*>(context);
    input->timeouts.push_back(timeout);
    size_t n = 0;
    while(n < size && input->next < input->bytes.size()) buffer[n++] = input->bytes[input->next++];
    return n;
}

TEST_F(Wrappers, FgetcReadsOneByteOfStandardInput) {
    Input input{"z\xF0", 0, {}};
    umbo_thread_set_stdin_callback(read_input, &input);
    EXPECT_EQ(umbo_fgetc(stdin), 'z');
    EXPECT_EQ(umbo_getchar(), 0xF0); // as unsigned char, never mistaken for -1
    EXPECT_EQ(umbo_getchar(), -1);   // the callback delivered nothing
    EXPECT_EQ(input.timeouts, (std::vector<UmboWait>{UmboWaitForever, UmboWaitForever, UmboWaitForever}));

    input.timeouts.clear();
    EXPECT_EQ(umbo_fgetc(stderr), -1); // not standard input: not even asked
    EXPECT_TRUE(input.timeouts.empty());
}

// Text without a newline leaves when its thread ends.
TEST(WrappersThread, OutputIsFlushedWhenTheThreadEnds) {
    struct Run {
        Capture capture;
        int printed = 0;
    } run;
    UmboThread* thread = umbo_thread_alloc_ex(
        "PrintTail", 4096,
        [](void* context) -> int32_t {
            Run* run = static_cast<Run*>(context);
            umbo_thread_set_stdout_callback(capture_write, &run->capture);
            run->printed = umbo_printf("tail %d", 7);
            return 0;
        },
        &run);
    umbo_thread_start(thread);
    umbo_thread_join(thread);
    umbo_thread_free(thread);
    EXPECT_EQ(run.printed, 6);
    EXPECT_EQ(run.capture.text(), "tail 7");
}

TEST(WrappersDeathTest, AssertionHooksCrashWithTheExpression) {
    EXPECT_EXIT(umbo___assert_func("file.c", 12, "function", "count > 0"), testing::ExitedWithCode(70),
                "count > 0");
    EXPECT_EXIT(umbo___assert_fail("pointer != NULL", "file.c", 34, "function"),
                testing::ExitedWithCode(70), "pointer != NULL");
}

TEST(WrappersDeathTest, RawWriteCrashes) {
    EXPECT_EXIT(umbo__write_r(nullptr, 1, "x", 1), testing::ExitedWithCode(70), "write_r\\(\\)");
}

} // namespace

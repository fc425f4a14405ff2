// Serial control: port ownership and the logging port.

#include "umbo_hal/umbo_hal_serial_control.h"

#include "test_umbo_hal_serial_support.h"
#include "umbo/core/check.h"
#include "umbo/core/log.h"

#include <unistd.h>

using namespace umbo_test;
using namespace serial_test;

namespace {

constexpr uint32_t kLogBaud = 230400;

void log_line(const char* text) {
    umbo_log_print_format(UmboLogLevelError, "SerialTest", "%s", text);
}

// Waits until nothing is left for the log port's wire (lines logged so far
// have arrived or were never sent).
void settle_log_port() {
    ASSERT_TRUE(sim_uart_wait_tx_idle(SIM_UART_ULP, 5000));
}

bool log_port_powered() {
    SimUartConfig config;
    sim_uart_get_config(SIM_UART_ULP, &config);
    return config.powered;
}

class SerialControlTest : public testing::Test {
protected:
    void SetUp() override {
        ensure_serial_control();
    }
    void TearDown() override {
        umbo_hal_serial_control_set_logging_config(UmboHalSerialIdMax, kLogBaud);
    }
};

} // namespace

TEST_F(SerialControlTest, APortIsHeldByOneUserAtATime) {
    EXPECT_FALSE(umbo_hal_serial_control_is_busy(UmboHalSerialIdUart1));
    UmboHalSerialHandle* first = umbo_hal_serial_control_acquire(UmboHalSerialIdUart1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(umbo_hal_serial_control_acquire(UmboHalSerialIdUart1), nullptr);
    EXPECT_TRUE(umbo_hal_serial_control_is_busy(UmboHalSerialIdUart1));
    // Other ports are independent.
    UmboHalSerialHandle* other = umbo_hal_serial_control_acquire(UmboHalSerialIdUsart0);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    umbo_hal_serial_control_release(other);

    umbo_hal_serial_init(first, 115200);
    umbo_hal_serial_control_release(first);
    EXPECT_FALSE(umbo_hal_serial_control_is_busy(UmboHalSerialIdUart1));
    SimUartConfig config;
    sim_uart_get_config(SIM_UART_UART1, &config);
    EXPECT_FALSE(config.powered); // released ports are de-initialised
    UmboHalSerialHandle* again = umbo_hal_serial_control_acquire(UmboHalSerialIdUart1);
    EXPECT_EQ(again, first);
    umbo_hal_serial_control_release(again);
}

TEST_F(SerialControlTest, LinesLoggedBeforeTheLoggingConfigurationReachNoPort) {
    WireCapture wire(SIM_UART_ULP);
    umbo_hal_serial_control_set_logging_config(UmboHalSerialIdMax, kLogBaud);
    log_line("early line");
    settle_log_port();
    EXPECT_FALSE(log_port_powered());

    umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, kLogBaud);
    SimUartConfig config;
    sim_uart_get_config(SIM_UART_ULP, &config);
    EXPECT_TRUE(config.powered);
    EXPECT_EQ(config.baud_rate, kLogBaud);
    log_line("late line");
    ASSERT_TRUE(wire.wait_contains("late line\r\n"));
    EXPECT_TRUE(wire.contains("[E][SerialTest] "));
    EXPECT_FALSE(wire.contains("early line"));
}

TEST_F(SerialControlTest, AcquiringTheLoggingPortDetachesTheLog) {
    WireCapture wire(SIM_UART_ULP);
    umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, kLogBaud);
    log_line("before acquire");
    ASSERT_TRUE(wire.wait_contains("before acquire"));

    UmboHalSerialHandle* handle = umbo_hal_serial_control_acquire(UmboHalSerialIdUlpuart);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(log_port_powered()); // the log let go of the port
    umbo_hal_serial_init(handle, 115200);
    log_line("while held");
    const uint8_t own[] = "owner's bytes";
    EXPECT_EQ(umbo_hal_serial_tx(handle, own, sizeof(own) - 1, UmboWaitForever), sizeof(own) - 1);
    EXPECT_TRUE(umbo_hal_serial_tx_wait_complete(handle, 5000));
    settle_log_port();
    EXPECT_TRUE(wire.contains("owner's bytes"));
    EXPECT_FALSE(wire.contains("while held"));

    // Released, the port carries the log again at the logging rate.
    umbo_hal_serial_control_release(handle);
    SimUartConfig config;
    sim_uart_get_config(SIM_UART_ULP, &config);
    EXPECT_EQ(config.baud_rate, kLogBaud);
    log_line("after release");
    ASSERT_TRUE(wire.wait_contains("after release"));
    EXPECT_FALSE(wire.contains("while held"));
}

TEST_F(SerialControlTest, LoggingConfigurationWithoutPortDetachesTheLog) {
    WireCapture wire(SIM_UART_ULP);
    umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, kLogBaud);
    log_line("attached");
    ASSERT_TRUE(wire.wait_contains("attached"));

    umbo_hal_serial_control_set_logging_config(UmboHalSerialIdMax, 4000000);
    EXPECT_FALSE(log_port_powered());
    log_line("detached");
    settle_log_port();
    EXPECT_FALSE(wire.contains("detached"));
    // The port is free for a user, and its release does not bring the log back.
    UmboHalSerialHandle* handle = umbo_hal_serial_control_acquire(UmboHalSerialIdUlpuart);
    ASSERT_NE(handle, nullptr);
    umbo_hal_serial_control_release(handle);
    log_line("still detached");
    settle_log_port();
    EXPECT_FALSE(wire.contains("still detached"));
}

TEST_F(SerialControlTest, EmptyLogTextReachesThePortWithoutAnEmptyTransmit) {
    WireCapture wire(SIM_UART_ULP);
    umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, kLogBaud);
    log_line("");
    umbo_log_tx(reinterpret_cast<const uint8_t*>("x"), 0);
    umbo_log_puts("");
    log_line("next");
    ASSERT_TRUE(wire.wait_contains("next\r\n"));
    EXPECT_NE(wire.text().find("[E][SerialTest] \x1b[0m\r\n"), std::string::npos);
}

// ---- Misuse and the crash report --------------------------------------------------

using SerialControlDeathTest = SerialControlTest;

TEST_F(SerialControlDeathTest, BadRequestsAreFatal) {
    const char* check = "umbo_check failed";
    EXPECT_EXIT(umbo_hal_serial_control_init(), testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, 9599),
                testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, 4000001),
                testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_control_set_logging_config(UmboHalSerialIdMax + 1, kLogBaud),
                testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_control_acquire(UmboHalSerialIdMax), testing::ExitedWithCode(kCrashStatus),
                "Invalid serial id");
    // Releasing a free handle fails in the control thread.
    EXPECT_EXIT(
        {
            UmboHalSerialHandle* handle = umbo_hal_serial_control_acquire(UmboHalSerialIdUart1);
            umbo_hal_serial_control_release(handle);
            umbo_hal_serial_control_release(handle);
        },
        testing::ExitedWithCode(kCrashStatus), "\\[SerialControlDriver\\] umbo_check failed");
}

TEST(SerialControlBeforeInitDeathTest, RequestsNeedTheControlObject) {
    // A fresh process: the control has not been started. The logging
    // configuration returns quietly; an acquire is fatal.
    EXPECT_EXIT(
        {
            umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, kLogBaud);
            umbo_hal_serial_control_acquire(UmboHalSerialIdUsart0);
        },
        testing::ExitedWithCode(kCrashStatus), "\\[TestRunner\\] umbo_check failed");
}

namespace {

// Copies the log port's wire to standard error, where the death test reads it.
void wire_to_stderr(void*, const uint8_t* data, size_t size) {
    ssize_t written = write(2, data, size);
    (void)written;
}

} // namespace

TEST_F(SerialControlDeathTest, CrashReportLeavesTheLogPortBeforeTheProcessEnds) {
    // Each piece of the report goes to the log port first, then to the debug
    // copy, so on standard error every piece appears twice in a row; the log
    // port's copy of the final piece must be out before the process ends.
    EXPECT_EXIT(
        {
            umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, kLogBaud);
            sim_uart_set_transmit_sink(SIM_UART_ULP, wire_to_stderr, nullptr);
            umbo_crash("serial crash");
        },
        testing::ExitedWithCode(kCrashStatus),
        "serial crashserial crash(.|\n|\r)*"
        "more info\r\n\r\nSystem halted\\. Connect debugger for more info\r\n\x1b\\[0m\r\n\x1b\\[0m\r\n");
}

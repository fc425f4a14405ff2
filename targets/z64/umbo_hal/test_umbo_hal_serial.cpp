// Serial port driver: whole-buffer transfers, DMA, flow control, FIFO
// clear, time-outs, baud rates, the interrupt demultiplexer and misuse.

#include "umbo_hal/umbo_hal_serial.h"

#include "periph_uart.h"
#include "test_umbo_hal_serial_support.h"
#include "umbo_hal_serial_internal.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace umbo_test;
using namespace serial_test;

namespace {

// Top of the supported range: the baud table accepts 11250000 and refuses 11250001, and the
// divisor table maps it to 64.
constexpr uint32_t kIntercomBaud = 11250000;

// Byte i is seed + 13·i + i/256, cut to 8 bits; 13 is odd, so each 256-byte block holds every
// value once, and the i/256 term shifts each later block by one more, so a dropped, repeated or
// swapped block shows. With seed 1, bytes 0, 1 and 256 are 1, 14 and 2 (3330 mod 256).
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 256);
    return bytes;
}

std::string as_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Counters the driver's callbacks update while the test thread polls them, hence atomics; the
// fixture passes one instance as the callback context.
struct Events {
    std::atomic<int> rx_data{0};
    std::atomic<int> rx_idle{0};
    // Error events are bit flags, ORed together so one line-status interrupt reporting several
    // faults can be matched against their combined mask.
    std::atomic<uint32_t> rx_errors{0};
    std::atomic<int> tx_complete{0};
    // Starts true and is cleared by any callback that runs outside interrupt or masked context;
    // tests assert it stayed true.
    std::atomic<bool> in_isr{true};
};

void on_rx(UmboHalSerialHandle*, UmboHalSerialRxEvent event, void* context) {
    Events* events = static_cast<Events*>(context);
    if(!umbo_kernel_is_irq_or_masked()) events->in_isr = false;
    // Data and idle are counted; any other receive event is taken as error flags and merged into
    // rx_errors.
    if(event == UmboHalSerialRxEventData) events->rx_data++;
    else if(event == UmboHalSerialRxEventIdle) events->rx_idle++;
    else events->rx_errors.fetch_or(event);
}

void on_tx(UmboHalSerialHandle*, UmboHalSerialTxEvent event, void* context) {
    Events* events = static_cast<Events*>(context);
    if(!umbo_kernel_is_irq_or_masked()) events->in_isr = false;
    if(event == UmboHalSerialTxEventComplete) events->tx_complete++;
}

// Offers `bytes` to the port as the board's feeding loop does: what the UART
// does not take waits for room. Runs on a host thread of its own.
class Feeder {
public:
    // The thread starts in the initialiser list and runs at once, which works because bytes_,
    // first_ and fed_ are declared, and so built, before thread_.
    Feeder(unsigned port, std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes))
        , thread_([this, port] { run(port); }) {
    }
    // Joining makes the test wait until the stream is fed or the feeder gives up, so the thread
    // never outlives the members it uses.
    ~Feeder() {
        thread_.join();
    }
    // Tests compare this with the FIFO size to show that, with no reception armed, only the FIFO
    // takes bytes on the first offer.
    size_t first_offer_taken() const {
        return first_.load();
    }
    size_t fed() const {
        return fed_.load();
    }

private:
    void run(unsigned port) {
        size_t offset = 0;
        bool first = true;
        // The loop ends once every byte is taken or after 5000 waits that ended without room, so a
        // stalled port cannot hang the test; no wait follows the final offer.
        for(int waits = 0; offset < bytes_.size() && waits < 5000;) {
            size_t taken = sim_uart_offer(port, bytes_.data() + offset, bytes_.size() - offset);
            if(first) first_ = taken;
            first = false;
            offset += taken;
            fed_ = offset;
            if(offset < bytes_.size() && !sim_uart_wait_room(port, 10)) waits++;
        }
    }
    std::vector<uint8_t> bytes_;
    std::atomic<size_t> first_{0};
    std::atomic<size_t> fed_{0};
    std::thread thread_;
};

// USART0 acquired and initialised at the intercom's rate, callbacks counted.
class SerialTest : public testing::Test {
protected:
    // Control must be running before a port is acquired; the port is then set to the intercom rate
    // and every callback reports into events_.
    void SetUp() override {
        ensure_serial_control();
        handle_ = umbo_hal_serial_control_acquire(UmboHalSerialIdUsart0);
        ASSERT_NE(handle_, nullptr);
        umbo_hal_serial_init(handle_, kIntercomBaud);
        umbo_hal_serial_set_callback(handle_, on_tx, on_rx, &events_);
    }
    void TearDown() override {
        // The CTS hold is dropped first, even without a handle, so bytes held back by a test can
        // drain before the wait below.
        sim_uart_set_cts_hold(SIM_UART_USART0, false);
        if(handle_ == nullptr) return;
        // Pending bytes go out before reception stops, test-enabled UART interrupts are switched
        // off and the callbacks cleared, so nothing touches events_ once the fixture is gone; only
        // then is the port released.
        sim_uart_wait_tx_idle(SIM_UART_USART0, 5000);
        umbo_hal_serial_dma_rx_stop(handle_);
        periph_uart_set_interrupt_enable(PERIPH_UART_USART0, 0);
        umbo_hal_serial_set_callback(handle_, nullptr, nullptr, nullptr);
        umbo_hal_serial_control_release(handle_);
    }

    // Reads polled bytes until `size` have arrived or the wait runs out.
    std::vector<uint8_t> read_polled(size_t size) {
        std::vector<uint8_t> bytes;
        // bytes is captured by reference, so reads build up across polls; the inner loop stops at
        // size, leaving later bytes in the FIFO.
        eventually([&] {
            while(bytes.size() < size && umbo_hal_serial_rx_available(handle_)) {
                bytes.push_back(umbo_hal_serial_rx(handle_));
            }
            return bytes.size() == size;
        });
        return bytes;
    }

    UmboHalSerialHandle* handle_ = nullptr;
    Events events_;
};

} // namespace

TEST_F(SerialTest, TransmitsAndReceivesWholeBuffers) {
    WireCapture wire(SIM_UART_USART0);
    std::vector<uint8_t> out = pattern(1000, 1);
    // With an unlimited wait all 1000 bytes are accepted, far more than the FIFO holds; waiting
    // for completion before comparing makes the capture whole.
    EXPECT_EQ(umbo_hal_serial_tx(handle_, out.data(), out.size(), UmboWaitForever), out.size());
    EXPECT_TRUE(umbo_hal_serial_tx_wait_complete(handle_, 5000));
    EXPECT_EQ(wire.text(), as_text(out));

    std::vector<uint8_t> in = pattern(300, 77);
    Feeder feeder(SIM_UART_USART0, in);
    EXPECT_EQ(read_polled(in.size()), in);
    // Without DMA the first offer stops at the FIFO size; the rest flow only as read_polled drains
    // it.
    EXPECT_EQ(feeder.first_offer_taken(), PERIPH_UART_FIFO_SIZE);
    EXPECT_FALSE(umbo_hal_serial_rx_available(handle_));
}

TEST_F(SerialTest, DmaTransmitSendsTheWholeBufferAndCompletesOnce) {
    WireCapture wire(SIM_UART_USART0);
    std::vector<uint8_t> frame = pattern(1024, 5);
    umbo_hal_serial_dma_tx(handle_, frame.data(), frame.size());
    // Waiting for the first completion keeps the counts apart: the one-byte send must take the
    // count from 1 to 2.
    ASSERT_TRUE(eventually([&] { return events_.tx_complete.load() == 1; }));
    ASSERT_TRUE(wire.wait_size(frame.size()));
    EXPECT_EQ(wire.text(), as_text(frame));
    // The next transfer may start once the first has completed.
    umbo_hal_serial_dma_tx(handle_, frame.data(), 1);
    ASSERT_TRUE(eventually([&] { return events_.tx_complete.load() == 2; }));
    EXPECT_TRUE(events_.in_isr.load());
}

TEST_F(SerialTest, DmaReceptionSignalsOnceWhenFull) {
    std::vector<uint8_t> frame = pattern(1025, 9);
    std::vector<uint8_t> buffer(1024, 0);
    umbo_hal_serial_dma_rx_start(handle_, buffer.data(), buffer.size());
    // The armed 1024-byte buffer lets the UART take all 1023 bytes at once, well beyond the FIFO.
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, frame.data(), 1023), 1023u);
    umbo_delay_ms(50);
    EXPECT_EQ(events_.rx_data.load(), 0) << "1023 bytes of 1024 must not complete a reception";

    // The 1024th byte completes it; the one after waits in the FIFO.
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, frame.data() + 1023, 2), 2u);
    ASSERT_TRUE(eventually([&] { return events_.rx_data.load() == 1; }));
    EXPECT_EQ(buffer, std::vector<uint8_t>(frame.begin(), frame.begin() + 1024));
    EXPECT_EQ(read_polled(1), std::vector<uint8_t>(1, frame[1024]));
    // After polling drains the extra byte, a further pause checks that no second data event
    // follows.
    umbo_delay_ms(20);
    EXPECT_EQ(events_.rx_data.load(), 1);
    EXPECT_TRUE(events_.in_isr.load());
}

TEST_F(SerialTest, BytesWaitInTheFifoUntilDmaIsArmedAndArriveIntact) {
    std::vector<uint8_t> data = pattern(64, 21);
    // No reception armed: the UART takes only what its FIFO holds.
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, data.data(), data.size()), PERIPH_UART_FIFO_SIZE);
    // The FIFO is now full, so an offer starting where those 16 bytes ended gets none.
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, data.data() + 16, 48), 0u);

    std::vector<uint8_t> buffer(48, 0);
    umbo_hal_serial_dma_rx_start(handle_, buffer.data(), buffer.size());
    // Traced: the 16 FIFO bytes land first, the feeder's 48 fill the remaining 32 slots and its
    // last 16 stay in the FIFO, so the buffer holds data 0 to 47 and polling yields 48 to 63.
    Feeder feeder(SIM_UART_USART0, std::vector<uint8_t>(data.begin() + 16, data.end()));
    ASSERT_TRUE(eventually([&] { return events_.rx_data.load() == 1; }));
    EXPECT_EQ(buffer, std::vector<uint8_t>(data.begin(), data.begin() + 48));
    // The rest of the stream follows in the FIFO, in order.
    EXPECT_EQ(read_polled(16), std::vector<uint8_t>(data.begin() + 48, data.end()));
}

TEST_F(SerialTest, StoppedReceptionKeepsItsBytesWithoutCallback) {
    // Filled with 0xEE so any byte written after the stop would show.
    std::vector<uint8_t> buffer(32, 0xEE);
    umbo_hal_serial_dma_rx_start(handle_, buffer.data(), buffer.size());
    const uint8_t part[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, part, sizeof(part)), sizeof(part));
    umbo_hal_serial_dma_rx_stop(handle_);
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, part, sizeof(part)), sizeof(part)); // into the FIFO now
    umbo_delay_ms(20);
    EXPECT_EQ(events_.rx_data.load(), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5), std::vector<uint8_t>(part, part + 5));
    // The sixth slot keeps the fill value: the second batch went to the FIFO, not the buffer.
    EXPECT_EQ(buffer[5], 0xEE);
    EXPECT_EQ(read_polled(5), std::vector<uint8_t>(part, part + 5));
}

TEST_F(SerialTest, CtsHoldStopsTheTransmitterAndNothingIsLost) {
    umbo_hal_serial_set_hw_flow_control(handle_, UmboHalSerialHwFlowControlRtsCts);
    WireCapture wire(SIM_UART_USART0);
    // The hold is set after the capture is attached and before the transfer, so no byte may reach
    // the wire yet.
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    std::vector<uint8_t> frame = pattern(1024, 33);
    umbo_hal_serial_dma_tx(handle_, frame.data(), frame.size());
    umbo_delay_ms(50);
    EXPECT_EQ(wire.text().size(), 0u);
    EXPECT_EQ(events_.tx_complete.load(), 0);
    EXPECT_FALSE(umbo_hal_serial_tx_wait_complete(handle_, 20));

    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    ASSERT_TRUE(eventually([&] { return events_.tx_complete.load() == 1; }));
    ASSERT_TRUE(wire.wait_size(frame.size()));
    EXPECT_EQ(wire.text(), as_text(frame));
    EXPECT_TRUE(umbo_hal_serial_tx_wait_complete(handle_, 5000));
}

TEST_F(SerialTest, TransmitTimeOutLimitsWhatIsWritten) {
    WireCapture wire(SIM_UART_USART0);
    const uint8_t bytes[] = {'a', 'b', 'c'};
    // A time-out of 0 writes nothing, even with room in the FIFO.
    EXPECT_EQ(umbo_hal_serial_tx(handle_, bytes, sizeof(bytes), 0), 0u);
    // Nothing was queued, so even a zero wait reports the transmitter complete.
    EXPECT_TRUE(umbo_hal_serial_tx_wait_complete(handle_, 0));

    // With the transmitter held the FIFO fills, then the budget runs out.
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    std::vector<uint8_t> many = pattern(50, 1);
    // The held transmitter lets the FIFO fill, the 30 budget runs out with no room freed, and the
    // call returns what it wrote, the FIFO size, not 50.
    EXPECT_EQ(umbo_hal_serial_tx(handle_, many.data(), many.size(), 30), PERIPH_UART_FIFO_SIZE);
    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    EXPECT_TRUE(umbo_hal_serial_tx_wait_complete(handle_, 5000));
    EXPECT_EQ(wire.text(), as_text(std::vector<uint8_t>(many.begin(), many.begin() + 16)));
}

TEST_F(SerialTest, ClearDiscardsWhatWaitsInTheFifos) {
    const uint8_t stale[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(sim_uart_offer(SIM_UART_USART0, stale, sizeof(stale)), sizeof(stale));
    umbo_hal_serial_clear(handle_, UmboHalSerialDirectionRx);
    EXPECT_FALSE(umbo_hal_serial_rx_available(handle_));
    const uint8_t fresh[] = {'o', 'k'};
    ASSERT_EQ(sim_uart_offer(SIM_UART_USART0, fresh, sizeof(fresh)), sizeof(fresh));
    EXPECT_EQ(read_polled(2), std::vector<uint8_t>(fresh, fresh + 2));

    WireCapture wire(SIM_UART_USART0);
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    // Ten bytes fit in the transmit FIFO, so even with the transmitter held this call returns at
    // once.
    EXPECT_EQ(umbo_hal_serial_tx(handle_, stale, sizeof(stale), UmboWaitForever), sizeof(stale));
    umbo_hal_serial_clear(handle_, UmboHalSerialDirectionTxRx);
    EXPECT_EQ(sim_uart_tx_pending(SIM_UART_USART0), 0u);
    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    const uint8_t last[] = {'z'};
    EXPECT_EQ(umbo_hal_serial_tx(handle_, last, 1, UmboWaitForever), 1u);
    EXPECT_TRUE(umbo_hal_serial_tx_wait_complete(handle_, 5000));
    EXPECT_EQ(wire.text(), "z");
}

TEST_F(SerialTest, BaudRatesAndLineSettings) {
    const struct {
        uint32_t baud;
        bool supported;
    } rates[] = {{9599, false}, {9600, true}, {230400, true}, {11250000, true}, {11250001, false}};
    // Both edges of the accepted range are probed: 9600 and 11250000 pass, one below and one above
    // fail.
    for(const auto& rate : rates) {
        EXPECT_EQ(umbo_hal_serial_is_baud_rate_supported(handle_, rate.baud), rate.supported) << rate.baud;
    }

    const struct {
        uint32_t baud;
        uint32_t divisor;
    } divisors[] = {{11250000, 64}, {230400, 3125}, {9600, 75000}};
    // Each rate times its divisor gives 720000000 (11250000 × 64, 230400 × 3125, 9600 × 75000).
    for(const auto& entry : divisors) {
        umbo_hal_serial_set_baud_rate(handle_, entry.baud);
        SimUartConfig config;
        ASSERT_TRUE(sim_uart_get_config(SIM_UART_USART0, &config));
        EXPECT_EQ(config.divisor, entry.divisor) << entry.baud;
        EXPECT_EQ(config.baud_rate, entry.baud);
        EXPECT_EQ(config.data_bits, 8u);
        EXPECT_EQ(config.parity, PERIPH_UART_PARITY_NONE);
        EXPECT_EQ(config.stop_bits, 1u);
        EXPECT_TRUE(config.powered && config.pins_routed && config.fifos_enabled);
    }

    SimUartConfig config;
    sim_uart_get_config(SIM_UART_USART0, &config);
    EXPECT_FALSE(config.auto_flow_control); // off after init
    umbo_hal_serial_set_hw_flow_control(handle_, UmboHalSerialHwFlowControlRtsCts);
    sim_uart_get_config(SIM_UART_USART0, &config);
    // Turning flow control on also routes its pins; turning it off unroutes them.
    EXPECT_TRUE(config.auto_flow_control && config.flow_control_pins_routed);
    umbo_hal_serial_set_hw_flow_control(handle_, UmboHalSerialHwFlowControlNone);
    sim_uart_get_config(SIM_UART_USART0, &config);
    EXPECT_FALSE(config.auto_flow_control || config.flow_control_pins_routed);

    umbo_hal_serial_deinit(handle_);
    sim_uart_get_config(SIM_UART_USART0, &config);
    EXPECT_FALSE(config.powered || config.fifos_enabled);
    // Initialised again so TearDown acts on the same state SetUp left.
    umbo_hal_serial_init(handle_, kIntercomBaud);
}

TEST_F(SerialTest, UartInterruptsBecomeReceiveEvents) {
    // A user that enables the UART's own receive interrupts.
    periph_uart_set_interrupt_enable(PERIPH_UART_USART0, PERIPH_UART_INT_RX_DATA | PERIPH_UART_INT_LINE_STATUS);
    const uint8_t few[] = {1, 2, 3};
    // The first three bytes must raise an idle event; the six that follow, a data event.
    ASSERT_EQ(sim_uart_offer(SIM_UART_USART0, few, sizeof(few)), sizeof(few));
    ASSERT_TRUE(eventually([&] { return events_.rx_idle.load() == 1; }));
    const uint8_t more[] = {4, 5, 6, 7, 8, 9};
    ASSERT_EQ(sim_uart_offer(SIM_UART_USART0, more, sizeof(more)), sizeof(more));
    ASSERT_TRUE(eventually([&] { return events_.rx_data.load() == 1; }));
    sim_uart_inject_line_status(SIM_UART_USART0,
                                PERIPH_UART_LSR_OVERRUN | PERIPH_UART_LSR_FRAMING | PERIPH_UART_LSR_BREAK);
    // The three injected line-status flags must each become its own receive error event; the wait
    // is for their combined mask.
    uint32_t all = UmboHalSerialRxEventOverrunError | UmboHalSerialRxEventFrameError | UmboHalSerialRxEventBreak;
    ASSERT_TRUE(eventually([&] { return events_.rx_errors.load() == all; }));
    EXPECT_EQ(events_.rx_idle.load(), 1);
    EXPECT_TRUE(events_.in_isr.load());
}

// ---- Misuse ---------------------------------------------------------------------

using SerialDeathTest = SerialTest;

TEST_F(SerialDeathTest, MisuseIsFatal) {
    // One byte longer than a DMA transfer may be, so the dma_tx below exceeds the limit by exactly
    // one.
    uint8_t buffer[PERIPH_UART_DMA_MAX_SIZE + 1] = {};
    const char* check = "\\[TestRunner\\] umbo_check failed";
    EXPECT_EXIT(umbo_hal_serial_init(nullptr, kIntercomBaud), testing::ExitedWithCode(kCrashStatus), check);
    // SetUp already initialised this port, so a second init is refused.
    EXPECT_EXIT(umbo_hal_serial_init(handle_, kIntercomBaud), testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_tx(handle_, buffer, 0, 10), testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_tx(handle_, nullptr, 1, 10), testing::ExitedWithCode(kCrashStatus), check);
    // 23861 is one above the longest accepted time-out; 23860 passes at the end of the test.
    EXPECT_EXIT(umbo_hal_serial_tx(handle_, buffer, 1, 23861), testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_dma_tx(handle_, buffer, sizeof(buffer)), testing::ExitedWithCode(kCrashStatus),
                check);
    EXPECT_EXIT(umbo_hal_serial_dma_rx_start(handle_, buffer, 0), testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(umbo_hal_serial_set_baud_rate(handle_, 9599), testing::ExitedWithCode(kCrashStatus), check);
    // Arming a reception while one is armed is fatal; a single start alone is accepted.
    EXPECT_EXIT(
        {
            umbo_hal_serial_dma_rx_start(handle_, buffer, 4);
            umbo_hal_serial_dma_rx_start(handle_, buffer, 4);
        },
        testing::ExitedWithCode(kCrashStatus), check);
    // The longest measurable time-out is accepted.
    EXPECT_EQ(umbo_hal_serial_tx(handle_, buffer, 1, 23860), 1u);
}

TEST_F(SerialDeathTest, PortsWithoutInitOrDmaRefuseTransfers) {
    const char* check = "umbo_check failed";
    uint8_t buffer[4] = {};
    // Each block runs in its own death-test child, so the log port acquired there leaves this
    // process's ports as they were.
    EXPECT_EXIT(
        {
            UmboHalSerialHandle* log_port = umbo_hal_serial_control_acquire(UmboHalSerialIdUlpuart);
            umbo_hal_serial_tx(log_port, buffer, 1, 10); // not initialised
        },
        testing::ExitedWithCode(kCrashStatus), check);
    EXPECT_EXIT(
        {
            UmboHalSerialHandle* log_port = umbo_hal_serial_control_acquire(UmboHalSerialIdUlpuart);
            umbo_hal_serial_init(log_port, 230400);
            umbo_hal_serial_dma_tx(log_port, buffer, sizeof(buffer)); // no DMA channel
        },
        testing::ExitedWithCode(kCrashStatus), check);
}

TEST_F(SerialDeathTest, InvalidSerialIdIsNamed) {
    // A handle carrying UmboHalSerialIdMax, which names no port; init and deinit report it as an
    // invalid id.
    UmboHalSerialHandle bad = {UmboHalSerialIdMax, true};
    EXPECT_EXIT(umbo_hal_serial_init(&bad, kIntercomBaud), testing::ExitedWithCode(kCrashStatus),
                "\\[TestRunner\\] Invalid serial id");
    EXPECT_EXIT(umbo_hal_serial_deinit(&bad), testing::ExitedWithCode(kCrashStatus), "Invalid serial id");
}

// Enabling the transmit-empty interrupt must crash in the USART0 interrupt handler; the 5000 delay
// gives it time to fire before the child ends.
TEST_F(SerialDeathTest, UnexpectedUartInterruptIsFatal) {
    // Only receive and line-status interrupts are served.
    EXPECT_EXIT(
        {
            periph_uart_set_interrupt_enable(PERIPH_UART_USART0, PERIPH_UART_INT_TX_EMPTY);
            umbo_delay_ms(5000);
        },
        testing::ExitedWithCode(kCrashStatus), "\\[ISR USART0\\] Fatal Error");
}

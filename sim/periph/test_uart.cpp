// The UART stand-in: receive back-pressure, DMA in both directions, CTS,
// interrupt identities, pacing at the baud rate.

#include "periph_irq.h"
#include "periph_uart.h"
#include "sim_uart.h"
#include "umbo_test.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace umbo_test;

namespace {

// Reset in SetUp. dma_irq_handler ORs completed channel bits into g_dma_channels and counts only
// entries that found a channel done.
std::atomic<int> g_dma_irqs{0};
std::atomic<uint32_t> g_dma_channels{0};

void dma_irq_handler() {
    uint32_t done = periph_uart_dma_done_status();
    // Clears what it read before counting, so each completion is counted once.
    periph_uart_dma_done_clear(done);
    if(done != 0) {
        g_dma_channels.fetch_or(done);
        g_dma_irqs.fetch_add(1);
    }
}

// Channel bits as they appear in the done status.
constexpr uint32_t kRxBit = 1u << PERIPH_UART_DMA_CHANNEL_USART0_RX;
constexpr uint32_t kTxBit = 1u << PERIPH_UART_DMA_CHANNEL_USART0_TX;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Byte i is seed + 7i mod 256. Because 7 is odd, any 256 consecutive bytes all differ, so a
    // lost or reordered byte changes the result.
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Collects what the port transmits for the sink's lifetime: the constructor registers on_data and
// the destructor removes it. The mutex covers bytes_ between the simulator's calls and bytes(),
// which returns a copy.
class Sink {
public:
    explicit Sink(unsigned port)
        : port_(port) {
        sim_uart_set_transmit_sink(port_, on_data, this);
    }
    ~Sink() {
        sim_uart_set_transmit_sink(port_, nullptr, nullptr);
    }
    std::vector<uint8_t> bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    size_t size() const {
        return bytes().size();
    }

private:
    static void on_data(void* context, const uint8_t* data, size_t size) {
        Sink* sink = static_cast<Sink*>(context);
        std::lock_guard<std::mutex> lock(sink->mutex_);
        sink->bytes_.insert(sink->bytes_.end(), data, data + size);
    }
    unsigned port_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> bytes_;
};

class UartTest : public testing::Test {
protected:
    void SetUp() override {
        umbo_nvic_set_handler(PERIPH_IRQ_UDMA0, dma_irq_handler);
        umbo_nvic_enable(PERIPH_IRQ_UDMA0);
        g_dma_irqs = 0;
        g_dma_channels = 0;
    }
    // Returns each port to unheld, unpaced, no divisor, no interrupts and powered down, and stops
    // any armed USART0 receive DMA, so no test inherits another's setup.
    void TearDown() override {
        for(unsigned port = 0; port < SIM_UART_PORT_COUNT; port++) {
            sim_uart_set_cts_hold(port, false);
            sim_uart_set_paced(port, false);
            periph_uart_set_divisor(port, 0);
            periph_uart_set_interrupt_enable(port, 0);
            periph_uart_power(port, false);
        }
        periph_uart_dma_rx_stop(PERIPH_UART_DMA_CHANNEL_USART0_RX);
    }
};

} // namespace

TEST_F(UartTest, ReceiverTakesOnlyWhatItsFifoOrArmedDmaHasRoomFor) {
    std::vector<uint8_t> data = pattern(40, 1);
    // Powered down: nothing is taken.
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, data.data(), data.size()), 0u);
    EXPECT_FALSE(sim_uart_wait_room(SIM_UART_USART0, 10));

    periph_uart_power(PERIPH_UART_USART0, true);
    // The FIFO fills and refuses the rest. The later offers resume at byte 16, where this one
    // stopped.
    ASSERT_EQ(sim_uart_offer(SIM_UART_USART0, data.data(), data.size()), PERIPH_UART_FIFO_SIZE);
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, data.data() + 16, 24), 0u);
    EXPECT_FALSE(sim_uart_wait_room(SIM_UART_USART0, 10));

    // Arming moves the waiting bytes into the buffer first, in order.
    uint8_t buffer[20] = {};
    ASSERT_TRUE(periph_uart_dma_rx_start(PERIPH_UART_DMA_CHANNEL_USART0_RX, buffer, sizeof(buffer)));
    // The 16 waiting bytes went to the buffer, so the FIFO is empty and has room. There is no
    // completion yet, since 16 < 20.
    EXPECT_FALSE(periph_uart_rx_ready(PERIPH_UART_USART0));
    EXPECT_TRUE(sim_uart_wait_room(SIM_UART_USART0, 10));
    EXPECT_EQ(g_dma_irqs.load(), 0);
    // 4 bytes complete the reception, the next 16 fill the FIFO.
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, data.data() + 16, 24), 20u);
    // 16 + 4 = 20 fills the buffer, giving one RX completion. Bytes 20 to 35 then sit in the FIFO,
    // and bytes 36 to 39 are refused.
    ASSERT_TRUE(eventually([] { return g_dma_irqs.load() == 1; }));
    EXPECT_EQ(g_dma_channels.load(), kRxBit);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 20), std::vector<uint8_t>(data.begin(), data.begin() + 20));
    for(size_t i = 20; i < 36; i++) {
        ASSERT_TRUE(periph_uart_rx_ready(PERIPH_UART_USART0));
        EXPECT_EQ(periph_uart_read(PERIPH_UART_USART0), data[i]) << i;
    }
    EXPECT_FALSE(periph_uart_rx_ready(PERIPH_UART_USART0));
    EXPECT_TRUE(sim_uart_wait_room(SIM_UART_USART0, 10));
}

TEST_F(UartTest, StoppedReceptionKeepsItsBytesAndSignalsNothing) {
    periph_uart_power(PERIPH_UART_USART0, true);
    uint8_t buffer[10];
    memset(buffer, 0xEE, sizeof(buffer));
    ASSERT_TRUE(periph_uart_dma_rx_start(PERIPH_UART_DMA_CHANNEL_USART0_RX, buffer, sizeof(buffer)));
    // A second start on an armed channel is refused.
    EXPECT_FALSE(periph_uart_dma_rx_start(PERIPH_UART_DMA_CHANNEL_USART0_RX, buffer, sizeof(buffer)));
    const uint8_t first[] = {1, 2, 3, 4};
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, first, sizeof(first)), 4u);
    // Stopping returns the 4 bytes already stored. The next bytes go to the FIFO, the rest of the
    // buffer keeps 0xEE, and no completion bit is set.
    EXPECT_EQ(periph_uart_dma_rx_stop(PERIPH_UART_DMA_CHANNEL_USART0_RX), 4u);
    const uint8_t later[] = {9, 9, 9};
    EXPECT_EQ(sim_uart_offer(SIM_UART_USART0, later, sizeof(later)), 3u);
    EXPECT_EQ(memcmp(buffer, first, 4), 0);
    for(size_t i = 4; i < sizeof(buffer); i++) EXPECT_EQ(buffer[i], 0xEE);
    EXPECT_EQ(periph_uart_dma_done_status(), 0u);
    EXPECT_EQ(periph_uart_read(PERIPH_UART_USART0), 9);
}

TEST_F(UartTest, DmaRefusesBadChannelsAndSizes) {
    uint8_t buffer[PERIPH_UART_DMA_MAX_SIZE + 1] = {};
    // Refused: channel 3 for receive, the receive channel for transmit, a zero size, and one byte
    // over PERIPH_UART_DMA_MAX_SIZE. Stopping an unarmed channel returns 0.
    EXPECT_FALSE(periph_uart_dma_rx_start(3, buffer, 4));
    EXPECT_FALSE(periph_uart_dma_tx_start(PERIPH_UART_DMA_CHANNEL_USART0_RX, buffer, 4));
    EXPECT_FALSE(periph_uart_dma_rx_start(PERIPH_UART_DMA_CHANNEL_USART0_RX, buffer, 0));
    EXPECT_FALSE(periph_uart_dma_tx_start(PERIPH_UART_DMA_CHANNEL_USART0_TX, buffer, sizeof(buffer)));
    EXPECT_EQ(periph_uart_dma_rx_stop(PERIPH_UART_DMA_CHANNEL_USART0_RX), 0u);
}

TEST_F(UartTest, CtsHoldStopsTheTransmitterAndLosesNothing) {
    Sink sink(SIM_UART_USART0);
    periph_uart_power(PERIPH_UART_USART0, true);
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    std::vector<uint8_t> polled = pattern(16, 3);
    // With CTS held, the 16 polled writes stay in the FIFO and fill it.
    for(uint8_t byte : polled) ASSERT_TRUE(periph_uart_write(PERIPH_UART_USART0, byte));
    EXPECT_FALSE(periph_uart_write(PERIPH_UART_USART0, 0xFF)); // FIFO full
    EXPECT_EQ(periph_uart_tx_room(PERIPH_UART_USART0), 0u);
    std::vector<uint8_t> block = pattern(100, 50);
    // Accepted even though the FIFO is full. A second start while this one runs is refused.
    ASSERT_TRUE(periph_uart_dma_tx_start(PERIPH_UART_DMA_CHANNEL_USART0_TX, block.data(), block.size()));
    EXPECT_FALSE(periph_uart_dma_tx_start(PERIPH_UART_DMA_CHANNEL_USART0_TX, block.data(), block.size()));
    umbo_delay_ms(50);
    EXPECT_EQ(sink.size(), 0u);
    EXPECT_EQ(g_dma_irqs.load(), 0); // the DMA cannot hand its bytes to a full FIFO
    // 116 = 16 in the FIFO + 100 still in the DMA.
    EXPECT_EQ(sim_uart_tx_pending(SIM_UART_USART0), 116u);
    EXPECT_FALSE(periph_uart_tx_idle(PERIPH_UART_USART0));

    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    // Once released, the polled bytes go out before the block, and the block's completion raises
    // one TX interrupt.
    ASSERT_TRUE(sim_uart_wait_tx_idle(SIM_UART_USART0, 5000));
    std::vector<uint8_t> expected = polled;
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(sink.bytes(), expected);
    ASSERT_TRUE(eventually([] { return g_dma_irqs.load() == 1; }));
    EXPECT_EQ(g_dma_channels.load(), kTxBit);
    EXPECT_TRUE(periph_uart_tx_idle(PERIPH_UART_USART0));
}

TEST_F(UartTest, ShortDmaTransmitCompletesIntoTheFifoEvenWhileHeld) {
    Sink sink(SIM_UART_USART0);
    periph_uart_power(PERIPH_UART_USART0, true);
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    std::vector<uint8_t> block = pattern(10, 9);
    // 10 bytes fit the empty FIFO, so the DMA hands them all over and completes while CTS still
    // keeps them off the wire.
    ASSERT_TRUE(periph_uart_dma_tx_start(PERIPH_UART_DMA_CHANNEL_USART0_TX, block.data(), block.size()));
    // Every byte has been handed to the UART: the transfer is complete.
    ASSERT_TRUE(eventually([] { return g_dma_irqs.load() == 1; }));
    EXPECT_EQ(sink.size(), 0u);
    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    ASSERT_TRUE(sim_uart_wait_tx_idle(SIM_UART_USART0, 5000));
    EXPECT_EQ(sink.bytes(), block);
}

TEST_F(UartTest, InterruptIdentitiesFollowTheEnabledSources) {
    periph_uart_power(PERIPH_UART_UART1, true);
    const uint8_t three[] = {1, 2, 3};
    // Nothing enabled: nothing latched.
    ASSERT_EQ(sim_uart_offer(SIM_UART_UART1, three, 3), 3u);
    // With no source enabled, 3 received bytes latch nothing. The reset drops them before the next
    // step.
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_NONE);
    periph_uart_fifo_reset(PERIPH_UART_UART1, PERIPH_UART_FIFO_RX);

    periph_uart_set_interrupt_enable(PERIPH_UART_UART1, PERIPH_UART_INT_RX_DATA | PERIPH_UART_INT_LINE_STATUS);
    ASSERT_EQ(sim_uart_offer(SIM_UART_UART1, three, 3), 3u);
    // 3 bytes below the trigger level give one character timeout, reported once.
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_CHAR_TIMEOUT);
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_NONE);
    const uint8_t six[] = {4, 5, 6, 7, 8, 9};
    ASSERT_EQ(sim_uart_offer(SIM_UART_UART1, six, 6), 6u); // 9 >= trigger level
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_RX_DATA);

    sim_uart_inject_line_status(SIM_UART_UART1, PERIPH_UART_LSR_FRAMING | PERIPH_UART_LSR_BREAK);
    // Line status stays pending until the status is read.
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_LINE_STATUS);
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_LINE_STATUS);
    // Reading the line status clears FRAMING and the pending identity. DATA_READY stays set
    // because the 9 bytes are still unread.
    uint32_t status = periph_uart_line_status(PERIPH_UART_UART1);
    EXPECT_EQ(status & (PERIPH_UART_LSR_FRAMING | PERIPH_UART_LSR_BREAK | PERIPH_UART_LSR_OVERRUN),
              PERIPH_UART_LSR_FRAMING | PERIPH_UART_LSR_BREAK);
    EXPECT_TRUE(status & PERIPH_UART_LSR_DATA_READY);
    EXPECT_EQ(periph_uart_line_status(PERIPH_UART_UART1) & PERIPH_UART_LSR_FRAMING, 0u);
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_NONE);

    // An empty transmit FIFO raises its interrupt as soon as it is enabled.
    periph_uart_set_interrupt_enable(PERIPH_UART_UART1, PERIPH_UART_INT_TX_EMPTY);
    // The new enable mask replaces the earlier one, leaving only TX_EMPTY.
    EXPECT_EQ(periph_uart_interrupt_identity(PERIPH_UART_UART1), PERIPH_UART_IID_TX_EMPTY);
}

TEST_F(UartTest, ConfigurationIsVisibleToTheBoard) {
    periph_uart_power(PERIPH_UART_ULP, true);
    // 3125 is half of kDivisor115200 (6250), so the baud rate doubles to 230400.
    periph_uart_set_divisor(PERIPH_UART_ULP, 3125);
    periph_uart_set_line_format(PERIPH_UART_ULP, 8, PERIPH_UART_PARITY_NONE, 1);
    periph_uart_set_auto_flow_control(PERIPH_UART_ULP, true);
    SimUartConfig config;
    ASSERT_TRUE(sim_uart_get_config(SIM_UART_ULP, &config));
    EXPECT_TRUE(config.powered);
    EXPECT_EQ(config.baud_rate, 230400u);
    EXPECT_EQ(config.data_bits, 8u);
    EXPECT_EQ(config.parity, PERIPH_UART_PARITY_NONE);
    EXPECT_EQ(config.stop_bits, 1u);
    EXPECT_TRUE(config.auto_flow_control);
    // A port number past the last port is refused.
    EXPECT_FALSE(sim_uart_get_config(SIM_UART_PORT_COUNT, &config));
    // Auto flow control is turned off by hand because TearDown does not reset it.
    periph_uart_set_auto_flow_control(PERIPH_UART_ULP, false);
}

// Pacing at 115 200 baud, 10 bits a byte: 2000 bytes need 173.6 ms on the
// wire. The bound below leaves room for the credited idle time; it is a
// lower bound only (a slow machine only makes it easier).
constexpr uint32_t kDivisor115200 = 6250; // core clock * 4 / 115 200
// Each paced test moves these bytes as two 1000-byte DMA blocks.
constexpr size_t kPacedBytes = 2000;
constexpr auto kPacedAtLeast = std::chrono::milliseconds(150);

TEST_F(UartTest, PacedTransmitterGoesNoFasterThanTheBaudRate) {
    Sink sink(SIM_UART_USART0);
    periph_uart_power(PERIPH_UART_USART0, true);
    periph_uart_set_divisor(PERIPH_UART_USART0, kDivisor115200);
    EXPECT_FALSE(sim_uart_paced(SIM_UART_USART0)); // off by default
    sim_uart_set_paced(SIM_UART_USART0, true);
    EXPECT_TRUE(sim_uart_paced(SIM_UART_USART0));

    const std::vector<uint8_t> data = pattern(kPacedBytes, 5);
    const auto start = std::chrono::steady_clock::now();
    // Each block's completion is awaited before the next starts, since a second start on a busy
    // channel is refused. The counter is zeroed first so the wait sees this block's interrupt.
    for(size_t offset = 0; offset < data.size(); offset += 1000) {
        g_dma_irqs = 0;
        ASSERT_TRUE(periph_uart_dma_tx_start(PERIPH_UART_DMA_CHANNEL_USART0_TX, data.data() + offset, 1000));
        ASSERT_TRUE(eventually([] { return g_dma_irqs.load() == 1; }));
    }
    // The timer stops only after the last byte has left, so the elapsed time covers all 2000
    // bytes.
    ASSERT_TRUE(sim_uart_wait_tx_idle(SIM_UART_USART0, 10000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sink.bytes(), data);
    EXPECT_GE(elapsed, kPacedAtLeast);
}

TEST_F(UartTest, PacedReceiverTakesNoFasterThanTheBaudRate) {
    periph_uart_power(PERIPH_UART_USART0, true);
    sim_uart_set_paced(SIM_UART_USART0, true);
    // Without a divisor there is no baud rate to pace at.
    const std::vector<uint8_t> data = pattern(kPacedBytes, 11);
    // The FIFO-sized part taken here is discarded by the reset, so the timed run starts from an
    // empty FIFO.
    ASSERT_EQ(sim_uart_offer(SIM_UART_USART0, data.data(), data.size()), PERIPH_UART_FIFO_SIZE);
    periph_uart_fifo_reset(PERIPH_UART_USART0, PERIPH_UART_FIFO_RX);
    periph_uart_set_divisor(PERIPH_UART_USART0, kDivisor115200);

    std::vector<uint8_t> received(data.size(), 0);
    const auto start = std::chrono::steady_clock::now();
    size_t offset = 0;
    for(size_t half = 0; half < 2; half++) {
        g_dma_irqs = 0;
        ASSERT_TRUE(periph_uart_dma_rx_start(PERIPH_UART_DMA_CHANNEL_USART0_RX, received.data() + half * 1000, 1000));
        const size_t end = (half + 1) * 1000;
        while(offset < end) {
            // Each offer is cut at the half's end, so each DMA buffer gets exactly its 1000 bytes.
            // After a partial offer the loop waits for room before trying again, failing the test
            // if none comes within the wait.
            offset += sim_uart_offer(SIM_UART_USART0, data.data() + offset, end - offset);
            if(offset < end) {
                ASSERT_TRUE(sim_uart_wait_room(SIM_UART_USART0, 5000));
            }
        }
        // The half's completion interrupt must come before the next buffer is armed.
        ASSERT_TRUE(eventually([] { return g_dma_irqs.load() == 1; }));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(received, data);
    EXPECT_GE(elapsed, kPacedAtLeast);
}

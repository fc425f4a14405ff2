// The three UARTs of the simulated application core and the two uDMA
// channels of USART0.
//
// One lock guards every port. Each port has a transmitter thread that moves
// bytes from the transmit FIFO (and straight from a running DMA transfer, as
// the FIFO would pass them on without pacing) to the port's sink. Interrupts
// are raised after the lock is left (periph_internal.h), only through the
// interrupt controller.
//
// A paced port (sim_uart_set_paced) keeps the account of its wire in each
// direction (Wire): bytes cross it only once their wire time at the
// programmed baud rate has passed. The transmitter then hands over what the
// wire has carried since its last hand-over, the receiver takes only that
// much; both wait at least a slice (kPaceSlice) between two steps, so a fast
// line is paced in bursts of about a slice, not byte by byte.

#include "periph_internal.h"
#include "periph_irq.h"
#include "periph_uart.h"
#include "sim_uart.h"

#include "umbo/port/port.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kPortCount = PERIPH_UART_COUNT;
constexpr uint32_t kFifoSize = PERIPH_UART_FIFO_SIZE;
constexpr size_t kChunkMax = PERIPH_UART_FIFO_SIZE + PERIPH_UART_DMA_MAX_SIZE;
constexpr uint32_t kLineIrq[kPortCount] = {PERIPH_IRQ_USART0, PERIPH_IRQ_UART1, PERIPH_IRQ_ULP_UART};

// Latched interrupt sources of a port.
constexpr uint32_t kLatchRxData = 1u;
constexpr uint32_t kLatchTimeout = 2u;
constexpr uint32_t kLatchTxEmpty = 4u;
constexpr uint32_t kLatchLine = 8u;
constexpr uint32_t kLineErrors =
    PERIPH_UART_LSR_OVERRUN | PERIPH_UART_LSR_PARITY | PERIPH_UART_LSR_FRAMING | PERIPH_UART_LSR_BREAK;

using Clock = std::chrono::steady_clock;

// Wire time a paced port credits while idle: a sender that was held up a
// little (a late wake-up) catches up within this much, so the long-run rate
// is the baud rate's.
constexpr auto kPaceCredit = std::chrono::milliseconds(2);
// Shortest wait between two paced steps.
constexpr auto kPaceSlice = std::chrono::milliseconds(1);
// A byte on the wire: start bit, 8 data bits, stop bit.
constexpr uint64_t kBitsPerByte = 10;

std::chrono::nanoseconds wire_time(size_t bytes, uint32_t baud) {
    return std::chrono::nanoseconds(static_cast<uint64_t>(bytes) * kBitsPerByte * 1000000000ull / baud);
}

// Bytes the wire carries in one slice (at least one).
size_t slice_bytes(uint32_t baud) {
    const uint64_t bytes = static_cast<uint64_t>(baud) * kPaceSlice.count() / 1000u / kBitsPerByte;
    return bytes > 0 ? static_cast<size_t>(bytes) : 1u;
}

// The account of one direction of a paced wire.
class Wire {
public:
    // Bytes whose wire time has passed and that have not crossed yet.
    size_t allowance(Clock::time_point now, uint32_t baud) {
        if(busy_until_ < now - kPaceCredit) busy_until_ = now - kPaceCredit;
        if(busy_until_ >= now) return 0;
        const auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(now - busy_until_).count();
        return static_cast<size_t>(static_cast<uint64_t>(idle) * baud / kBitsPerByte / 1000000000ull);
    }
    // `bytes` have crossed.
    void use(size_t bytes, uint32_t baud) {
        busy_until_ += wire_time(bytes, baud);
    }
    // When the wire will have carried `bytes` more.
    Clock::time_point ready_for(size_t bytes, uint32_t baud) const {
        return busy_until_ + wire_time(bytes, baud);
    }

private:
    Clock::time_point busy_until_{};
};

class Fifo {
public:
    uint32_t count() const {
        return count_;
    }
    uint32_t room() const {
        return kFifoSize - count_;
    }
    void push(uint8_t byte) {
        bytes_[(head_ + count_) % kFifoSize] = byte;
        count_++;
    }
    uint8_t pop() {
        uint8_t byte = bytes_[head_];
        head_ = (head_ + 1) % kFifoSize;
        count_--;
        return byte;
    }
    void clear() {
        head_ = 0;
        count_ = 0;
    }

private:
    uint8_t bytes_[kFifoSize] = {};
    uint32_t head_ = 0;
    uint32_t count_ = 0;
};

struct DmaTx {
    bool active = false;
    const uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t handed = 0; // bytes handed to the UART so far
};

struct DmaRx {
    bool armed = false;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t received = 0;
};

struct Port {
    bool powered = false;
    bool pins_routed = false;
    bool fifos_enabled = false;
    bool auto_flow_control = false;
    bool flow_control_pins_routed = false;
    uint32_t divisor = 0;
    uint32_t data_bits = 8;
    uint32_t parity = PERIPH_UART_PARITY_NONE;
    uint32_t stop_bits = 1;
    uint32_t interrupt_enable = 0;

    Fifo rx;
    Fifo tx;
    bool cts_held = false;
    bool paced = false;
    Wire tx_wire; // paced: the transmitter's account
    Wire rx_wire; // paced: the receiver's account
    size_t in_flight = 0; // bytes the sink is being given right now
    uint32_t latched = 0;
    uint32_t line_errors = 0;

    DmaTx dma_tx;
    DmaRx dma_rx;
    uint32_t dma_rx_channel = PERIPH_UART_DMA_CHANNEL_NONE;
    uint32_t dma_tx_channel = PERIPH_UART_DMA_CHANNEL_NONE;

    SimUartTransmitSink sink = nullptr;
    void* sink_context = nullptr;
    std::thread::id transmitter;
    std::condition_variable wake;    // the transmitter waits here
    std::condition_variable changed; // room, idle and sink waiters
};

using periph::PendingIrqs;

class Uart {
public:
    Uart() {
        ports_[PERIPH_UART_USART0].dma_rx_channel = PERIPH_UART_DMA_CHANNEL_USART0_RX;
        ports_[PERIPH_UART_USART0].dma_tx_channel = PERIPH_UART_DMA_CHANNEL_USART0_TX;
        for(uint32_t p = 0; p < kPortCount; p++) {
            std::thread thread([this, p] { transmitter(p); });
            ports_[p].transmitter = thread.get_id();
            thread.detach();
        }
    }

    std::mutex mutex;
    uint32_t dma_done = 0;

    Port* port(uint32_t index) {
        return index < kPortCount ? &ports_[index] : nullptr;
    }

    // The port and direction a DMA channel serves.
    Port* dma_port(uint32_t channel, bool receive) {
        for(Port& p : ports_) {
            if((receive ? p.dma_rx_channel : p.dma_tx_channel) == channel) return &p;
        }
        return nullptr;
    }

    uint32_t index_of(const Port& p) const {
        return static_cast<uint32_t>(&p - ports_);
    }

    // Latches an interrupt source if it is enabled. Lock held.
    void latch(Port& p, uint32_t source, PendingIrqs& raise) {
        uint32_t enable_bit = source == kLatchTxEmpty ? PERIPH_UART_INT_TX_EMPTY
                              : source == kLatchLine  ? PERIPH_UART_INT_LINE_STATUS
                                                      : PERIPH_UART_INT_RX_DATA;
        if(!(p.interrupt_enable & enable_bit)) return;
        p.latched |= source;
        raise.add(kLineIrq[index_of(p)]);
    }

    // A DMA transfer completed on `channel`. Lock held.
    void dma_complete(uint32_t channel, PendingIrqs& raise) {
        dma_done |= 1u << channel;
        raise.add(PERIPH_IRQ_UDMA0);
    }

    // Moves DMA transmit bytes into the FIFO while it has room. Lock held.
    void pump_dma_tx(Port& p, PendingIrqs& raise) {
        if(!p.powered || !p.dma_tx.active) return;
        while(p.dma_tx.handed < p.dma_tx.size && p.tx.room() > 0) {
            p.tx.push(p.dma_tx.buffer[p.dma_tx.handed++]);
        }
        if(p.dma_tx.handed == p.dma_tx.size) {
            p.dma_tx.active = false;
            dma_complete(p.dma_tx_channel, raise);
        }
    }

    // Moves bytes waiting in the receive FIFO into an armed reception. Lock held.
    void fill_dma_rx_from_fifo(Port& p, PendingIrqs& raise) {
        while(p.dma_rx.armed && p.rx.count() > 0) {
            p.dma_rx.buffer[p.dma_rx.received++] = p.rx.pop();
            if(p.dma_rx.received == p.dma_rx.size) {
                p.dma_rx.armed = false;
                dma_complete(p.dma_rx_channel, raise);
            }
        }
    }

    static bool can_send(const Port& p) {
        if(!p.powered || p.cts_held) return false;
        return p.tx.count() > 0 || (p.dma_tx.active && p.dma_tx.handed < p.dma_tx.size);
    }

    static bool can_receive(const Port& p) {
        return p.powered && (p.rx.room() > 0 || p.dma_rx.armed);
    }

    // What the receiver can take: FIFO room and an armed reception's rest.
    static size_t receive_room(const Port& p) {
        return p.rx.room() + (p.dma_rx.armed ? p.dma_rx.size - p.dma_rx.received : 0u);
    }

    static size_t queued_for_wire(const Port& p) {
        return p.tx.count() + (p.dma_tx.active ? p.dma_tx.size - p.dma_tx.handed : 0u);
    }

    // The programmed baud rate; 0 without a divisor.
    static uint32_t baud_rate(const Port& p) {
        if(p.divisor == 0) return 0;
        const uint64_t scaled = static_cast<uint64_t>(UMBO_PORT_CORE_CLOCK_HZ) * 4u;
        return static_cast<uint32_t>((scaled + p.divisor / 2) / p.divisor);
    }

    // The baud rate the port is paced at; 0 when it is not paced.
    static uint32_t pace(const Port& p) {
        return p.paced ? baud_rate(p) : 0u;
    }

    static size_t pending(const Port& p) {
        size_t dma = p.dma_tx.active ? p.dma_tx.size - p.dma_tx.handed : 0;
        return p.tx.count() + p.in_flight + dma;
    }

private:
    void transmitter(uint32_t index) {
        Port& p = ports_[index];
        uint8_t chunk[kChunkMax];
        std::unique_lock<std::mutex> lock(mutex);
        PendingIrqs raise;
        for(;;) {
            p.wake.wait(lock, [&] { return can_send(p); });
            size_t limit = kChunkMax;
            const uint32_t baud = pace(p);
            if(baud != 0) {
                // Paced: what the wire has carried since the last hand-over,
                // once that is a slice (or all that is queued).
                const size_t want = std::min(queued_for_wire(p), slice_bytes(baud));
                const size_t allowed = p.tx_wire.allowance(Clock::now(), baud);
                if(allowed < want) {
                    p.wake.wait_until(lock, p.tx_wire.ready_for(want, baud));
                    continue; // look again: pacing, CTS and the queue may have changed
                }
                limit = allowed;
            }
            size_t size = 0;
            while(p.tx.count() > 0 && size < limit) chunk[size++] = p.tx.pop();
            if(p.dma_tx.active && size < limit) {
                // The FIFO passes the rest of the transfer on at once (paced:
                // as much as the wire carries).
                uint32_t rest = std::min<uint32_t>(p.dma_tx.size - p.dma_tx.handed, static_cast<uint32_t>(limit - size));
                std::memcpy(chunk + size, p.dma_tx.buffer + p.dma_tx.handed, rest);
                size += rest;
                p.dma_tx.handed += rest;
                if(p.dma_tx.handed == p.dma_tx.size) {
                    p.dma_tx.active = false;
                    dma_complete(p.dma_tx_channel, raise);
                }
            }
            if(baud != 0) {
                p.tx_wire.use(size, baud);
                pump_dma_tx(p, raise); // the FIFO refills from a running transfer
            }
            SimUartTransmitSink sink = p.sink;
            void* context = p.sink_context;
            p.in_flight = size;
            raise.raise_after_unlock(lock);
            if(sink != nullptr) sink(context, chunk, size);
            lock.lock();
            p.in_flight = 0;
            if(p.tx.count() == 0) latch(p, kLatchTxEmpty, raise);
            p.changed.notify_all();
            if(!raise.empty()) {
                raise.raise_after_unlock(lock);
                lock.lock();
            }
        }
    }

    Port ports_[kPortCount];
};

Uart& uart() {
    // Never destroyed: its threads run for the life of the process.
    static Uart* instance = new Uart();
    return *instance;
}

// Runs `body(port, raise)` under the lock for a valid port, then raises what
// it asked for. Returns `fallback` for a bad port number.
template <typename Result, typename Body>
Result with_port(uint32_t index, Result fallback, Body body) {
    Uart& u = uart();
    return periph::locked_then_raise(u.mutex, [&](PendingIrqs& raise) -> Result {
        Port* p = u.port(index);
        if(p == nullptr) return fallback;
        return body(*p, raise);
    });
}

template <typename Body>
void with_port_void(uint32_t index, Body body) {
    with_port<int>(index, 0, [&](Port& p, PendingIrqs& raise) {
        body(p, raise);
        return 0;
    });
}

void relax() {
    std::this_thread::yield();
}

} // namespace

extern "C" {

// ---- Firmware-facing ---------------------------------------------------------

void periph_uart_power(uint32_t port, bool on) {
    with_port_void(port, [&](Port& p, PendingIrqs& raise) {
        if(p.powered == on) return;
        p.powered = on;
        p.rx.clear();
        p.tx.clear();
        p.latched = 0;
        p.line_errors = 0;
        if(on) uart().pump_dma_tx(p, raise);
        p.wake.notify_all();
        p.changed.notify_all();
    });
}

void periph_uart_route_pins(uint32_t port, bool routed) {
    with_port_void(port, [&](Port& p, PendingIrqs&) { p.pins_routed = routed; });
}

void periph_uart_set_divisor(uint32_t port, uint32_t divisor) {
    with_port_void(port, [&](Port& p, PendingIrqs&) { p.divisor = divisor; });
}

void periph_uart_set_line_format(uint32_t port, uint32_t data_bits, uint32_t parity, uint32_t stop_bits) {
    with_port_void(port, [&](Port& p, PendingIrqs&) {
        p.data_bits = data_bits;
        p.parity = parity;
        p.stop_bits = stop_bits;
    });
}

void periph_uart_enable_fifos(uint32_t port, bool enabled) {
    with_port_void(port, [&](Port& p, PendingIrqs&) { p.fifos_enabled = enabled; });
}

void periph_uart_set_auto_flow_control(uint32_t port, bool enabled) {
    with_port_void(port, [&](Port& p, PendingIrqs&) { p.auto_flow_control = enabled; });
}

void periph_uart_route_flow_control_pins(uint32_t port, bool routed) {
    with_port_void(port, [&](Port& p, PendingIrqs&) { p.flow_control_pins_routed = routed; });
}

void periph_uart_fifo_reset(uint32_t port, uint32_t fifos) {
    with_port_void(port, [&](Port& p, PendingIrqs&) {
        if(fifos & PERIPH_UART_FIFO_RX) {
            p.rx.clear();
            p.latched &= ~(kLatchRxData | kLatchTimeout);
        }
        // A running DMA transmission is not refilled here: the transmitter
        // takes its rest when it may send.
        if(fifos & PERIPH_UART_FIFO_TX) p.tx.clear();
        p.changed.notify_all();
    });
}

uint32_t periph_uart_tx_room(uint32_t port) {
    uint32_t room = with_port<uint32_t>(port, 0, [](Port& p, PendingIrqs&) { return p.powered ? p.tx.room() : 0u; });
    if(room == 0) relax();
    return room;
}

bool periph_uart_tx_fifo_empty(uint32_t port) {
    return with_port<bool>(port, false, [](Port& p, PendingIrqs&) { return p.tx.count() == 0; });
}

bool periph_uart_tx_idle(uint32_t port) {
    bool idle = with_port<bool>(port, false,
                                [](Port& p, PendingIrqs&) { return p.tx.count() == 0 && p.in_flight == 0; });
    if(!idle) relax();
    return idle;
}

bool periph_uart_write(uint32_t port, uint8_t byte) {
    return with_port<bool>(port, false, [&](Port& p, PendingIrqs&) {
        if(!p.powered || p.tx.room() == 0) return false;
        p.tx.push(byte);
        p.wake.notify_one();
        return true;
    });
}

bool periph_uart_rx_ready(uint32_t port) {
    return with_port<bool>(port, false, [](Port& p, PendingIrqs&) { return p.rx.count() > 0; });
}

uint8_t periph_uart_read(uint32_t port) {
    return with_port<uint8_t>(port, 0, [](Port& p, PendingIrqs&) -> uint8_t {
        if(p.rx.count() == 0) return 0;
        uint8_t byte = p.rx.pop();
        p.changed.notify_all();
        return byte;
    });
}

void periph_uart_set_interrupt_enable(uint32_t port, uint32_t enable_bits) {
    with_port_void(port, [&](Port& p, PendingIrqs& raise) {
        uint32_t newly = enable_bits & ~p.interrupt_enable;
        p.interrupt_enable = enable_bits;
        // An empty transmit FIFO raises its interrupt as soon as it is enabled.
        if((newly & PERIPH_UART_INT_TX_EMPTY) && p.tx.count() == 0) uart().latch(p, kLatchTxEmpty, raise);
        if((newly & PERIPH_UART_INT_LINE_STATUS) && p.line_errors != 0) uart().latch(p, kLatchLine, raise);
    });
}

uint32_t periph_uart_interrupt_identity(uint32_t port) {
    return with_port<uint32_t>(port, PERIPH_UART_IID_NONE, [](Port& p, PendingIrqs&) -> uint32_t {
        uint32_t enabled = 0;
        if(p.interrupt_enable & PERIPH_UART_INT_RX_DATA) enabled |= kLatchRxData | kLatchTimeout;
        if(p.interrupt_enable & PERIPH_UART_INT_TX_EMPTY) enabled |= kLatchTxEmpty;
        if(p.interrupt_enable & PERIPH_UART_INT_LINE_STATUS) enabled |= kLatchLine;
        uint32_t pending = p.latched & enabled;
        if(pending & kLatchLine) return PERIPH_UART_IID_LINE_STATUS;
        if(pending & kLatchRxData) {
            p.latched &= ~kLatchRxData;
            return PERIPH_UART_IID_RX_DATA;
        }
        if(pending & kLatchTimeout) {
            p.latched &= ~kLatchTimeout;
            return PERIPH_UART_IID_CHAR_TIMEOUT;
        }
        if(pending & kLatchTxEmpty) {
            p.latched &= ~kLatchTxEmpty;
            return PERIPH_UART_IID_TX_EMPTY;
        }
        return PERIPH_UART_IID_NONE;
    });
}

uint32_t periph_uart_line_status(uint32_t port) {
    return with_port<uint32_t>(port, 0, [](Port& p, PendingIrqs&) {
        uint32_t status = p.line_errors;
        if(p.rx.count() > 0) status |= PERIPH_UART_LSR_DATA_READY;
        if(p.tx.count() == 0) status |= PERIPH_UART_LSR_TX_FIFO_EMPTY;
        if(p.tx.count() == 0 && p.in_flight == 0) status |= PERIPH_UART_LSR_TX_IDLE;
        p.line_errors = 0;
        p.latched &= ~kLatchLine;
        return status;
    });
}

bool periph_uart_dma_tx_start(uint32_t channel, const void* buffer, uint32_t size) {
    Uart& u = uart();
    return periph::locked_then_raise(u.mutex, [&](PendingIrqs& raise) {
        Port* p = u.dma_port(channel, false);
        if(p == nullptr || buffer == nullptr || size == 0 || size > PERIPH_UART_DMA_MAX_SIZE) return false;
        if(p->dma_tx.active) return false;
        p->dma_tx.active = true;
        p->dma_tx.buffer = static_cast<const uint8_t*>(buffer);
        p->dma_tx.size = size;
        p->dma_tx.handed = 0;
        u.pump_dma_tx(*p, raise);
        p->wake.notify_one();
        return true;
    });
}

bool periph_uart_dma_rx_start(uint32_t channel, void* buffer, uint32_t size) {
    Uart& u = uart();
    return periph::locked_then_raise(u.mutex, [&](PendingIrqs& raise) {
        Port* p = u.dma_port(channel, true);
        if(p == nullptr || buffer == nullptr || size == 0 || size > PERIPH_UART_DMA_MAX_SIZE) return false;
        if(p->dma_rx.armed) return false;
        p->dma_rx.armed = true;
        p->dma_rx.buffer = static_cast<uint8_t*>(buffer);
        p->dma_rx.size = size;
        p->dma_rx.received = 0;
        u.fill_dma_rx_from_fifo(*p, raise);
        p->changed.notify_all();
        return true;
    });
}

uint32_t periph_uart_dma_rx_stop(uint32_t channel) {
    Uart& u = uart();
    std::lock_guard<std::mutex> lock(u.mutex);
    Port* p = u.dma_port(channel, true);
    if(p == nullptr || !p->dma_rx.armed) return 0;
    p->dma_rx.armed = false;
    p->dma_rx.buffer = nullptr;
    return p->dma_rx.received;
}

uint32_t periph_uart_dma_done_status(void) {
    Uart& u = uart();
    std::lock_guard<std::mutex> lock(u.mutex);
    return u.dma_done;
}

void periph_uart_dma_done_clear(uint32_t channels) {
    Uart& u = uart();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.dma_done &= ~channels;
}

// ---- Board-facing ---------------------------------------------------------------

void sim_uart_set_transmit_sink(unsigned port, SimUartTransmitSink sink, void* context) {
    Uart& u = uart();
    std::unique_lock<std::mutex> lock(u.mutex);
    Port* p = u.port(port);
    if(p == nullptr) return;
    p->sink = sink;
    p->sink_context = context;
    if(std::this_thread::get_id() != p->transmitter) {
        p->changed.wait(lock, [&] { return p->in_flight == 0; });
    }
}

size_t sim_uart_offer(unsigned port, const uint8_t* data, size_t size) {
    if(data == nullptr || size == 0) return 0;
    return with_port<size_t>(port, 0, [&](Port& p, PendingIrqs& raise) -> size_t {
        if(!p.powered) return 0;
        Uart& u = uart();
        const uint32_t baud = Uart::pace(p);
        if(baud != 0) size = std::min(size, p.rx_wire.allowance(Clock::now(), baud));
        size_t taken = 0;
        if(p.dma_rx.armed) {
            size_t n = std::min<size_t>(size, p.dma_rx.size - p.dma_rx.received);
            std::memcpy(p.dma_rx.buffer + p.dma_rx.received, data, n);
            p.dma_rx.received += static_cast<uint32_t>(n);
            taken = n;
            if(p.dma_rx.received == p.dma_rx.size) {
                p.dma_rx.armed = false;
                u.dma_complete(p.dma_rx_channel, raise);
            }
        }
        size_t queued = std::min<size_t>(size - taken, p.rx.room());
        for(size_t i = 0; i < queued; i++) p.rx.push(data[taken + i]);
        taken += queued;
        if(queued > 0) {
            // The line falls quiet after each burst: below the trigger level
            // that is a character time-out.
            u.latch(p, p.rx.count() >= PERIPH_UART_RX_TRIGGER_LEVEL ? kLatchRxData : kLatchTimeout, raise);
        }
        if(baud != 0) p.rx_wire.use(taken, baud);
        return taken;
    });
}

bool sim_uart_wait_room(unsigned port, uint32_t timeout_ms) {
    Uart& u = uart();
    std::unique_lock<std::mutex> lock(u.mutex);
    Port* p = u.port(port);
    if(p == nullptr) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        Clock::time_point wake = deadline;
        if(Uart::can_receive(*p)) {
            const uint32_t baud = Uart::pace(*p);
            if(baud == 0) return true;
            // Paced: once the wire has carried a slice (or what fits).
            const size_t want = std::min(Uart::receive_room(*p), slice_bytes(baud));
            if(p->rx_wire.allowance(Clock::now(), baud) >= want) return true;
            wake = std::min(deadline, p->rx_wire.ready_for(want, baud));
        }
        if(Clock::now() >= deadline) return false;
        p->changed.wait_until(lock, wake);
    }
}

void sim_uart_set_paced(unsigned port, bool paced) {
    with_port_void(port, [&](Port& p, PendingIrqs&) {
        p.paced = paced;
        p.wake.notify_all();
        p.changed.notify_all();
    });
}

bool sim_uart_paced(unsigned port) {
    return with_port<bool>(port, false, [](Port& p, PendingIrqs&) { return p.paced; });
}

void sim_uart_set_cts_hold(unsigned port, bool held) {
    with_port_void(port, [&](Port& p, PendingIrqs&) {
        p.cts_held = held;
        p.wake.notify_all();
    });
}

bool sim_uart_cts_held(unsigned port) {
    return with_port<bool>(port, false, [](Port& p, PendingIrqs&) { return p.cts_held; });
}

size_t sim_uart_tx_pending(unsigned port) {
    return with_port<size_t>(port, 0, [](Port& p, PendingIrqs&) { return Uart::pending(p); });
}

bool sim_uart_wait_tx_idle(unsigned port, uint32_t timeout_ms) {
    Uart& u = uart();
    std::unique_lock<std::mutex> lock(u.mutex);
    Port* p = u.port(port);
    if(p == nullptr) return false;
    return p->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return Uart::pending(*p) == 0; });
}

void sim_uart_inject_line_status(unsigned port, uint32_t lsr_bits) {
    with_port_void(port, [&](Port& p, PendingIrqs& raise) {
        if(!p.powered || (lsr_bits & kLineErrors) == 0) return;
        p.line_errors |= lsr_bits & kLineErrors;
        uart().latch(p, kLatchLine, raise);
    });
}

bool sim_uart_get_config(unsigned port, SimUartConfig* config) {
    if(config == nullptr) return false;
    return with_port<bool>(port, false, [&](Port& p, PendingIrqs&) {
        config->powered = p.powered;
        config->pins_routed = p.pins_routed;
        config->fifos_enabled = p.fifos_enabled;
        config->auto_flow_control = p.auto_flow_control;
        config->flow_control_pins_routed = p.flow_control_pins_routed;
        config->divisor = p.divisor;
        config->baud_rate = Uart::baud_rate(p);
        config->data_bits = p.data_bits;
        config->parity = p.parity;
        config->stop_bits = p.stop_bits;
        config->interrupt_enable = p.interrupt_enable;
        return true;
    });
}

} // extern "C"

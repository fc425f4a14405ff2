// Serial port driver: the three UARTs, USART0's two DMA channels and the
// interrupt handlers that turn their events into the users' callbacks.

#include "umbo_hal/umbo_hal_serial.h"

#include "umbo_hal_serial_internal.h"

#include "periph_irq.h"
#include "periph_uart.h"
#include "umbo/core/check.h"
#include "umbo_hal/umbo_hal_clock.h"
#include "umbo_hal/umbo_hal_cortex.h"
#include "umbo/port/nvic.h"

#include <atomic>

// Per-port constant resources.
struct UmboHalSerialResources {
    uint32_t uart;            // the UART peripheral
    // PERIPH_UART_DMA_CHANNEL_NONE maps to no bit in channel_bit, so the DMA handler never matches
    // a port without DMA.
    uint16_t dma_rx_channel;  // PERIPH_UART_DMA_CHANNEL_NONE: no DMA
    uint16_t dma_tx_channel;
    uint32_t irqn;            // the UART's own interrupt
    const char* irq_name;
};

// Per-port driver state. Written by the port's owner, read by the interrupt
// handlers: atomics, published with release before transfers start.
struct UmboHalSerial {
    // Non-null marks the port as owned. A second init is then fatal, owned_port_id rejects any
    // other handle, and the handlers drop events while this is null.
    std::atomic<UmboHalSerialHandle*> handle; // the handle that initialised the port, or null
    std::atomic<UmboHalSerialRxCallback> rx_callback;
    std::atomic<UmboHalSerialTxCallback> tx_callback;
    std::atomic<void*> callback_context;
};

namespace {

constexpr uint32_t kBaudRateMin = 9600;
constexpr uint32_t kBaudRateMax = 11250000;
constexpr size_t kDmaSizeMax = PERIPH_UART_DMA_MAX_SIZE;
// Hardware pre-emption priority of the serial interrupts (the HAL's Normal).
constexpr uint32_t kIrqPriority = 10;

// Indexed by UmboHalSerialId. Only USART0 has DMA channels, so only its init brings in the shared
// uDMA0 interrupt.
const UmboHalSerialResources kResources[UmboHalSerialIdMax] = {
    {PERIPH_UART_USART0, PERIPH_UART_DMA_CHANNEL_USART0_RX, PERIPH_UART_DMA_CHANNEL_USART0_TX, PERIPH_IRQ_USART0,
     "USART0"},
    {PERIPH_UART_UART1, PERIPH_UART_DMA_CHANNEL_NONE, PERIPH_UART_DMA_CHANNEL_NONE, PERIPH_IRQ_UART1, "UART1"},
    {PERIPH_UART_ULP, PERIPH_UART_DMA_CHANNEL_NONE, PERIPH_UART_DMA_CHANNEL_NONE, PERIPH_IRQ_ULP_UART, "ULP_UART"},
};

// Static storage is zero-initialised, so every port starts unowned and with no callbacks.
UmboHalSerial g_serial[UmboHalSerialIdMax];

// The port id of a handle; null handles and bad ids are fatal.
UmboHalSerialId port_id(UmboHalSerialHandle* handle) {
    umbo_check(handle != nullptr);
    umbo_check_message(handle->id < UmboHalSerialIdMax, "Invalid serial id");
    return handle->id;
}

// The port id of a handle that initialised its port (fatal otherwise).
UmboHalSerialId owned_port_id(UmboHalSerialHandle* handle) {
    UmboHalSerialId id = port_id(handle);
    // Compares pointers, so a different handle carrying the same id is rejected.
    umbo_check(g_serial[id].handle.load(std::memory_order_acquire) == handle);
    return id;
}

uint32_t uart_of(UmboHalSerialId id) {
    return kResources[id].uart;
}

// A time budget on the core cycle counter; one counter wrap is tolerated.
// A finite budget too long for the 32-bit counter is fatal (above 23 860 ms
// at 180 MHz).
class Budget {
public:
    explicit Budget(uint32_t timeout_ms)
        : forever_(timeout_ms == UmboWaitForever) {
        if(!forever_) {
            // timeout_ms x 1000 must fit 32 bits; this stops anything above 4 294 967 ms before
            // the multiply.
            umbo_check(timeout_ms <= UINT32_MAX / 1000u);
            timer_ = umbo_hal_cortex_timer_get(timeout_ms * 1000u);
        }
    }

    bool expired() const {
        // A forever budget never expires, so callers' loops run until their hardware condition
        // holds.
        return !forever_ && umbo_hal_cortex_timer_is_expired(timer_);
    }

private:
    bool forever_;
    UmboHalCortexTimer timer_ = {0, 0};
};

// ---- Interrupt side -------------------------------------------------------------

void rx_event(UmboHalSerialId id, UmboHalSerialRxEvent event) {
    UmboHalSerial& serial = g_serial[id];
    UmboHalSerialHandle* handle = serial.handle.load(std::memory_order_acquire);
    UmboHalSerialRxCallback callback = serial.rx_callback.load(std::memory_order_acquire);
    // Events that arrive before init, after the handle is cleared, or with no callback for that
    // direction are dropped.
    if(handle == nullptr || callback == nullptr) return;
    callback(handle, event, serial.callback_context.load(std::memory_order_acquire));
}

void tx_event(UmboHalSerialId id, UmboHalSerialTxEvent event) {
    UmboHalSerial& serial = g_serial[id];
    UmboHalSerialHandle* handle = serial.handle.load(std::memory_order_acquire);
    UmboHalSerialTxCallback callback = serial.tx_callback.load(std::memory_order_acquire);
    if(handle == nullptr || callback == nullptr) return;
    callback(handle, event, serial.callback_context.load(std::memory_order_acquire));
}

uint32_t channel_bit(uint16_t channel) {
    // Gives the channel's bit in the uDMA done mask: channel 3 gives 0x8, and NONE gives 0, which
    // matches nothing.
    return channel == PERIPH_UART_DMA_CHANNEL_NONE ? 0u : 1u << channel;
}

// uDMA0: completed transfers. A finished reception is the port's rx event
// Data, a finished transmission its tx event Complete.
void serial_dma_irq_handler(void) {
    // Loops until the done mask reads 0. Each mask is cleared before its callbacks run, so a
    // completion raised by a transfer a callback starts is caught on the next pass.
    for(;;) {
        uint32_t done = periph_uart_dma_done_status();
        if(done == 0) return;
        periph_uart_dma_done_clear(done);
        for(UmboHalSerialId id = 0; id < UmboHalSerialIdMax; id++) {
            if(done & channel_bit(kResources[id].dma_rx_channel)) rx_event(id, UmboHalSerialRxEventData);
            // When a port's rx and tx both finish in one mask, the rx callback runs first.
            if(done & channel_bit(kResources[id].dma_tx_channel)) tx_event(id, UmboHalSerialTxEventComplete);
        }
    }
}

// The UART's own interrupts (only sources a user enabled): one rx event per
// pending interrupt, until none is pending.
void serial_uart_irq_demux(UmboHalSerialId id) {
    uint32_t uart = uart_of(id);
    for(;;) {
        // Starting at 0 means a line-status interrupt with none of the three error bits set
        // produces no callback.
        UmboHalSerialRxEvent event = 0;
        switch(periph_uart_interrupt_identity(uart)) {
        case PERIPH_UART_IID_NONE:
            return;
        case PERIPH_UART_IID_RX_DATA:
            event = UmboHalSerialRxEventData;
            break;
        case PERIPH_UART_IID_CHAR_TIMEOUT:
            event = UmboHalSerialRxEventIdle;
            break;
        case PERIPH_UART_IID_LINE_STATUS: {
            uint32_t status = periph_uart_line_status(uart);
            if(status & PERIPH_UART_LSR_OVERRUN) event |= UmboHalSerialRxEventOverrunError;
            if(status & PERIPH_UART_LSR_FRAMING) event |= UmboHalSerialRxEventFrameError;
            if(status & PERIPH_UART_LSR_BREAK) event |= UmboHalSerialRxEventBreak;
            break;
        }
        default:
            // Any identity other than the four expected codes is fatal.
            umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
        }
        if(event != 0) rx_event(id, event);
    }
}

void serial_usart0_irq_handler(void) {
    serial_uart_irq_demux(UmboHalSerialIdUsart0);
}

void serial_uart1_irq_handler(void) {
    serial_uart_irq_demux(UmboHalSerialIdUart1);
}

void serial_ulpuart_irq_handler(void) {
    serial_uart_irq_demux(UmboHalSerialIdUlpuart);
}

// Indexed by UmboHalSerialId, in the same order as kResources.
const UmboNvicHandler kUartIrqHandlers[UmboHalSerialIdMax] = {
    serial_usart0_irq_handler,
    serial_uart1_irq_handler,
    serial_ulpuart_irq_handler,
};

void install_irq(uint32_t irqn, const char* name, UmboNvicHandler handler) {
    umbo_nvic_set_name(irqn, name);
    umbo_nvic_set_priority(irqn, kIrqPriority);
    umbo_nvic_set_handler(irqn, handler);
    umbo_nvic_enable(irqn);
}

// Installs the port's handlers; installing again changes nothing.
void install_interrupts(UmboHalSerialId id) {
    const UmboHalSerialResources& resources = kResources[id];
    install_irq(resources.irqn, resources.irq_name, kUartIrqHandlers[id]);
    if(resources.dma_rx_channel != PERIPH_UART_DMA_CHANNEL_NONE ||
       resources.dma_tx_channel != PERIPH_UART_DMA_CHANNEL_NONE) {
        // Every DMA port installs the same shared handler. Repeating the install writes the same
        // name, priority and handler again.
        install_irq(PERIPH_IRQ_UDMA0, "UDMA0", serial_dma_irq_handler);
    }
}

void check_dma_transfer(const void* buffer, size_t size) {
    umbo_check(buffer != nullptr);
    // A zero-length transfer, or one above PERIPH_UART_DMA_MAX_SIZE, is fatal.
    umbo_check(size > 0 && size <= kDmaSizeMax);
}

} // namespace

extern "C" {

void umbo_hal_serial_init(UmboHalSerialHandle* handle, uint32_t baud) {
    UmboHalSerialId id = port_id(handle);
    UmboHalSerial& serial = g_serial[id];
    umbo_check(serial.handle.load(std::memory_order_acquire) == nullptr);
    // The port is claimed before it is configured, because the set_baud_rate, flow-control and
    // clear calls below go through owned_port_id.
    serial.handle.store(handle, std::memory_order_release);
    uint32_t uart = uart_of(id);
    periph_uart_power(uart, true);
    periph_uart_route_pins(uart, true);
    // This also fixes the line format at 8 data bits, no parity and 1 stop bit.
    umbo_hal_serial_set_baud_rate(handle, baud);
    periph_uart_enable_fifos(uart, true);
    umbo_hal_serial_set_hw_flow_control(handle, UmboHalSerialHwFlowControlNone);
    umbo_hal_serial_clear(handle, UmboHalSerialDirectionTxRx);
    // Interrupts are enabled last, once the port is owned, configured and its FIFOs are empty.
    install_interrupts(id);
}

void umbo_hal_serial_deinit(UmboHalSerialHandle* handle) {
    UmboHalSerialId id = port_id(handle);
    uint32_t uart = uart_of(id);
    periph_uart_enable_fifos(uart, false);
    periph_uart_power(uart, false);
    // Ownership is released after the UART is powered down; the next init of this port can then
    // claim it.
    g_serial[id].handle.store(nullptr, std::memory_order_release);
}

bool umbo_hal_serial_is_baud_rate_supported(UmboHalSerialHandle* handle, uint32_t baud) {
    (void)handle;
    // Range check only. The handle is ignored, so every port accepts 9600 to 11 250 000 baud.
    return baud >= kBaudRateMin && baud <= kBaudRateMax;
}

void umbo_hal_serial_set_baud_rate(UmboHalSerialHandle* handle, uint32_t baud) {
    UmboHalSerialId id = owned_port_id(handle);
    umbo_check(umbo_hal_serial_is_baud_rate_supported(handle, baud));
    uint32_t uart = uart_of(id);
    // x16 oversampling with 6 fractional bits: clock / (16 * baud) * 64.
    uint32_t divisor = static_cast<uint32_t>(static_cast<uint64_t>(umbo_hal_clock_get_core_hz()) * 4u / baud);
    periph_uart_set_divisor(uart, divisor);
    periph_uart_set_line_format(uart, 8, PERIPH_UART_PARITY_NONE, 1);
}

void umbo_hal_serial_set_hw_flow_control(UmboHalSerialHandle* handle, UmboHalSerialHwFlowControl mode) {
    UmboHalSerialId id = owned_port_id(handle);
    umbo_check(mode == UmboHalSerialHwFlowControlNone || mode == UmboHalSerialHwFlowControlRtsCts);
    bool on = mode == UmboHalSerialHwFlowControlRtsCts;
    uint32_t uart = uart_of(id);
    // Flow-control pins are routed only on USART0; the other ports only switch the automatic flow
    // control.
    if(id == UmboHalSerialIdUsart0) periph_uart_route_flow_control_pins(uart, on);
    periph_uart_set_auto_flow_control(uart, on);
}

void umbo_hal_serial_set_callback(UmboHalSerialHandle* handle, UmboHalSerialTxCallback tx_callback,
                                  UmboHalSerialRxCallback rx_callback, void* context) {
    UmboHalSerial& serial = g_serial[port_id(handle)];
    // This uses port_id, so callbacks may be set before init. The context is stored before the
    // callbacks with release, so a handler that loads a new callback also sees its context. A null
    // callback silences that direction.
    serial.callback_context.store(context, std::memory_order_release);
    serial.tx_callback.store(tx_callback, std::memory_order_release);
    serial.rx_callback.store(rx_callback, std::memory_order_release);
}

// Polled write: fills whatever FIFO room the UART reports and then polls again. It returns fewer
// than size bytes only when the budget expired.
size_t umbo_hal_serial_tx(UmboHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    UmboHalSerialId id = owned_port_id(handle);
    umbo_check(buffer != nullptr);
    umbo_check(size > 0);
    uint32_t uart = uart_of(id);
    Budget budget(timeout_ms);
    size_t written = 0;
    while(written < size && !budget.expired()) {
        uint32_t room = periph_uart_tx_room(uart);
        while(room > 0 && written < size) {
            if(!periph_uart_write(uart, buffer[written])) break;
            written++;
            room--;
            // The budget is checked after each byte except the last, so a write that completes
            // still reports size.
            if(written < size && budget.expired()) return written;
        }
    }
    return written;
}

bool umbo_hal_serial_tx_wait_complete(UmboHalSerialHandle* handle, uint32_t timeout_ms) {
    uint32_t uart = uart_of(owned_port_id(handle));
    Budget budget(timeout_ms);
    while(!periph_uart_tx_idle(uart)) {
        // One final idle check on expiry, so a transmission that ends right at the deadline still
        // counts as complete.
        if(budget.expired()) return periph_uart_tx_idle(uart);
    }
    return true;
}

bool umbo_hal_serial_rx_available(UmboHalSerialHandle* handle) {
    return periph_uart_rx_ready(uart_of(owned_port_id(handle)));
}

uint8_t umbo_hal_serial_rx(UmboHalSerialHandle* handle) {
    return periph_uart_read(uart_of(owned_port_id(handle)));
}

void umbo_hal_serial_clear(UmboHalSerialHandle* handle, UmboHalSerialDirection direction) {
    uint32_t uart = uart_of(owned_port_id(handle));
    if(direction & UmboHalSerialDirectionTx) {
        periph_uart_fifo_reset(uart, PERIPH_UART_FIFO_TX);
        // Busy-waits, with no timeout, until the reset transmit FIFO reads empty.
        while(!periph_uart_tx_fifo_empty(uart)) {
        }
    }
    if(direction & UmboHalSerialDirectionRx) {
        periph_uart_fifo_reset(uart, PERIPH_UART_FIFO_RX);
        // Spins, with no timeout, until no received byte is reported ready.
        while(periph_uart_rx_ready(uart)) {
        }
    }
}

void umbo_hal_serial_dma_tx(UmboHalSerialHandle* handle, const void* buffer, size_t size) {
    UmboHalSerialId id = owned_port_id(handle);
    check_dma_transfer(buffer, size);
    uint16_t channel = kResources[id].dma_tx_channel;
    umbo_check(channel != PERIPH_UART_DMA_CHANNEL_NONE);
    // A start the peripheral refuses is fatal. Completion arrives as the tx event Complete from
    // the uDMA0 handler.
    umbo_check(periph_uart_dma_tx_start(channel, buffer, static_cast<uint32_t>(size)));
}

void umbo_hal_serial_dma_rx_start(UmboHalSerialHandle* handle, void* buffer, size_t size) {
    UmboHalSerialId id = owned_port_id(handle);
    check_dma_transfer(buffer, size);
    uint16_t channel = kResources[id].dma_rx_channel;
    umbo_check(channel != PERIPH_UART_DMA_CHANNEL_NONE);
    // A start the peripheral refuses is fatal. Completion arrives as the rx event Data from the
    // uDMA0 handler.
    umbo_check(periph_uart_dma_rx_start(channel, buffer, static_cast<uint32_t>(size)));
}

void umbo_hal_serial_dma_rx_stop(UmboHalSerialHandle* handle) {
    UmboHalSerialId id = owned_port_id(handle);
    uint16_t channel = kResources[id].dma_rx_channel;
    // Fatal on ports without a receive DMA channel, the same as the start call.
    umbo_check(channel != PERIPH_UART_DMA_CHANNEL_NONE);
    periph_uart_dma_rx_stop(channel);
}

} // extern "C"

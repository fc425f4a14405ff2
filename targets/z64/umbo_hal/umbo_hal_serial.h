/*
 * Serial ports: the three UARTs behind one small interface.
 *
 * Ports are owned through the serial control (umbo_hal_serial_control.h):
 * a user acquires a port's handle, initialises the port and is its only
 * user until it releases the handle. The port operations are therefore not
 * locked: call them from the owner's threads only, one at a time.
 *
 * Misuse is fatal (the crash report): a null handle or buffer, a zero size,
 * a DMA size above 1024, initialising a port twice, using a port that was
 * not initialised with this handle, a finite time-out too long for the
 * 32-bit cycle counter (above 23 860 ms). A port id outside 0..2 crashes
 * with "Invalid serial id".
 *
 * The receive and transmit callbacks run in interrupt context and must only
 * signal (set a thread flag, an event-loop custom event).
 */
#ifndef UMBO_HAL_SERIAL_H
#define UMBO_HAL_SERIAL_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef uint8_t UmboHalSerialId;
enum {
    UmboHalSerialIdUsart0 = 0, /* intercom */
    UmboHalSerialIdUart1 = 1,
    UmboHalSerialIdUlpuart = 2, /* log */
    UmboHalSerialIdMax = 3,     /* number of ports; as a logging port: none */
};

/* Bit set. */
typedef uint8_t UmboHalSerialDirection;
enum {
    UmboHalSerialDirectionNone = 0,
    UmboHalSerialDirectionTx = 1,
    UmboHalSerialDirectionRx = 2,
    UmboHalSerialDirectionTxRx = 3,
};

typedef enum {
    UmboHalSerialHwFlowControlNone = 0,
    UmboHalSerialHwFlowControlRtsCts = 1,
} UmboHalSerialHwFlowControl;

/* Bit set. */
typedef uint32_t UmboHalSerialRxEvent;
enum {
    UmboHalSerialRxEventData = 1,
    UmboHalSerialRxEventIdle = 2,
    UmboHalSerialRxEventBreak = 4,
    UmboHalSerialRxEventFrameError = 8,
    UmboHalSerialRxEventNoiseError = 16,
    UmboHalSerialRxEventOverrunError = 32,
};

typedef uint32_t UmboHalSerialTxEvent;
enum {
    UmboHalSerialTxEventComplete = 1,
};

/* A port's handle; opaque. Obtained from umbo_hal_serial_control_acquire. */
typedef struct UmboHalSerialHandle UmboHalSerialHandle;

/* Both run in interrupt context. */
typedef void (*UmboHalSerialRxCallback)(UmboHalSerialHandle* handle, UmboHalSerialRxEvent event,
                                        void* context);
typedef void (*UmboHalSerialTxCallback)(UmboHalSerialHandle* handle, UmboHalSerialTxEvent event,
                                        void* context);

/* Records the handle, powers the port, routes its pins, sets `baud`, 8N1,
 * enables the FIFOs, switches flow control off and clears both FIFOs.
 * Installs the port's interrupt handlers (and the DMA completion handler for
 * USART0). Fatal if the port is already initialised.
 * Context: task. Locks: none. */
void umbo_hal_serial_init(UmboHalSerialHandle* handle, uint32_t baud);

/* Disables the FIFOs, powers the port down and forgets the handle.
 * Context: task. Locks: none. */
void umbo_hal_serial_deinit(UmboHalSerialHandle* handle);

/* True for 9 600 <= baud <= 11 250 000.
 * Context: any. Locks: none. */
bool umbo_hal_serial_is_baud_rate_supported(UmboHalSerialHandle* handle, uint32_t baud);

/* Divisor = core clock * 4 / baud (x16 oversampling, 6 fractional bits);
 * the line stays 8N1. An unsupported rate is fatal.
 * Context: task. Locks: none. */
void umbo_hal_serial_set_baud_rate(UmboHalSerialHandle* handle, uint32_t baud);

/* RtsCts: automatic RTS/CTS (on USART0 also routes the CTS and RTS pins);
 * None: off (pins back to inputs).
 * Context: task. Locks: none. */
void umbo_hal_serial_set_hw_flow_control(UmboHalSerialHandle* handle, UmboHalSerialHwFlowControl mode);

/* Stores both callbacks (either may be null) and their context. Set them
 * before starting transfers.
 * Context: task. Locks: none. */
void umbo_hal_serial_set_callback(UmboHalSerialHandle* handle, UmboHalSerialTxCallback tx_callback,
                                  UmboHalSerialRxCallback rx_callback, void* context);

/* Writes bytes into the transmit FIFO one at a time, waiting for room while
 * it is full. The whole call has a budget of `timeout_ms` on the core cycle
 * counter, checked before each byte and while waiting (UmboWaitForever: no
 * budget). Returns the bytes written: fewer than `size` only after a
 * time-out; a time-out of 0 writes nothing. Busy-waits, so it may be called
 * from any context, including the crash report with interrupts masked.
 * Context: any. Locks: none. */
size_t umbo_hal_serial_tx(UmboHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms);

/* Waits (busy) until the transmit FIFO is empty and the last byte has left;
 * false on time-out.
 * Context: any. Locks: none. */
bool umbo_hal_serial_tx_wait_complete(UmboHalSerialHandle* handle, uint32_t timeout_ms);

/* True when a received byte waits in the receive FIFO.
 * Context: any. Locks: none. */
bool umbo_hal_serial_rx_available(UmboHalSerialHandle* handle);

/* The next received byte; check availability first.
 * Context: any. Locks: none. */
uint8_t umbo_hal_serial_rx(UmboHalSerialHandle* handle);

/* For each direction in the set, resets that FIFO and waits until it is
 * empty.
 * Context: task. Locks: none. */
void umbo_hal_serial_clear(UmboHalSerialHandle* handle, UmboHalSerialDirection direction);

/* Starts a DMA transmission of `size` (1..1024) bytes and returns at once;
 * when the last byte has been handed to the UART the tx callback gets
 * UmboHalSerialTxEventComplete. `buffer` must stay untouched until then.
 * Fatal for a port without DMA or with a transmission still running.
 * Context: task. Locks: none. */
void umbo_hal_serial_dma_tx(UmboHalSerialHandle* handle, const void* buffer, size_t size);

/* Arms a DMA reception of exactly `size` (1..1024) bytes and returns at
 * once; when `size` bytes have arrived the rx callback gets
 * UmboHalSerialRxEventData, once. Fewer bytes give no callback. Fatal for a
 * port without DMA or with a reception already armed.
 * Context: task. Locks: none. */
void umbo_hal_serial_dma_rx_start(UmboHalSerialHandle* handle, void* buffer, size_t size);

/* Cancels an armed reception: the bytes received so far stay in the buffer,
 * no callback follows for it.
 * Context: task. Locks: none. */
void umbo_hal_serial_dma_rx_stop(UmboHalSerialHandle* handle);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_SERIAL_H */

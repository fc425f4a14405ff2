/*
 * UARTs of the simulated SiWx917 application core: the registers the
 * hardware abstraction programs, as calls.
 *
 * Three ports: 0 USART0, 1 UART1, 2 the low-power (ULP) UART. Each has a
 * 16-byte receive FIFO and a 16-byte transmit FIFO. The transmitter empties
 * the transmit FIFO as fast as the wire takes the bytes (no baud-rate pacing)
 * and stops while the far end holds CTS. The receiver takes bytes only while
 * the receive FIFO or an armed DMA reception has room: the far end is held
 * off (RTS) instead of overrunning the FIFO.
 *
 * USART0 has two DMA channels, 24 (receive) and 25 (transmit). Their
 * completions raise PERIPH_IRQ_UDMA0 and are read and acknowledged through
 * periph_uart_dma_done_status/periph_uart_dma_done_clear. The UARTs' own
 * interrupts (PERIPH_IRQ_USART0, PERIPH_IRQ_UART1, PERIPH_IRQ_ULP_UART) are
 * raised only for the sources enabled with periph_uart_set_interrupt_enable.
 *
 * Portable C. Every function may be called from any context (thread,
 * interrupt handler, inside the core critical section): each takes only the
 * stand-in's own short internal lock and never waits for another thread.
 * The polling reads that report "busy" (periph_uart_tx_room == 0,
 * periph_uart_tx_idle == false) give the host processor away for a moment,
 * so that a polling loop does not starve the transmitter.
 *
 * A port number of 3 or more, or an unknown DMA channel, is ignored
 * (reads return 0/false, starts return false).
 */
#ifndef PERIPH_UART_H
#define PERIPH_UART_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PERIPH_UART_USART0 0u
#define PERIPH_UART_UART1 1u
#define PERIPH_UART_ULP 2u
#define PERIPH_UART_COUNT 3u

#define PERIPH_UART_FIFO_SIZE 16u
/* Receive FIFO level at or above which "received data available" is raised;
 * below it, the end of an incoming burst raises "character time-out". */
#define PERIPH_UART_RX_TRIGGER_LEVEL 8u

/* ---- Power, pins, line format ------------------------------------------- */

/* Powering a port down empties both FIFOs and drops its pending interrupt
 * sources; a powered-down port takes no received byte and sends nothing.
 * Context: any. Locks: none. */
void periph_uart_power(uint32_t port, bool on);
/* Connects (or disconnects) the port's TX/RX pads through the pad mux.
 * Context: any. Locks: none. */
void periph_uart_route_pins(uint32_t port, bool routed);

/* Baud-rate divisor in 1/64 units of the usual x16 oversampling divisor:
 * baud = core clock * 4 / divisor. 0 stops the baud generator.
 * Context: any. Locks: none. */
void periph_uart_set_divisor(uint32_t port, uint32_t divisor);

#define PERIPH_UART_PARITY_NONE 0u
#define PERIPH_UART_PARITY_ODD 1u
#define PERIPH_UART_PARITY_EVEN 2u
/* data_bits 5..8, parity PERIPH_UART_PARITY_*, stop_bits 1..2.
 * Context: any. Locks: none. */
void periph_uart_set_line_format(uint32_t port, uint32_t data_bits, uint32_t parity, uint32_t stop_bits);

/* Context: any. Locks: none. */
void periph_uart_enable_fifos(uint32_t port, bool enabled);

/* Automatic RTS/CTS flow control bit.
 * Context: any. Locks: none. */
void periph_uart_set_auto_flow_control(uint32_t port, bool enabled);
/* Routes the CTS (input, pull-up) and RTS (output) pads, or returns them to
 * plain inputs.
 * Context: any. Locks: none. */
void periph_uart_route_flow_control_pins(uint32_t port, bool routed);

/* ---- FIFOs ----------------------------------------------------------------- */

#define PERIPH_UART_FIFO_RX 1u
#define PERIPH_UART_FIFO_TX 2u
/* Resets the FIFOs named by `fifos` (PERIPH_UART_FIFO_* bits): their bytes
 * are discarded. A byte already on the wire is not recalled.
 * Context: any. Locks: none. */
void periph_uart_fifo_reset(uint32_t port, uint32_t fifos);

/* Free places in the transmit FIFO (0 when powered down).
 * Context: any. Locks: none. */
uint32_t periph_uart_tx_room(uint32_t port);
/* True when the transmit FIFO is empty (the last byte may still be on the
 * wire).
 * Context: any. Locks: none. */
bool periph_uart_tx_fifo_empty(uint32_t port);
/* True when the transmit FIFO is empty and the last byte has left the wire.
 * Context: any. Locks: none. */
bool periph_uart_tx_idle(uint32_t port);
/* Puts one byte into the transmit FIFO; false (byte lost) when it is full
 * or the port is powered down.
 * Context: any. Locks: none. */
bool periph_uart_write(uint32_t port, uint8_t byte);

/* True when a received byte waits in the receive FIFO.
 * Context: any. Locks: none. */
bool periph_uart_rx_ready(uint32_t port);
/* Takes the next received byte; 0 when the FIFO is empty.
 * Context: any. Locks: none. */
uint8_t periph_uart_read(uint32_t port);

/* ---- The UART's own interrupts --------------------------------------------- */

/* Interrupt enable bits. */
#define PERIPH_UART_INT_RX_DATA 1u     /* received data available and character time-out */
#define PERIPH_UART_INT_TX_EMPTY 2u    /* transmit FIFO ran empty */
#define PERIPH_UART_INT_LINE_STATUS 4u /* overrun, parity, framing error, break
 * Context: any. Locks: none. */
void periph_uart_set_interrupt_enable(uint32_t port, uint32_t enable_bits);

/* Interrupt identity, highest priority first; reading it acknowledges the
 * source it names (line status is acknowledged by reading the line status). */
#define PERIPH_UART_IID_NONE 0x1u         /* no interrupt pending */
#define PERIPH_UART_IID_LINE_STATUS 0x6u
#define PERIPH_UART_IID_RX_DATA 0x4u
#define PERIPH_UART_IID_CHAR_TIMEOUT 0xCu
#define PERIPH_UART_IID_TX_EMPTY 0x2u
/* Context: any. Locks: none. */
uint32_t periph_uart_interrupt_identity(uint32_t port);

/* Line status: error bits are cleared by the read. */
#define PERIPH_UART_LSR_DATA_READY 0x01u
#define PERIPH_UART_LSR_OVERRUN 0x02u
#define PERIPH_UART_LSR_PARITY 0x04u
#define PERIPH_UART_LSR_FRAMING 0x08u
#define PERIPH_UART_LSR_BREAK 0x10u
#define PERIPH_UART_LSR_TX_FIFO_EMPTY 0x20u
#define PERIPH_UART_LSR_TX_IDLE 0x40u
/* Context: any. Locks: none. */
uint32_t periph_uart_line_status(uint32_t port);

/* ---- DMA (uDMA0 channels of USART0) ------------------------------------------ */

#define PERIPH_UART_DMA_CHANNEL_USART0_RX 24u
#define PERIPH_UART_DMA_CHANNEL_USART0_TX 25u
#define PERIPH_UART_DMA_CHANNEL_NONE 0xFFFFu
#define PERIPH_UART_DMA_MAX_SIZE 1024u

/* Starts moving `size` bytes (1..1024) from `buffer` into the port's
 * transmit FIFO. When the last byte has been handed to the UART, the
 * channel's done bit is set and PERIPH_IRQ_UDMA0 is raised. The buffer is read
 * until then. False (nothing started) for an unknown channel, a bad size or
 * a transfer still running on the channel.
 * Context: any. Locks: none. */
bool periph_uart_dma_tx_start(uint32_t channel, const void* buffer, uint32_t size);

/* Arms a reception of exactly `size` bytes (1..1024) into `buffer`. Bytes
 * waiting in the receive FIFO go first, in order; the buffer is written until
 * the reception completes or is stopped. When `size` bytes have arrived the
 * channel's done bit is set and PERIPH_IRQ_UDMA0 is raised. False (nothing
 * armed) for an unknown channel, a bad size or a reception already armed.
 * Context: any. Locks: none. */
bool periph_uart_dma_rx_start(uint32_t channel, void* buffer, uint32_t size);
/* Disarms an armed reception; returns the bytes it had received. After the
 * return the buffer is no longer written. A reception that had already
 * completed keeps its done bit.
 * Context: any. Locks: none. */
uint32_t periph_uart_dma_rx_stop(uint32_t channel);

/* Done bits (bit n = channel n) of completed transfers not yet acknowledged.
 * Context: any. Locks: none. */
uint32_t periph_uart_dma_done_status(void);
/* Context: any. Locks: none. */
void periph_uart_dma_done_clear(uint32_t channels);

#ifdef __cplusplus
}
#endif

#endif /* PERIPH_UART_H */

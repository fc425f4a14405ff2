/*
 * UARTs as the virtual board sees them: the wire side of the three ports
 * (0 USART0 = intercom, 1 UART1, 2 ULP UART = log). Host code only.
 *
 * Device -> outside: each port's transmitter hands its bytes to the port's
 * transmit sink on a stand-in thread of its own (never in firmware context),
 * as fast as the sink takes them (no baud-rate pacing unless the port is
 * paced, see sim_uart_set_paced). The sink may drop bytes, e.g. when no peer
 * is connected. While CTS is held the transmitter stops and the bytes stay
 * queued in the transmit FIFO.
 *
 * Outside -> device: sim_uart_offer hands bytes to the receiver, which takes
 * only what its 16-byte receive FIFO or an armed DMA reception has room for
 * (this stands in for RTS). A feeding loop offers, and when not everything
 * was taken waits with sim_uart_wait_room before offering the rest.
 *
 * All functions are thread-safe; none may be called from firmware context
 * except where stated.
 */
#ifndef SIM_UART_H
#define SIM_UART_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_UART_USART0 0u
#define SIM_UART_UART1 1u
#define SIM_UART_ULP 2u
#define SIM_UART_PORT_COUNT 3u

typedef void (*SimUartTransmitSink)(void* context, const uint8_t* data, size_t size);

/* Connects the port's transmitter to `sink` (null: bytes are dropped). When
 * called from any thread but the port's own transmitter thread (i.e. not
 * from inside a sink), it returns only once the previous sink is no longer
 * being called. */
void sim_uart_set_transmit_sink(unsigned port, SimUartTransmitSink sink, void* context);

/* Hands received bytes to the device; returns how many the UART took (0
 * while the port is powered down). Never blocks. */
size_t sim_uart_offer(unsigned port, const uint8_t* data, size_t size);

/* Blocks until the receiver can take a byte or `timeout_ms` passes; true
 * when it can. Paced, "can take" means that the wire has carried a slice
 * (1 ms of bytes, or as many as the receiver has room for if fewer). */
bool sim_uart_wait_room(unsigned port, uint32_t timeout_ms);

/* Paced: bytes cross the port's wire in both directions no faster than its
 * programmed baud rate carries them, 10 bits a byte (start, 8 data, stop).
 * The transmitter hands its bytes to the sink, and sim_uart_offer takes
 * them, only once their wire time has passed, in steps of about 1 ms; up to
 * 2 ms of idle wire time is credited, so a late step catches up and the
 * long-run rate is the baud rate's. Not paced (the default): as fast as the
 * peers go. A port without a divisor is never paced. */
void sim_uart_set_paced(unsigned port, bool paced);
bool sim_uart_paced(unsigned port);

/* Held: the transmitter stops after the byte on the wire; released: it goes
 * on. Nothing is lost either way. */
void sim_uart_set_cts_hold(unsigned port, bool held);
bool sim_uart_cts_held(unsigned port);

/* Bytes still queued for the wire (transmit FIFO, DMA transfer not yet
 * handed over, and a chunk the sink is being given). */
size_t sim_uart_tx_pending(unsigned port);
/* Blocks until nothing is queued for the wire or `timeout_ms` passes; true
 * when the transmitter is idle. */
bool sim_uart_wait_tx_idle(unsigned port, uint32_t timeout_ms);

/* Raises line errors as if seen on the wire: PERIPH_UART_LSR_OVERRUN,
 * _PARITY, _FRAMING, _BREAK bits (periph_uart.h). */
void sim_uart_inject_line_status(unsigned port, uint32_t lsr_bits);

/* What the firmware has programmed into a port. */
typedef struct SimUartConfig {
    bool powered;
    bool pins_routed;
    bool fifos_enabled;
    bool auto_flow_control;
    bool flow_control_pins_routed;
    uint32_t divisor;   /* 1/64 of the x16 divisor */
    uint32_t baud_rate; /* core clock * 4 / divisor, rounded; 0 with no divisor */
    uint32_t data_bits;
    uint32_t parity;    /* PERIPH_UART_PARITY_* */
    uint32_t stop_bits;
    uint32_t interrupt_enable; /* PERIPH_UART_INT_* */
} SimUartConfig;

/* False for a bad port number. */
bool sim_uart_get_config(unsigned port, SimUartConfig* config);

#ifdef __cplusplus
}
#endif

#endif /* SIM_UART_H */

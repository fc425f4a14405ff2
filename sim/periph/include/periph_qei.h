/*
 * Quadrature encoder interface (QEI), firmware-facing side.
 *
 * A 16-bit position counter counts the encoder's quadrature steps (wrapping
 * both ways). The decoder raises three kinds of events on PERIPH_IRQ_QEI:
 *  - start: the position counter was reset (PERIPH_QEI_EVENT_POS_RESET) or
 *    reached the match value (PERIPH_QEI_EVENT_POS_MATCH): a turn begins;
 *  - period: a velocity measurement period is over (PERIPH_QEI_EVENT_PERIOD);
 *  - stop: the measured velocity fell below the compare value
 *    (PERIPH_QEI_EVENT_STOP): the turn has ended.
 * An event is latched in the status register only while its interrupt is
 * unmasked, and raises the line; the handler reads the status and
 * acknowledges what it handled. Out of reset every event is masked.
 *
 * Every function may be called from any context; none blocks beyond the
 * block's own short internal lock.
 */
#ifndef PERIPH_QEI_H
#define PERIPH_QEI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Event bits (status, mask and acknowledge registers). */
#define PERIPH_QEI_EVENT_POS_RESET 0x01u
#define PERIPH_QEI_EVENT_POS_MATCH 0x02u
#define PERIPH_QEI_EVENT_PERIOD 0x04u
#define PERIPH_QEI_EVENT_STOP 0x08u
#define PERIPH_QEI_EVENT_START (PERIPH_QEI_EVENT_POS_RESET | PERIPH_QEI_EVENT_POS_MATCH)
#define PERIPH_QEI_EVENT_ALL 0x0Fu

typedef uint8_t PeriphQeiEncodingMode;
enum {
    PeriphQeiEncodingModeX1 = 0,
    PeriphQeiEncodingModeX2 = 1,
    PeriphQeiEncodingModeX4 = 2,
};

typedef struct {
    PeriphQeiEncodingMode encoding_mode;
    uint16_t clock_prescaler;       /* velocity measurement clock divider */
    uint32_t velocity_period;       /* measurement period, in prescaled clocks */
    uint32_t velocity_compare;      /* stop event when a period counts fewer steps */
    uint16_t position_match;        /* start event when the counter reaches it */
} PeriphQeiConfig;

/* Context: any. Locks: none. */
void periph_qei_clock_enable(void);
/* Context: any. Locks: none. */
void periph_qei_configure(const PeriphQeiConfig* config);

/* The 16-bit position counter.
 * Context: any. Locks: none. */
uint16_t periph_qei_get_position(void);
/* Resets the position counter to 0.
 * Context: any. Locks: none. */
void periph_qei_reset_position(void);

/* Interrupt registers: unmask/mask set or clear event bits; the status shows
 * the latched events; acknowledging clears them.
 * Context: any. Locks: none. */
void periph_qei_unmask(uint32_t events);
/* Context: any. Locks: none. */
void periph_qei_mask(uint32_t events);
/* Context: any. Locks: none. */
uint32_t periph_qei_get_unmasked(void);
/* Context: any. Locks: none. */
uint32_t periph_qei_get_status(void);
/* Context: any. Locks: none. */
void periph_qei_ack(uint32_t events);

/* Velocity measurement: period and stop events come only while it runs.
 * Context: any. Locks: none. */
void periph_qei_velocity_start(void);
/* Context: any. Locks: none. */
void periph_qei_velocity_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* PERIPH_QEI_H */

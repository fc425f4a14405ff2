/*
 * Interrupt numbers of the SiWx917 application core's peripherals (IRQ n is
 * exception 16 + n on the interrupt controller, umbo_nvic.h). Firmware face:
 * the hardware abstraction installs the handlers and names them; the
 * peripheral stand-ins raise them.
 */
#ifndef PERIPH_IRQ_H
#define PERIPH_IRQ_H

#define PERIPH_IRQ_TIMER0 2u
#define PERIPH_IRQ_TIMER1 3u
#define PERIPH_IRQ_TIMER2 4u
#define PERIPH_IRQ_TIMER3 5u
#define PERIPH_IRQ_UDMA0 10u        /* DMA completions of USART0 (channels 24 rx, 25 tx) */
#define PERIPH_IRQ_ULP_UART 12u     /* the low-power UART (log) */
#define PERIPH_IRQ_ULP_GPIO 18u     /* shared line of the eight ULP pin slots */
#define PERIPH_IRQ_UULP_GPIO 21u    /* shared line of the four UULP pins */
#define PERIPH_IRQ_GPDMA 31u
#define PERIPH_IRQ_USART0 38u
#define PERIPH_IRQ_UART1 39u
#define PERIPH_IRQ_QEI 49u
#define PERIPH_IRQ_EGPIO_PIN_0 52u  /* HP pin slots 0..7: 52..59, one line each */

#endif

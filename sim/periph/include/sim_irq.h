/*
 * Interrupt numbers of the simulated SiWx917 application core (IRQ n is
 * exception 16 + n on the interrupt controller, sim/kernel/include/umbo_nvic.h).
 * Shared by the peripheral stand-ins, which raise them, and the hardware
 * abstraction, which installs the handlers and names them.
 */
#ifndef SIM_IRQ_H
#define SIM_IRQ_H

#define SIM_IRQ_TIMER0 2u
#define SIM_IRQ_TIMER1 3u
#define SIM_IRQ_TIMER2 4u
#define SIM_IRQ_TIMER3 5u
#define SIM_IRQ_UDMA0 10u        /* DMA completions of USART0 (channels 24 rx, 25 tx) */
#define SIM_IRQ_ULP_UART 12u     /* the low-power UART (log) */
#define SIM_IRQ_ULP_GPIO 18u     /* shared line of the eight ULP pin slots */
#define SIM_IRQ_UULP_GPIO 21u    /* shared line of the four UULP pins */
#define SIM_IRQ_GPDMA 31u
#define SIM_IRQ_USART0 38u
#define SIM_IRQ_UART1 39u
#define SIM_IRQ_QEI 49u
#define SIM_IRQ_EGPIO_PIN_0 52u  /* HP pin slots 0..7: 52..59, one line each */

#endif

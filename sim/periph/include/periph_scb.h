/*
 * System control block of the simulated application core, firmware-facing
 * side: the fault status and fault address registers, the enables of the
 * configurable fault exceptions and the priorities of the system exceptions.
 *
 * The fault handlers themselves are installed on the interrupt controller
 * (umbo_nvic_set_exception_handler, exceptions 2..6); the board raises faults
 * through sim_scb.h.
 *
 * Portable C. Every function may be called from any context and never
 * blocks (lock-free).
 */
#ifndef PERIPH_SCB_H
#define PERIPH_SCB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exception numbers of the core exceptions. */
#define PERIPH_SCB_EXCEPTION_NMI 2u
#define PERIPH_SCB_EXCEPTION_HARD_FAULT 3u
#define PERIPH_SCB_EXCEPTION_MEM_MANAGE 4u
#define PERIPH_SCB_EXCEPTION_BUS_FAULT 5u
#define PERIPH_SCB_EXCEPTION_USAGE_FAULT 6u
#define PERIPH_SCB_EXCEPTION_SVC 11u
#define PERIPH_SCB_EXCEPTION_PENDSV 14u
#define PERIPH_SCB_EXCEPTION_SYSTICK 15u

/* Implemented priority bits: priorities 0 (highest) to 63 (lowest). */
#define PERIPH_SCB_PRIORITY_BITS 6u
#define PERIPH_SCB_PRIORITY_LOWEST ((1u << PERIPH_SCB_PRIORITY_BITS) - 1u)

/* Configurable fault status: memory management (bits 0-7), bus (8-15) and
 * usage (16-31) fault status. */
#define PERIPH_SCB_CFSR_IACCVIOL (1u << 0)    /* instruction access violation */
#define PERIPH_SCB_CFSR_DACCVIOL (1u << 1)    /* data access violation */
#define PERIPH_SCB_CFSR_MUNSTKERR (1u << 3)   /* unstacking for exception return */
#define PERIPH_SCB_CFSR_MSTKERR (1u << 4)     /* stacking for exception entry */
#define PERIPH_SCB_CFSR_MLSPERR (1u << 5)     /* lazy floating-point state preservation */
#define PERIPH_SCB_CFSR_MMARVALID (1u << 7)   /* memory management fault address valid */
#define PERIPH_SCB_CFSR_IBUSERR (1u << 8)     /* instruction bus error */
#define PERIPH_SCB_CFSR_PRECISERR (1u << 9)   /* precise data bus error */
#define PERIPH_SCB_CFSR_IMPRECISERR (1u << 10) /* imprecise data bus error */
#define PERIPH_SCB_CFSR_UNSTKERR (1u << 11)   /* unstacking for exception return */
#define PERIPH_SCB_CFSR_STKERR (1u << 12)     /* stacking for exception entry */
#define PERIPH_SCB_CFSR_LSPERR (1u << 13)     /* lazy floating-point state preservation */
#define PERIPH_SCB_CFSR_BFARVALID (1u << 15)  /* bus fault address valid */
#define PERIPH_SCB_CFSR_UNDEFINSTR (1u << 16) /* undefined instruction */
#define PERIPH_SCB_CFSR_INVSTATE (1u << 17)   /* invalid state */
#define PERIPH_SCB_CFSR_INVPC (1u << 18)      /* invalid PC load */
#define PERIPH_SCB_CFSR_NOCP (1u << 19)       /* no coprocessor */
#define PERIPH_SCB_CFSR_UNALIGNED (1u << 24)  /* unaligned access */
#define PERIPH_SCB_CFSR_DIVBYZERO (1u << 25)  /* division by zero */

/* Hard fault status. */
#define PERIPH_SCB_HFSR_VECTTBL (1u << 1) /* vector table read */
#define PERIPH_SCB_HFSR_FORCED (1u << 30) /* escalated configurable fault */

/* Enables of the configurable fault exceptions; a configurable fault whose
 * exception is not enabled escalates to a hard fault. */
#define PERIPH_SCB_SHCSR_MEMFAULTENA (1u << 16)
#define PERIPH_SCB_SHCSR_BUSFAULTENA (1u << 17)
#define PERIPH_SCB_SHCSR_USGFAULTENA (1u << 18)

/* Context: any. Locks: none. */
uint32_t periph_scb_cfsr(void);
/* Write-one-to-clear.
 * Context: any. Locks: none. */
void periph_scb_cfsr_clear(uint32_t bits);
/* Context: any. Locks: none. */
uint32_t periph_scb_hfsr(void);
/* Context: any. Locks: none. */
void periph_scb_hfsr_clear(uint32_t bits);
/* Fault addresses; meaningful while MMARVALID / BFARVALID is set.
 * Context: any. Locks: none. */
uint32_t periph_scb_mmfar(void);
/* Context: any. Locks: none. */
uint32_t periph_scb_bfar(void);

/* Sets the given SHCSR enable bits (others are ignored).
 * Context: any. Locks: none. */
void periph_scb_enable_faults(uint32_t shcsr_bits);
/* Context: any. Locks: none. */
uint32_t periph_scb_shcsr(void);

/* Priority of a system exception (4..15); values are cut to the
 * implemented bits; other exception numbers are ignored (read 0).
 * Context: any. Locks: none. */
void periph_scb_set_priority(uint32_t exception, uint32_t priority);
/* Context: any. Locks: none. */
uint32_t periph_scb_get_priority(uint32_t exception);

#ifdef __cplusplus
}
#endif

#endif /* PERIPH_SCB_H */

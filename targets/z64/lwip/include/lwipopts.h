/*
 * lwIP configuration of the Orvex firmware.
 *
 * The co-processor's own IP stack serves Matter over Wi-Fi: IPv6 only (no
 * IPv4, ARP, DHCP or IGMP; every non-IPv6 frame goes to the host instead),
 * with neighbour discovery, MLD, address auto-configuration, fragmentation
 * and reassembly, and UDP, TCP and raw PCBs. The stack runs in its own thread
 * ("LwipWorker") fed through an input mailbox; other threads call into it
 * under the core lock (LOCK_TCPIP_CORE) or post with tcpip_callback().
 * Applications use the callback (raw) API: no netconn, no BSD sockets.
 *
 * Memory: every lwIP allocation (heap, memory pools, packet buffers) comes
 * from the firmware heap; its limits, not lwIP's pool counts, bound the stack.
 */
#ifndef ORVEX_LWIPOPTS_H
#define ORVEX_LWIPOPTS_H

#include <stdint.h>

#include "umbo/core/memmgr.h"

/* ---- Operating system ---------------------------------------------------- */
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TIMERS 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0

#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
#define TCPIP_THREAD_PRIO 16
#define TCPIP_MBOX_SIZE 6

/* ---- Memory -------------------------------------------------------------- */
/* The firmware heap: allocation never fails (exhaustion is a crash) and
 * returns zero-filled blocks aligned to 8 bytes. */
#define MEM_LIBC_MALLOC 1
#define mem_clib_malloc umbo_malloc
#define mem_clib_free umbo_free
#define mem_clib_calloc umbo_calloc
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

/* A received Ethernet frame (up to 1514 bytes) fits one pool buffer, and
 * frames handed to the link output are single buffers. */
#define PBUF_POOL_BUFSIZE LWIP_MEM_ALIGN_SIZE(1500 + PBUF_LINK_ENCAPSULATION_HLEN + PBUF_LINK_HLEN)
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define ETH_PAD_SIZE 0

/* ---- Link and network layers --------------------------------------------- */
#define LWIP_ETHERNET 1
#define LWIP_ARP 0
#define LWIP_IPV4 0
#define LWIP_ICMP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0

#define LWIP_IPV6 1
#define LWIP_ICMP6 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 1
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_IPV6_DHCP6 0
#define LWIP_ND6_QUEUEING 1
/* Fragment reassembly keeps a helper record inside the fragment header; with
 * 64-bit pointers (host build) it no longer fits there. */
#define IPV6_FRAG_COPYHEADER (UINTPTR_MAX > 0xFFFFFFFFu)

/* Hooks of the operating-system layer (sys_arch.cpp). */
#ifdef __cplusplus
extern "C" {
#endif
/* Crashes with "lwIP called without the core lock" unless the calling
 * thread holds the core lock (once tcpip_init has created it).
 * Context: task. Locks: none. */
void sys_check_core_locking(void);
/* A 32-bit number from the hardware random source. Called by the stack
 * under its core lock, which serialises its draws.
 * Context: task. Locks: the core lock. */
uint32_t sys_arch_random(void);
#ifdef __cplusplus
}
#endif
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
/* Random UDP/TCP local ports, initial sequence numbers and MLD delays. */
#define LWIP_RAND() sys_arch_random()

/* ---- Transport layers ---------------------------------------------------- */
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
/* IPv6 minimum MTU (1280) less the IPv6 and TCP headers. */
#define TCP_MSS 1220
#define TCP_WND (4 * TCP_MSS)
#define TCP_SND_BUF (4 * TCP_MSS)

/* ---- Interfaces ---------------------------------------------------------- */
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 1
#define LWIP_NETIF_HOSTNAME 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0

/* ---- Sequential APIs ----------------------------------------------------- */
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_NETIF_API 0

/* ---- Statistics and debugging -------------------------------------------- */
#define LWIP_STATS 0
#define LWIP_STATS_DISPLAY 0
/* LWIP_DEBUG stays undefined: LWIP_DEBUGF compiles to nothing. Assertions
 * stay on and crash the firmware (arch/cc.h). */

#endif /* ORVEX_LWIPOPTS_H */

/*
 * The link benchmark's helper service (benchmark firmware only): the owner of
 * the reserved intercom channel 15 in orvex_firmware_bench, speaking
 * bench_link_protocol.h.
 */
#ifndef ORVEX_BENCH_LINK_SRV_H
#define ORVEX_BENCH_LINK_SRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Service entry (thread "BenchLinkSrv"): opens the record "intercom",
 * registers the channel-15 receive callback and serves reports and stream
 * requests forever. Runs in its own service thread; the receive callback runs
 * in the intercom receive thread and only counts or queues (the queue, 8
 * requests, is the only state the two threads share). */
int32_t bench_link_srv(void* context);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_BENCH_LINK_SRV_H */

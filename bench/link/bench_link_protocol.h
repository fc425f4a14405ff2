/*
 * What the link benchmark's host program and its helper service on the
 * device say to each other on the reserved intercom channel 15.
 *
 * Only the benchmark firmware (orvex_firmware_bench) has the helper; the
 * product firmware leaves channel 15 without an owner.
 *
 * Every payload starts with one command byte; multi-byte fields are
 * little-endian.
 *
 * Host to device:
 *   'D' ...                     a data frame: the helper counts it and does
 *                               nothing else (any size, contents free)
 *   'R'                         report: the helper answers 'r' with the
 *                               number of 'D' frames since the previous
 *                               report, and starts counting from 0 again
 *   'S' u32 count, u16 size     stream: the helper sends `count` frames of
 *                               `size` bytes (8..1019), each 's' u32 index
 *                               (from 0) then filler, one intercom_tx each
 *
 * Device to host:
 *   'r' u32 count               the answer to 'R'
 *   's' u32 index ...           one streamed frame
 *
 * The answers and the streamed frames leave in the order the requests came
 * in: a report sent after a stream request is answered after the stream's
 * last frame.
 */
#ifndef ORVEX_BENCH_LINK_PROTOCOL_H
#define ORVEX_BENCH_LINK_PROTOCOL_H

#include <stdint.h>

#define BENCH_LINK_CHANNEL 15u

#define BENCH_LINK_DATA ((uint8_t)'D')
#define BENCH_LINK_REPORT ((uint8_t)'R')
#define BENCH_LINK_STREAM ((uint8_t)'S')
#define BENCH_LINK_REPORT_ANSWER ((uint8_t)'r')
#define BENCH_LINK_STREAMED ((uint8_t)'s')

/* Sizes of the fixed payloads. */
#define BENCH_LINK_REPORT_SIZE 1u
#define BENCH_LINK_STREAM_SIZE 7u        /* 'S', u32 count, u16 size */
#define BENCH_LINK_REPORT_ANSWER_SIZE 5u /* 'r', u32 count */
#define BENCH_LINK_STREAMED_MIN_SIZE 8u  /* 's', u32 index, room for a mark */
#define BENCH_LINK_PAYLOAD_MAX 1019u

#endif /* ORVEX_BENCH_LINK_PROTOCOL_H */

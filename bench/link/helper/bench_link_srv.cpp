// The link benchmark's helper service on the reserved channel 15: counts the
// host's data frames in the receive callback, answers reports and streams
// frames back through intercom_tx (bench_link_protocol.h). Built only into
// the benchmark firmware.
#include "bench_link_srv.h"

#include "bench_link_protocol.h"
#include "intercom/intercom.h"

#include "umbo/core/check.h"
#include "umbo/core/log.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/record.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kTag = "BenchLinkSrv";
constexpr uint32_t kRequestQueueLength = 8;

enum RequestKind : uint8_t {
    RequestReport,
    RequestStream,
};

// One request for the helper thread.
struct Request {
    uint8_t kind;
    uint16_t size;  // stream: payload size of each frame
    uint32_t count; // report: frames counted; stream: frames to send
};

struct BenchLink {
    Intercom* intercom;
    UmboMessageQueue* requests;
    // Touched only by the receive callback, i.e. the intercom receive thread.
    uint32_t data_frames;
    uint8_t* tx_buffer; // BENCH_LINK_PAYLOAD_MAX bytes, helper thread only
};

uint32_t read_u32(const uint8_t* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

void write_u32(uint8_t* at, uint32_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
    at[2] = (uint8_t)(value >> 16);
    at[3] = (uint8_t)(value >> 24);
}

// Receive callback on channel 15 (intercom receive thread). Counting is all
// a data frame costs; anything that sends is handed to the helper thread.
void bench_link_rx(const void* data, size_t data_size, void* context) {
    BenchLink* link = static_cast<BenchLink*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if(data_size == 0) return;
    Request request = {};
    switch(bytes[0]) {
    case BENCH_LINK_DATA:
        link->data_frames++;
        return;
    case BENCH_LINK_REPORT:
        request.kind = RequestReport;
        request.count = link->data_frames;
        link->data_frames = 0;
        break;
    case BENCH_LINK_STREAM:
        if(data_size < BENCH_LINK_STREAM_SIZE) return;
        request.kind = RequestStream;
        request.count = read_u32(bytes + 1);
        request.size = (uint16_t)(bytes[5] | (bytes[6] << 8));
        if(request.size < BENCH_LINK_STREAMED_MIN_SIZE || request.size > BENCH_LINK_PAYLOAD_MAX) {
            umbo_log_print_format(UmboLogLevelWarn, kTag, "Stream size %u out of range", (unsigned)request.size);
            return;
        }
        break;
    default:
        return;
    }
    // Holds the receive path off while the helper is behind; the host waits
    // for the answers anyway.
    umbo_check(umbo_message_queue_put(link->requests, &request, UmboWaitForever) == UmboStatusOk);
}

void send_all(BenchLink* link, const uint8_t* data, size_t size) {
    size_t sent = intercom_tx(link->intercom, IntercomChannelDebug, data, size, UmboWaitForever);
    umbo_check(sent == size);
}

void run_request(BenchLink* link, const Request& request) {
    if(request.kind == RequestReport) {
        uint8_t answer[BENCH_LINK_REPORT_ANSWER_SIZE];
        answer[0] = BENCH_LINK_REPORT_ANSWER;
        write_u32(answer + 1, request.count);
        send_all(link, answer, sizeof(answer));
        return;
    }
    uint8_t* frame = link->tx_buffer;
    frame[0] = BENCH_LINK_STREAMED;
    for(uint32_t index = 0; index < request.count; index++) {
        write_u32(frame + 1, index);
        send_all(link, frame, request.size);
    }
}

} // namespace

extern "C" int32_t bench_link_srv(void* context) {
    (void)context;
    BenchLink* link = static_cast<BenchLink*>(calloc(1, sizeof(BenchLink)));
    umbo_check(link != nullptr);
    link->requests = umbo_message_queue_alloc(kRequestQueueLength, sizeof(Request));
    link->tx_buffer = static_cast<uint8_t*>(malloc(BENCH_LINK_PAYLOAD_MAX));
    umbo_check(link->requests != nullptr && link->tx_buffer != nullptr);
    for(uint32_t i = 0; i < BENCH_LINK_PAYLOAD_MAX; i++) link->tx_buffer[i] = (uint8_t)(i * 7u + 1u);

    link->intercom = static_cast<Intercom*>(umbo_record_open("intercom"));
    intercom_set_rx_callback(link->intercom, IntercomChannelDebug, bench_link_rx, link);
    umbo_log_print_format(UmboLogLevelInfo, kTag, "Link benchmark helper on channel %u", BENCH_LINK_CHANNEL);

    for(;;) {
        Request request;
        umbo_check(umbo_message_queue_get(link->requests, &request, UmboWaitForever) == UmboStatusOk);
        run_request(link, request);
    }
}

// Intercom link errors: the frame dump and the unrecoverable state.
#include "intercom_internal.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/umbo_string.h"

namespace {

// The dead link is announced again every 5 s, for as long as the raising thread runs.
constexpr uint32_t kRepeatMs = 5000;
// With 1019 payload bytes this gives 31 full lines and a last one of 27 bytes.
constexpr size_t kDumpBytesPerLine = 32;

// Unlisted codes get "Unknown error"; the returned literals stay valid for the whole run, which
// the published events rely on.
const char* intercom_error_text(IntercomError error) {
    switch(error) {
    case IntercomErrorSync:
        return "Externally requested sync failed";
    case IntercomErrorFraming:
        return "Corrupted frame received";
    case IntercomErrorTransmit:
        return "Other side has died";
    default:
        return "Unknown error";
    }
}

// The link is dead: the raising thread announces it forever.
UMBO_NORETURN void intercom_unrecoverable_error(Intercom* intercom, const char* text) {
    // The loop never ends, so the thread that raised the error (the receive thread or the service
    // thread) stays here and does no other link work.
    for(;;) {
        IntercomEvent event;
        event.type = IntercomEventTypeError;
        event.message = text;
        umbo_pubsub_publish(intercom->pubsub, &event);
        umbo_log_print_format(UmboLogLevelError, INTERCOM_TAG, "%s", text);
        umbo_delay_ms(kRepeatMs);
    }
}

} // namespace

void intercom_dump_frame(const IntercomFrame* frame) {
    umbo_check(frame != nullptr);
    uint8_t channel = frame->channel;
    uint16_t data_size = frame->data_size;
    uint16_t check = frame->check;
    // About 3.2 KB: built on the heap, not on the thread's stack.
    UmboString* text = umbo_string_alloc();
    umbo_string_printf(text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", channel, data_size);
    // All 1019 bytes are printed, not only data_size of them: a frame that failed its checks may
    // carry any data_size.
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE_MAX; i++) {
        if(i > 0 && i % kDumpBytesPerLine == 0) umbo_string_cat_str(text, "\r\n");
        umbo_string_cat_printf(text, "%02X ", frame->data[i]);
    }
    // The line end keeps the next log line off the check value.
    umbo_string_cat_printf(text, "\r\ncheck: 0x%04X\r\n", check);
    umbo_log_puts(umbo_string_get_cstr(text));
    umbo_string_free(text);
}

void intercom_error_handler(IntercomError error, void* context) {
    umbo_assert(context != nullptr);
    Intercom* intercom = static_cast<Intercom*>(context);
    // When disabled, only the error's number is logged and the caller goes on;
    // intercom_rx_dispatch, for one, returns and the receive thread re-arms.
    if(intercom->error_handling_disabled.load()) {
        umbo_log_print_format(UmboLogLevelError, INTERCOM_TAG, "Intercom error in disabled state: %d",
                              static_cast<int>(error));
        return;
    }
    const char* text = intercom_error_text(error);
    // The framing dump comes first, since the announcement loop below never returns.
    if(error == IntercomErrorFraming) intercom_dump_frame(&intercom->rx_frame);
    intercom_unrecoverable_error(intercom, text);
}

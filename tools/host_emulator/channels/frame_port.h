// One channel of the link as a client sees it: frames out, frames in through
// one handler, and a count of the device's connections (a new connection is
// a restarted device). The clients of channels with a request/response or a
// stream on them (wifi.h, ethernet.h) are written against this seam, so a test
// can stand in for the device with a fake port (no sockets, no hand-shake).
//
// Threads: send() and connection() may be called from any thread but not
// from the handler; the handler runs on a thread of the port (the link's).
#ifndef ORVEX_HOST_CHANNELS_FRAME_PORT_H
#define ORVEX_HOST_CHANNELS_FRAME_PORT_H

#include "host_emulator/frame_codec.h"
#include "host_emulator/link.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex_host {

class FramePort {
public:
    using Handler = std::function<void(const Frame& frame)>;

    virtual ~FramePort() = default;

    // Sends one payload (at most 1019 bytes) on the port's channel, on the
    // terms of Link::send.
    virtual bool send(const uint8_t* data, size_t size, int timeout_ms, std::string* error) = 0;
    // The channel's frames go to `handler`; an empty one gives the channel
    // back. Returns once no earlier handler runs any more.
    virtual void set_handler(Handler handler) = 0;
    // How many times the device was connected so far (it restarted when this
    // changes).
    virtual uint64_t connection() const = 0;
};

// A channel of a Link.
class LinkFramePort : public FramePort {
public:
    LinkFramePort(Link& link, uint8_t channel) : link_(link), channel_(channel) {}

    bool send(const uint8_t* data, size_t size, int timeout_ms, std::string* error) override {
        return link_.send(channel_, data, size, timeout_ms, error);
    }
    void set_handler(Handler handler) override {
        link_.set_channel_handler(channel_, std::move(handler));
    }
    uint64_t connection() const override {
        return link_.stats().connections;
    }

private:
    Link& link_;
    const uint8_t channel_;
};

} // namespace orvex_host

#endif

// What the host's end of the intercom runs over: the bytes of the intercom
// UART both ways and the open-drain sync line. The link (link.h) and its
// hand-shake are written against this seam only; one transport reaches a
// device process through its sockets (socket_transport.h), another can sit on
// the simulated UART and sync line of a device in the same process (the
// intercom's own tests do that).
//
// Threads: the link's thread connects, reads, pulses the sync line and
// disconnects; senders write (one at a time: the link serialises them) and
// ask what is unread. The listener's calls come from a thread of the
// transport's own and must not call back into it.
#ifndef ORVEX_HOST_LINK_TRANSPORT_H
#define ORVEX_HOST_LINK_TRANSPORT_H

#include "host_emulator/board_client.h"
#include "host_emulator/unix_socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex_host {

// What a transport tells its link, from a thread of its own.
struct LinkTransportListener {
    // The sync line went low: the device's request pulse, or the host's own
    // pull (the link tells them apart).
    std::function<void()> on_sync_low;
    // The device went away (reset or exit): the link disconnects. `reason`
    // says how ("the device closed board.sock (reset or exit)").
    std::function<void(const std::string& reason)> on_gone;
    // Any other signal the device reported (board.sock events).
    std::function<void(const BoardEvent& event)> on_board_event;
};

class LinkTransport {
public:
    virtual ~LinkTransport() = default;

    // Reaches the device, trying for `timeout_ms` while it is not there yet;
    // while another host holds its UART, trying again for
    // `another_host_retry_ms`. False, with the reason in `error`, when it
    // cannot. The listener's calls start here and end with disconnect().
    // Link thread.
    virtual bool connect(const LinkTransportListener& listener, int timeout_ms, int another_host_retry_ms,
                         std::string* error) = 0;
    // Lets go of the device; a writer waiting for it returns. Link thread.
    virtual void disconnect() = 0;
    // Makes a writer that waits for the device return at once (closing).
    // Any thread.
    virtual void interrupt() = 0;

    // Where the device is, for people ("/tmp/dev" or "the device in this
    // process"), and the name of its byte channel ("intercom.sock").
    virtual std::string where() const = 0;
    virtual std::string byte_channel() const = 0;

    // Writes `size` bytes to the device, waiting for room (flow control)
    // until `deadline`; returns how many were written (fewer on time-out or
    // when the device went away, with the reason in `error`). One writer at
    // a time.
    virtual size_t write(const uint8_t* data, size_t size, Clock::time_point deadline, std::string* error) = 0;
    // Bytes written that the device has not taken yet (0 when unknown).
    virtual size_t unread_by_device() = 0;
    // Waits up to `timeout_ms` for bytes from the device (or for wake()) and
    // appends what has arrived to `into`; returns how many. `*eof` is set
    // when the device closed its side. Link thread.
    virtual size_t read(std::vector<uint8_t>& into, int timeout_ms, bool* eof) = 0;
    // Ends a read() that is waiting. Any thread.
    virtual void wake() = 0;

    // Pulls the sync line low and releases it: the host's request for a
    // hand-shake. The line is released in every case. Link thread.
    virtual bool pulse_sync_line(std::string* why) = 0;
    // On attaching: releases the sync line if an earlier host left it
    // pulled (a line held low hides the device's pulses) and says so through
    // `notice`. Link thread.
    virtual void release_left_pull(const std::function<void(const std::string&)>& notice) = 0;

    // The board connection for other signals, when the transport has one.
    virtual std::shared_ptr<BoardClient> board() const {
        return nullptr;
    }
};

} // namespace orvex_host

#endif

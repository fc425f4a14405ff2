// Test helpers for the serial layer (host side): the serial control started
// once per test process, and a capture of what a port puts on its wire.
#ifndef UMBO_HAL_TEST_SERIAL_SUPPORT_H
#define UMBO_HAL_TEST_SERIAL_SUPPORT_H

#include "sim_uart.h"
#include "umbo_hal/umbo_hal_serial_control.h"
#include "umbo_test.h"

#include <mutex>
#include <string>

namespace serial_test {

// Starts the serial control the first time (tests run in one thread). The
// control object and its thread stay for the process: the test that starts
// them keeps their heap blocks on purpose.
inline void ensure_serial_control() {
    static bool started = false;
    if(!started) {
        umbo_hal_serial_control_init();
        umbo_test::keeps_heap_objects("the serial control runs for the whole process");
        started = true;
    }
}

// Everything the port's transmitter sends while alive.
class WireCapture {
public:
    explicit WireCapture(unsigned port)
        : port_(port) {
        sim_uart_set_transmit_sink(port_, on_data, this);
    }
    ~WireCapture() {
        sim_uart_set_transmit_sink(port_, nullptr, nullptr);
    }
    WireCapture(const WireCapture&) = delete;
    WireCapture& operator=(const WireCapture&) = delete;

    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    bool contains(const std::string& part) const {
        return text().find(part) != std::string::npos;
    }
    // Polls until `size` bytes have arrived.
    bool wait_size(size_t size, uint32_t timeout_ms = 5000) const {
        return umbo_test::eventually([&] { return text().size() >= size; }, timeout_ms);
    }
    bool wait_contains(const std::string& part, uint32_t timeout_ms = 5000) const {
        return umbo_test::eventually([&] { return contains(part); }, timeout_ms);
    }

private:
    static void on_data(void* context, const uint8_t* data, size_t size) {
        WireCapture* capture = static_cast<WireCapture*>(context);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->text_.append(reinterpret_cast<const char*>(data), size);
    }
    unsigned port_;
    mutable std::mutex mutex_;
    std::string text_;
};

} // namespace serial_test

#endif

// The log UART's wire: its bytes go to DIR/uart_log.txt and to standard
// output. A board part of the UART stand-in (part.h); the first part set
// up, so that once a client can connect the log file is this run's.
#include "board/host_socket.h"
#include "board/part.h"
#include "sim_uart.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace sim_board {
namespace {

constexpr uint32_t kDrainTimeoutMs = 500; // log bytes before a reset

class LogSink final : public Part {
public:
    LogSink() : Part(10, "log") {}

    bool open(const Setup& setup, std::string* error) override {
        if(!setup.folder.empty()) {
            // A power-on starts a new log; a reset goes on with it.
            const std::string log = setup.folder + "/uart_log.txt";
            fd_ = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (setup.after_reset ? 0 : O_TRUNC),
                         0644);
            if(fd_ < 0) {
                *error = "cannot open " + log + ": " + std::strerror(errno);
                return false;
            }
        }
        sim_uart_set_transmit_sink(SIM_UART_ULP, transmit_sink, this);
        return true;
    }

    void before_reset() override {
        // The log of this run ends in the file before the next one starts.
        sim_uart_wait_tx_idle(SIM_UART_ULP, kDrainTimeoutMs);
        std::lock_guard<std::mutex> lock(mutex_);
        if(fd_ >= 0) fsync(fd_);
    }

private:
    static void transmit_sink(void* context, const uint8_t* data, size_t size) {
        LogSink* sink = static_cast<LogSink*>(context);
        std::lock_guard<std::mutex> lock(sink->mutex_);
        if(sink->fd_ >= 0) write_all(sink->fd_, data, size);
        // Standard output never holds the device up for long: a reader that
        // stops reading loses its copy (the file keeps everything).
        sink->stdout_ok_ = write_without_sigpipe(STDOUT_FILENO, data, size, sink->stdout_ok_ ? 1000 : 0);
    }

    std::mutex mutex_;
    int fd_ = -1;
    bool stdout_ok_ = true;
};

// Never destroyed: the UART's transmitter may call it until the process ends.
LogSink& g_log = *new LogSink();

} // namespace
} // namespace sim_board

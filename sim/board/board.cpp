#include "board.h"

#include "sim_gpio.h"
#include "sim_netproc.h"
#include "sim_pwm.h"
#include "sim_qei.h"
#include "sim_scb.h"
#include "sim_uart.h"
#include "umbo_port.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace sim_board {

namespace {

// ---- Board pins ------------------------------------------------------------

struct Pin {
    PeriphGpioGroup group;
    uint8_t pin;
};

constexpr Pin kSyncPin = {PeriphGpioGroupUlp, 1};
constexpr Pin kButtonPins[kButtonCount] = {
    {PeriphGpioGroupUulp, 1}, // ok
    {PeriphGpioGroupUulp, 3}, // back
    {PeriphGpioGroupUulp, 2}, // start
};
constexpr Pin kSwitchPins[kSwitchPositionCount] = {
    {PeriphGpioGroupHp, 50},  // busy
    {PeriphGpioGroupUlp, 7},  // status
    {PeriphGpioGroupUulp, 0}, // off
    {PeriphGpioGroupUlp, 6},  // apps
    {PeriphGpioGroupHp, 51},  // settings
};

// ---- Limits --------------------------------------------------------------------

constexpr size_t kMaxClients = 16;
constexpr size_t kClientQueueBytes = 64 * 1024; // per board client
constexpr size_t kClientInputBytes = 64 * 1024; // unread requests while one is in progress
constexpr int kFlushTimeoutMs = 1000;           // answer before a reset or a fault
constexpr uint32_t kLogDrainTimeoutMs = 500;    // log bytes before a reset
constexpr size_t kIntercomChunk = 256;

std::string now_tick() {
    return std::to_string(umbo_port_tick());
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if(flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Starts a host thread with every signal blocked except the fatal ones, so
// that a write to a closed socket or pipe can never deliver SIGPIPE to it.
template <typename Function>
void start_thread(Function function) {
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    sigdelset(&all, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread(function).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Writes to a descriptor that may be a pipe or terminal from a thread the
// board does not own: SIGPIPE is blocked for the write and a SIGPIPE it
// raised is taken back, so a closed reader never stops the device. Waits at
// most `timeout_ms` for room; returns false when the output is gone or full.
bool write_without_sigpipe(int fd, const uint8_t* data, size_t size, int timeout_ms) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    bool ok = true;
    while(size > 0) {
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, timeout_ms);
        if(ready < 0 && errno == EINTR) continue;
        if(ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            ok = false;
            break;
        }
        // A pipe with POLLOUT takes PIPE_BUF bytes without blocking.
        ssize_t n = write(fd, data, std::min<size_t>(size, PIPE_BUF));
        if(n < 0) {
            if(errno == EINTR || errno == EAGAIN) continue;
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    timespec zero{0, 0};
    while(sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void write_all(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        ssize_t n = write(fd, data, size);
        if(n < 0) {
            if(errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool unix_address(const std::string& path, sockaddr_un* address, std::string* error) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if(path.size() >= sizeof(address->sun_path)) {
        *error = "socket path too long (at most " + std::to_string(sizeof(address->sun_path) - 1) +
                 " bytes): " + path;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a device is still running with the socket at `path`.
bool socket_in_use(const std::string& path) {
    sockaddr_un address;
    std::string ignored;
    if(!unix_address(path, &address, &ignored)) return false;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(probe < 0) return false;
    bool live = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return live;
}

// A listening Unix stream socket at `path`, replacing a stale socket file.
int listen_at(const std::string& path, std::string* error) {
    sockaddr_un address;
    if(!unix_address(path, &address, error)) return -1;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       listen(fd, 16) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if(fd >= 0) close(fd);
        return -1;
    }
    set_nonblocking(fd);
    return fd;
}

// ---- The board -----------------------------------------------------------------

class Board {
public:
    Board(std::string dir, std::vector<std::string> argv, Levels levels, bool after_reset)
        : dir_(std::move(dir)), argv_(std::move(argv)), after_reset_(after_reset), levels_(levels) {}

    bool start(std::string* error);

private:
    struct Client {
        int fd = -1;
        uint64_t id = 0;
        std::string input;
        bool discarding = false; // inside an over-long line
        std::atomic<bool> busy{false}; // a request is in progress; later lines wait
        bool input_ended = false; // end of file read: no requests follow (board thread)
        bool gone = false;        // the peer closed or failed: nothing more can be written (board thread)
        bool closing = false;     // every request answered after the end of file: no more events (lock)
        std::deque<std::string> output;
        size_t output_bytes = 0;
        size_t output_offset = 0; // bytes of output.front() already sent
        uint64_t dropped = 0;
    };
    using ClientPtr = std::shared_ptr<Client>;

    struct EncoderJob {
        uint64_t client;
        int32_t steps;
    };

    // Log UART (port 2).
    static void log_sink(void* context, const uint8_t* data, size_t size);
    // Intercom UART (port 0).
    static void intercom_sink(void* context, const uint8_t* data, size_t size);
    void intercom_loop();
    void intercom_accept();
    void intercom_close(int fd);
    // board.sock
    void board_loop();
    void board_accept();
    bool board_read(const ClientPtr& client);
    bool board_write(const ClientPtr& client);
    void process_lines(const ClientPtr& client);
    void handle(const ClientPtr& client, const Request& request);
    void answer(const ClientPtr& client, const std::string& line);
    void flush(const ClientPtr& client);
    void post_event(const std::string& text);
    void wake();
    void encoder_loop();
    // Levels and listeners.
    void apply_levels();
    void drive_switch(SwitchPosition position);
    static void gpio_listener(void* context, PeriphGpioGroup group, uint8_t pin, bool level);
    static void pwm_listener(void* context, uint32_t duty[4], uint32_t period, bool running);
    std::string state_text();
    [[noreturn]] void reset();
    void raise_fault(FaultKind kind);

    const std::string dir_;
    const std::vector<std::string> argv_;
    const bool after_reset_;

    // Board levels: the board thread only (and start-up before it runs).
    Levels levels_;

    // Log.
    std::mutex log_mutex_;
    int log_fd_ = -1;
    bool stdout_ok_ = true;

    // Intercom peers. The device transmits to the current peer; the bytes
    // of every connection go to the device in the order of the connections,
    // each one's up to its end of file, so a peer that hung up with bytes
    // still unread keeps its place before the next peer's bytes. The
    // transmit sink (one transmitter thread) sends without the lock and
    // marks the descriptor it is using; a close shuts the socket down and
    // waits until the sink has left it.
    int intercom_listen_ = -1;
    std::mutex intercom_mutex_;
    std::condition_variable intercom_idle_;
    int intercom_peer_ = -1;    // the current peer (lock)
    int intercom_sending_ = -1; // the descriptor the sink is writing to (lock)
    std::deque<int> intercom_readers_; // not yet at end of file, oldest first (intercom thread)

    // board.sock clients: the set is changed only by the board thread;
    // queues are filled by any thread under the lock.
    int board_listen_ = -1;
    int wake_fd_ = -1;
    std::mutex clients_mutex_;
    std::list<ClientPtr> clients_;
    uint64_t next_client_id_ = 1;

    // Encoder moves run on a thread of their own: they wait for the device.
    std::mutex encoder_mutex_;
    std::condition_variable encoder_wake_;
    std::deque<EncoderJob> encoder_jobs_;

    // LED colour last reported.
    std::mutex led_mutex_;
    uint32_t led_[3] = {0, 0, 0};
};

bool Board::start(std::string* error) {
    const bool with_dir = !dir_.empty();
    if(with_dir) {
        if(mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot create " + dir_ + ": " + std::strerror(errno);
            return false;
        }
        // A device still running in the folder keeps it.
        for(const char* name : {"/board.sock", "/intercom.sock"}) {
            if(socket_in_use(dir_ + name)) {
                *error = "a device is already running with " + dir_ + name;
                return false;
            }
        }
        const std::string state = dir_ + "/state";
        if(mkdir(state.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot create " + state + ": " + std::strerror(errno);
            return false;
        }
        if(!sim_netproc_set_state_dir(state.c_str())) {
            *error = "cannot keep the device identity in " + state;
            return false;
        }
        // A power-on starts a new log; a reset goes on with it. Before the
        // sockets: once a client can connect, the log is this run's.
        const std::string log = dir_ + "/uart_log.txt";
        log_fd_ = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (after_reset_ ? 0 : O_TRUNC),
                       0644);
        if(log_fd_ < 0) {
            *error = "cannot open " + log + ": " + std::strerror(errno);
            return false;
        }
        board_listen_ = listen_at(dir_ + "/board.sock", error);
        if(board_listen_ < 0) return false;
        intercom_listen_ = listen_at(dir_ + "/intercom.sock", error);
        if(intercom_listen_ < 0) return false;
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if(wake_fd_ < 0) {
            *error = std::string("eventfd: ") + std::strerror(errno);
            return false;
        }
    }

    sim_uart_set_transmit_sink(SIM_UART_ULP, log_sink, this);
    if(with_dir) {
        sim_uart_set_transmit_sink(SIM_UART_USART0, intercom_sink, this);
        sim_gpio_set_level_listener(gpio_listener, this);
        sim_pwm_set_listener(pwm_listener, this);
    }
    apply_levels();

    if(with_dir) {
        start_thread([this] { intercom_loop(); });
        start_thread([this] { board_loop(); });
        start_thread([this] { encoder_loop(); });
    }
    return true;
}

// ---- Log UART ------------------------------------------------------------------

void Board::log_sink(void* context, const uint8_t* data, size_t size) {
    Board* board = static_cast<Board*>(context);
    std::lock_guard<std::mutex> lock(board->log_mutex_);
    if(board->log_fd_ >= 0) write_all(board->log_fd_, data, size);
    // Standard output never holds the device up for long: a reader that
    // stops reading loses its copy (the file keeps everything).
    if(board->stdout_ok_) {
        board->stdout_ok_ = write_without_sigpipe(STDOUT_FILENO, data, size, 1000);
    } else {
        board->stdout_ok_ = write_without_sigpipe(STDOUT_FILENO, data, size, 0);
    }
}

// ---- Intercom -------------------------------------------------------------------

void Board::intercom_sink(void* context, const uint8_t* data, size_t size) {
    Board* board = static_cast<Board*>(context);
    int fd;
    {
        std::lock_guard<std::mutex> lock(board->intercom_mutex_);
        fd = board->intercom_peer_;
        if(fd < 0) return; // no peer: the bytes are lost, as on an unplugged line
        board->intercom_sending_ = fd;
    }
    // Blocks while the peer does not read, as a host holding CTS would.
    while(size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if(n < 0) {
            if(errno == EINTR) continue;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    std::lock_guard<std::mutex> lock(board->intercom_mutex_);
    board->intercom_sending_ = -1;
    board->intercom_idle_.notify_all();
}

// True when the peer at `fd` has hung up (closed, or shut down its sending
// side) or failed; its unread bytes may still be waiting.
bool hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Board::intercom_accept() {
    for(;;) {
        int fd = accept4(intercom_listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) return;
        std::lock_guard<std::mutex> lock(intercom_mutex_);
        // One peer at a time; a peer that has hung up is no longer one, even
        // while its last bytes are still on their way to the device.
        if(intercom_peer_ >= 0 && !hung_up(intercom_peer_)) {
            close(fd);
            continue;
        }
        intercom_peer_ = fd;
        intercom_readers_.push_back(fd);
    }
}

void Board::intercom_close(int fd) {
    std::unique_lock<std::mutex> lock(intercom_mutex_);
    if(intercom_peer_ == fd) intercom_peer_ = -1;
    shutdown(fd, SHUT_RDWR); // a send blocked on the peer returns
    intercom_idle_.wait(lock, [this, fd] { return intercom_sending_ != fd; });
    close(fd);
}

void Board::intercom_loop() {
    uint8_t chunk[kIntercomChunk];
    size_t chunk_size = 0;
    size_t chunk_offset = 0;
    for(;;) {
        // Bytes read from a connection go to the device only as fast as its
        // receiver has room: the socket holds the rest (back-pressure).
        // A connection is read up to its end of file, as a UART line
        // delivers every byte sent before the cable was pulled; only then is
        // the next one read.
        if(chunk_offset < chunk_size) {
            chunk_offset += sim_uart_offer(SIM_UART_USART0, chunk + chunk_offset, chunk_size - chunk_offset);
            if(chunk_offset < chunk_size) sim_uart_wait_room(SIM_UART_USART0, 50);
        }
        const int source = intercom_readers_.empty() ? -1 : intercom_readers_.front();
        const bool chunk_done = chunk_offset >= chunk_size;
        const bool want_data = source >= 0 && chunk_done && sim_uart_wait_room(SIM_UART_USART0, 0);
        pollfd fds[2] = {{intercom_listen_, POLLIN, 0}, {source, static_cast<short>(want_data ? POLLIN : 0), 0}};
        // With nothing to read, wait for a connection; without room, look
        // at the sockets only briefly, then wait for room.
        const int timeout = source < 0 && chunk_done ? -1 : want_data ? 200 : 0;
        const int ready = poll(fds, source >= 0 ? 2 : 1, timeout);
        if(ready > 0 && (fds[0].revents & POLLIN) != 0) intercom_accept();
        if(ready > 0 && want_data && fds[1].revents != 0) {
            ssize_t n = recv(source, chunk, sizeof(chunk), MSG_DONTWAIT);
            if(n > 0) {
                chunk_size = static_cast<size_t>(n);
                chunk_offset = 0;
                continue;
            }
            if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // Everything this peer sent has gone to the device.
                intercom_readers_.pop_front();
                intercom_close(source);
                continue;
            }
        }
        if(source >= 0 && !want_data && chunk_offset >= chunk_size) sim_uart_wait_room(SIM_UART_USART0, 50);
    }
}

// ---- board.sock -----------------------------------------------------------------

void Board::wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
}

void Board::answer(const ClientPtr& client, const std::string& line) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    std::string text = line + "\n";
    if(client->output_bytes + text.size() > kClientQueueBytes) {
        client->dropped++;
        return;
    }
    client->output_bytes += text.size();
    client->output.push_back(std::move(text));
}

void Board::post_event(const std::string& text) {
    const std::string line = "evt " + now_tick() + " " + text + "\n";
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        for(const ClientPtr& client : clients_) {
            if(client->closing) continue; // answered everything it asked; about to be closed
            if(client->output_bytes + line.size() > kClientQueueBytes) {
                client->dropped++; // a client that does not read loses events
                continue;
            }
            client->output_bytes += line.size();
            client->output.push_back(line);
        }
    }
    wake();
}

bool Board::board_write(const ClientPtr& client) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    while(!client->output.empty()) {
        const std::string& front = client->output.front();
        ssize_t n = send(client->fd, front.data() + client->output_offset, front.size() - client->output_offset,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if(n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        client->output_offset += static_cast<size_t>(n);
        if(client->output_offset < front.size()) return true;
        client->output_bytes -= front.size();
        client->output_offset = 0;
        client->output.pop_front();
    }
    return true;
}

void Board::flush(const ClientPtr& client) {
    for(int waited = 0; waited < kFlushTimeoutMs; waited += 10) {
        if(!board_write(client)) return;
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            if(client->output.empty()) return;
        }
        pollfd p{client->fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

void Board::board_accept() {
    for(;;) {
        int fd = accept4(board_listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if(fd < 0) return;
        std::lock_guard<std::mutex> lock(clients_mutex_);
        if(clients_.size() >= kMaxClients) {
            close(fd);
            continue;
        }
        auto client = std::make_shared<Client>();
        client->fd = fd;
        client->id = next_client_id_++;
        clients_.push_back(client);
    }
}

bool Board::board_read(const ClientPtr& client) {
    char buffer[4096];
    for(;;) {
        if(client->input.size() >= kClientInputBytes) return true; // read on once it shrinks
        ssize_t n = recv(client->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if(n == 0) return false;
        if(n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        client->input.append(buffer, static_cast<size_t>(n));
        // The rest of an over-long line is skipped up to its end.
        if(client->discarding && client->input.find('\n') == std::string::npos) client->input.clear();
    }
}

void Board::process_lines(const ClientPtr& client) {
    while(!client->busy) {
        size_t newline = client->input.find('\n');
        if(newline == std::string::npos) {
            if(!client->discarding && client->input.size() > kMaxLineLength) {
                answer(client, "err line too long");
                client->discarding = true;
                client->input.clear();
            }
            return;
        }
        std::string line = client->input.substr(0, newline);
        client->input.erase(0, newline + 1);
        if(client->discarding) {
            client->discarding = false; // the end of the over-long line
            continue;
        }
        if(line.size() > kMaxLineLength) {
            answer(client, "err line too long");
            continue;
        }
        Request request;
        std::string error;
        switch(parse_request(line, &request, &error)) {
        case ParseResult::Empty:
            break;
        case ParseResult::Error:
            answer(client, "err " + error);
            break;
        case ParseResult::Request:
            handle(client, request);
            break;
        }
    }
}

void Board::board_loop() {
    for(;;) {
        std::vector<ClientPtr> clients;
        std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {board_listen_, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            for(const ClientPtr& client : clients_) {
                short events = 0;
                if(!client->busy && !client->input_ended && client->input.size() < kClientInputBytes) {
                    events |= POLLIN;
                }
                if(!client->output.empty() && !client->gone) events |= POLLOUT;
                // A peer that hung up and whose requests are all read is
                // only waited for (its last request is still being carried
                // out): its hang-up would wake the poll at once.
                const bool finished_peer = client->gone && client->input_ended;
                fds.push_back({finished_peer ? -1 : client->fd, events, 0});
                clients.push_back(client);
            }
        }
        if(poll(fds.data(), fds.size(), -1) < 0) continue;
        if((fds[0].revents & POLLIN) != 0) {
            uint64_t count;
            ssize_t ignored = read(wake_fd_, &count, sizeof(count));
            (void)ignored;
        }
        if((fds[1].revents & POLLIN) != 0) board_accept();
        for(size_t i = 0; i < clients.size(); i++) {
            const ClientPtr& client = clients[i];
            const short revents = fds[i + 2].revents;
            const bool hang_up = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            // Requests sent before a hang-up are read even while an earlier
            // one is in progress: the peer may be gone by the time it ends.
            if(((revents & POLLIN) != 0 || hang_up) && !client->input_ended && !board_read(client)) {
                client->input_ended = true;
            }
            if(hang_up) {
                client->input_ended = true;
                client->gone = true;
            }
            // Complete lines count even when the peer closed right after them.
            process_lines(client);
            if(!client->gone && !board_write(client)) client->gone = true;
            // After its end of file a client gets the answers to every
            // complete line it sent (and the events until the last one is
            // answered), then the board closes it. A partial line is dropped.
            if(!client->input_ended || client->busy || client->input.find('\n') != std::string::npos) continue;
            std::lock_guard<std::mutex> lock(clients_mutex_);
            client->closing = true;
            if(!client->gone && !client->output.empty()) continue;
            clients_.remove(client);
            close(client->fd);
            client->fd = -1;
        }
    }
}

// ---- Requests -------------------------------------------------------------------

void Board::handle(const ClientPtr& client, const Request& request) {
    switch(request.kind) {
    case Request::Kind::SyncPull:
    case Request::Kind::SyncRelease:
        levels_.sync_pulled = request.kind == Request::Kind::SyncPull;
        sim_gpio_drive(kSyncPin.group, kSyncPin.pin, levels_.sync_pulled ? SimGpioDriveLow : SimGpioDriveNone);
        answer(client, "ok");
        break;
    case Request::Kind::Button: {
        const int index = static_cast<int>(request.button);
        levels_.pressed[index] = request.press;
        // A pressed button pulls its line low; released, the pull-up wins.
        sim_gpio_drive(kButtonPins[index].group, kButtonPins[index].pin,
                       request.press ? SimGpioDriveLow : SimGpioDriveNone);
        answer(client, "ok");
        break;
    }
    case Request::Kind::Switch:
        levels_.position = request.position;
        drive_switch(request.position);
        answer(client, "ok");
        break;
    case Request::Kind::EncoderMove: {
        client->busy = true; // its later lines wait for this answer
        std::lock_guard<std::mutex> lock(encoder_mutex_);
        encoder_jobs_.push_back({client->id, request.steps});
        encoder_wake_.notify_one();
        break;
    }
    case Request::Kind::CtsHold:
    case Request::Kind::CtsRelease:
        levels_.cts_held = request.kind == Request::Kind::CtsHold;
        sim_uart_set_cts_hold(SIM_UART_USART0, levels_.cts_held);
        answer(client, "ok");
        break;
    case Request::Kind::FaultCheck:
        umbo_port_sim_fail_check(request.thread.c_str());
        answer(client, "ok");
        break;
    case Request::Kind::Fault:
        answer(client, "ok");
        flush(client);
        raise_fault(request.fault);
        break;
    case Request::Kind::Reset:
        answer(client, "ok");
        flush(client);
        reset();
    case Request::Kind::State:
        answer(client, "ok " + state_text());
        break;
    case Request::Kind::Help:
        answer(client, std::string("ok ") + help_text());
        break;
    }
}

void Board::encoder_loop() {
    for(;;) {
        EncoderJob job;
        {
            std::unique_lock<std::mutex> lock(encoder_mutex_);
            encoder_wake_.wait(lock, [this] { return !encoder_jobs_.empty(); });
            job = encoder_jobs_.front();
            encoder_jobs_.pop_front();
        }
        if(job.steps != 0) sim_qei_move(job.steps);
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            for(const ClientPtr& client : clients_) {
                if(client->id != job.client) continue;
                const std::string text = "ok\n";
                if(client->output_bytes + text.size() <= kClientQueueBytes) {
                    client->output_bytes += text.size();
                    client->output.push_back(text);
                }
                client->busy = false;
            }
        }
        wake();
    }
}

std::string Board::state_text() {
    auto level = [](const Pin& pin) { return sim_gpio_level(pin.group, pin.pin); };
    std::string text = std::string("sync=") + (level(kSyncPin) ? "high" : "low");
    text += std::string(" pull=") + (levels_.sync_pulled ? "yes" : "no");
    for(int i = 0; i < kButtonCount; i++) {
        text += std::string(" ") + button_name(static_cast<Button>(i)) + "=" +
                (level(kButtonPins[i]) ? "released" : "pressed");
    }
    const char* position = "none";
    for(int i = 0; i < kSwitchPositionCount; i++) {
        if(!level(kSwitchPins[i])) {
            position = switch_position_name(static_cast<SwitchPosition>(i));
            break;
        }
    }
    text += std::string(" switch=") + position;
    text += std::string(" cts=") + (sim_uart_cts_held(SIM_UART_USART0) ? "held" : "released");
    {
        std::lock_guard<std::mutex> lock(led_mutex_);
        text += " led=" + std::to_string(led_[0]) + "," + std::to_string(led_[1]) + "," + std::to_string(led_[2]);
    }
    text += " tick=" + now_tick();
    return text;
}

void Board::raise_fault(FaultKind kind) {
    switch(kind) {
    case FaultKind::HardFault:
        sim_scb_raise_typical_fault(SimScbFaultHard);
        break;
    case FaultKind::BusFault:
        sim_scb_raise_typical_fault(SimScbFaultBus);
        break;
    case FaultKind::UsageFault:
        sim_scb_raise_typical_fault(SimScbFaultUsage);
        break;
    }
}

void Board::reset() {
    // The log of this run ends in the file before the next one starts.
    sim_uart_wait_tx_idle(SIM_UART_ULP, kLogDrainTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(log_mutex_);
        if(log_fd_ >= 0) fsync(log_fd_);
    }
    // The next process image gets the same arguments and the board levels;
    // every descriptor of this one closes (close-on-exec), so clients see
    // end-of-file.
    std::vector<std::string> environment;
    const std::string prefix = std::string(kLevelsEnvironment) + "=";
    for(char** entry = environ; *entry != nullptr; entry++) {
        if(std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*entry);
    }
    environment.push_back(prefix + encode_levels(levels_));
    std::vector<char*> envp;
    for(std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv_;
    std::vector<char*> args;
    for(std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    // The board's threads block every signal and exec keeps the caller's
    // mask: the next image starts with none blocked, as a fresh process does
    // (otherwise SIGTERM would no longer stop a device that was reset).
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve("/proc/self/exe", args.data(), envp.data());
    std::fprintf(stderr, "orvex_firmware: reset failed: %s\n", std::strerror(errno));
    _exit(1);
}

// ---- Levels and listeners ----------------------------------------------------------

void Board::drive_switch(SwitchPosition position) {
    // Break before make: the old position opens before the new one closes.
    for(int i = 0; i < kSwitchPositionCount; i++) {
        if(i != static_cast<int>(position)) sim_gpio_drive(kSwitchPins[i].group, kSwitchPins[i].pin, SimGpioDriveNone);
    }
    const Pin& pin = kSwitchPins[static_cast<int>(position)];
    sim_gpio_drive(pin.group, pin.pin, SimGpioDriveLow);
}

void Board::apply_levels() {
    for(int i = 0; i < kButtonCount; i++) {
        sim_gpio_drive(kButtonPins[i].group, kButtonPins[i].pin,
                       levels_.pressed[i] ? SimGpioDriveLow : SimGpioDriveNone);
    }
    drive_switch(levels_.position);
    sim_gpio_drive(kSyncPin.group, kSyncPin.pin, levels_.sync_pulled ? SimGpioDriveLow : SimGpioDriveNone);
    sim_uart_set_cts_hold(SIM_UART_USART0, levels_.cts_held);
}

void Board::gpio_listener(void* context, PeriphGpioGroup group, uint8_t pin, bool level) {
    if(group != kSyncPin.group || pin != kSyncPin.pin) return;
    static_cast<Board*>(context)->post_event(level ? "sync high" : "sync low");
}

void Board::pwm_listener(void* context, uint32_t duty[4], uint32_t period, bool running) {
    Board* board = static_cast<Board*>(context);
    LedColour led = led_colour(duty, period, running);
    uint32_t colour[3] = {led.red, led.green, led.blue};
    {
        std::lock_guard<std::mutex> lock(board->led_mutex_);
        if(std::equal(colour, colour + 3, board->led_)) return;
        std::copy(colour, colour + 3, board->led_);
    }
    board->post_event("led " + std::to_string(colour[0]) + " " + std::to_string(colour[1]) + " " +
                      std::to_string(colour[2]));
}

} // namespace

bool board_start(const Options& options, const std::vector<std::string>& argv, const Levels& levels,
                 bool after_reset, std::string* error) {
    // Lives for the whole process image.
    Board* board = new Board(options.sim_dir, argv, levels, after_reset);
    return board->start(error);
}

} // namespace sim_board

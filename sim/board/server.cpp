#include "server_internal.h"

#include "board/host_socket.h"
#include "board/part.h"
#include "board/verb.h"
#include "protocol_internal.h"
#include "umbo/port/port.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim_board {

namespace {

constexpr size_t kMaxClients = 16;
constexpr size_t kClientQueueBytes = 64 * 1024; // per board client
constexpr size_t kClientInputBytes = 64 * 1024; // unread requests while one is in progress
constexpr int kFlushTimeoutMs = 1000;           // answer before a reset or a fault

struct Client {
    int fd = -1;
    std::string input;
    bool discarding = false;       // inside an over-long line
    std::atomic<bool> busy{false}; // a request is in progress; later lines wait
    bool input_ended = false;      // end of file read: no requests follow (board thread)
    bool gone = false;             // the peer closed or failed: nothing more can be written (board thread)
    bool closing = false;          // every request answered after the end of file: no more events (lock)
    std::deque<std::string> output;
    size_t output_bytes = 0;
    size_t output_offset = 0; // bytes of output.front() already sent
    uint64_t dropped = 0;
};
using ClientPtr = std::shared_ptr<Client>;

class Server {
public:
    bool listen(const std::string& path, std::string* error);
    void start();
    void post_event(const std::string& text);

private:
    class ClientAsker;

    void loop();
    void accept_clients();
    bool read_input(const ClientPtr& client);
    bool write_output(const ClientPtr& client);
    void process_lines(const ClientPtr& client);
    void answer(const ClientPtr& client, const std::string& line);
    void flush(const ClientPtr& client);
    void wake();

    int listen_fd_ = -1;
    int wake_fd_ = -1;
    // The set is changed only by the board thread; queues are filled by any
    // thread under the lock.
    std::mutex clients_mutex_;
    std::list<ClientPtr> clients_;
};

// Answers to one client's request.
class Server::ClientAsker : public Asker {
public:
    ClientAsker(Server& server, const ClientPtr& client) : server_(server), client_(client) {}

    void answer(const std::string& line) override { server_.answer(client_, line); }

    LaterAnswer answer_later() override {
        client_->busy = true; // its later lines wait for this answer
        Server* server = &server_;
        ClientPtr client = client_;
        return LaterAnswer([server, client](const std::string& line) {
            server->answer(client, line);
            client->busy = false;
            server->wake();
        });
    }

    void flush() override { server_.flush(client_); }

private:
    Server& server_;
    const ClientPtr& client_;
};

std::atomic<Server*> g_server{nullptr};

bool Server::listen(const std::string& path, std::string* error) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(wake_fd_ < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    listen_fd_ = listen_at(path, error);
    return listen_fd_ >= 0;
}

void Server::start() {
    start_thread([this] { loop(); });
}

void Server::wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
}

void Server::answer(const ClientPtr& client, const std::string& line) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    std::string text = line + "\n";
    if(client->output_bytes + text.size() > kClientQueueBytes) {
        client->dropped++;
        return;
    }
    client->output_bytes += text.size();
    client->output.push_back(std::move(text));
}

void Server::post_event(const std::string& text) {
    const std::string line = "evt " + std::to_string(umbo_port_tick()) + " " + text + "\n";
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

bool Server::write_output(const ClientPtr& client) {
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

void Server::flush(const ClientPtr& client) {
    for(int waited = 0; waited < kFlushTimeoutMs; waited += 10) {
        if(!write_output(client)) return;
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            if(client->output.empty()) return;
        }
        pollfd p{client->fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

void Server::accept_clients() {
    for(;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if(fd < 0) return;
        std::lock_guard<std::mutex> lock(clients_mutex_);
        if(clients_.size() >= kMaxClients) {
            close(fd);
            continue;
        }
        auto client = std::make_shared<Client>();
        client->fd = fd;
        clients_.push_back(client);
    }
}

bool Server::read_input(const ClientPtr& client) {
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

void Server::process_lines(const ClientPtr& client) {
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
        ClientAsker asker(*this, client);
        carry_out(line, asker);
    }
}

void Server::loop() {
    for(;;) {
        std::vector<ClientPtr> clients;
        std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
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
        if((fds[1].revents & POLLIN) != 0) accept_clients();
        for(size_t i = 0; i < clients.size(); i++) {
            const ClientPtr& client = clients[i];
            const short revents = fds[i + 2].revents;
            const bool hang_up = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            // Requests sent before a hang-up are read even while an earlier
            // one is in progress: the peer may be gone by the time it ends.
            if(((revents & POLLIN) != 0 || hang_up) && !client->input_ended && !read_input(client)) {
                client->input_ended = true;
            }
            if(hang_up) {
                client->input_ended = true;
                client->gone = true;
            }
            // Complete lines count even when the peer closed right after them.
            process_lines(client);
            if(!client->gone && !write_output(client)) client->gone = true;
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

Server& server() {
    static Server* const instance = new Server(); // lives for the whole process image
    return *instance;
}

} // namespace

bool server_listen(const std::string& path, std::string* error) {
    if(!server().listen(path, error)) return false;
    g_server = &server();
    return true;
}

void server_start() {
    server().start();
}

void post_event(const std::string& text) {
    if(Server* server = g_server.load()) server->post_event(text);
}

} // namespace sim_board

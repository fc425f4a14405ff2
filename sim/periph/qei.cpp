// Quadrature encoder interface: 16-bit position counter, start/period/stop
// events with mask and acknowledge registers, and the board's knob. The
// line is raised after the block's lock is left (periph_internal.h).

#include "periph_internal.h"
#include "periph_irq.h"
#include "periph_qei.h"
#include "sim_qei.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Largest movement between two events of one turn: well inside the signed
// 16-bit difference a driver can report.
constexpr int32_t kChunk = 10000;
// How long a move waits for the handler to take one event.
constexpr auto kHandlerWait = std::chrono::seconds(5);

struct Block {
    std::mutex mutex;
    std::condition_variable changed; // acknowledge or mask change
    std::mutex move_mutex;           // serialises moves
    bool clock_enabled = false;
    PeriphQeiConfig config = {};
    uint16_t position = 0;
    uint32_t unmasked = 0;
    uint32_t status = 0;
    bool velocity_running = false;
};

using periph::PendingIrqs;

Block& block() {
    static Block* instance = new Block;
    return *instance;
}

// Latches the events that may fire now and notes the line in `raise`;
// returns them. Lock held.
uint32_t latch_locked(Block& b, uint32_t events, PendingIrqs& raise) {
    uint32_t allowed = b.unmasked;
    if(!b.velocity_running) allowed &= ~(PERIPH_QEI_EVENT_PERIOD | PERIPH_QEI_EVENT_STOP);
    events &= allowed;
    if(events != 0) {
        b.status |= events;
        raise.add(PERIPH_IRQ_QEI);
    }
    return events;
}

// Moves the counter by `piece`, raises the event the turn calls for and
// waits until the handler has taken it.
void move_piece(Block& b, int32_t piece, bool last) {
    std::unique_lock<std::mutex> lock(b.mutex);
    b.position = static_cast<uint16_t>(b.position + static_cast<uint16_t>(piece));
    uint32_t event;
    if((b.unmasked & PERIPH_QEI_EVENT_POS_MATCH) != 0) {
        event = PERIPH_QEI_EVENT_POS_MATCH;
    } else if(last) {
        event = PERIPH_QEI_EVENT_STOP;
    } else {
        event = PERIPH_QEI_EVENT_PERIOD;
    }
    PendingIrqs raise;
    event = latch_locked(b, event, raise);
    if(event == 0) return;
    raise.raise_after_unlock(lock);
    lock.lock();
    b.changed.wait_for(lock, kHandlerWait, [&] {
        if((b.status & event) != 0) return false;
        // A turn has ended once the decoder is ready for the next start.
        return event != PERIPH_QEI_EVENT_STOP || (b.unmasked & PERIPH_QEI_EVENT_POS_MATCH) != 0;
    });
}

} // namespace

extern "C" {

void periph_qei_clock_enable(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.clock_enabled = true;
}

void periph_qei_configure(const PeriphQeiConfig* config) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.config = *config;
}

uint16_t periph_qei_get_position(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.position;
}

void periph_qei_reset_position(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.position = 0;
}

void periph_qei_unmask(uint32_t events) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.unmasked |= events & PERIPH_QEI_EVENT_ALL;
    b.changed.notify_all();
}

void periph_qei_mask(uint32_t events) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.unmasked &= ~events;
    b.changed.notify_all();
}

uint32_t periph_qei_get_unmasked(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.unmasked;
}

uint32_t periph_qei_get_status(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.status;
}

void periph_qei_ack(uint32_t events) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.status &= ~events;
    b.changed.notify_all();
}

void periph_qei_velocity_start(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.velocity_running = true;
}

void periph_qei_velocity_stop(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.velocity_running = false;
}

void sim_qei_move(int32_t steps) {
    if(steps == 0) return;
    Block& b = block();
    std::lock_guard<std::mutex> move(b.move_mutex);
    // The first count starts the turn; the rest follows in chunks.
    int32_t first = steps > 0 ? 1 : -1;
    int64_t rest = static_cast<int64_t>(steps) - first;
    move_piece(b, first, rest == 0);
    while(rest != 0) {
        int32_t piece = static_cast<int32_t>(
            rest > kChunk ? kChunk : (rest < -kChunk ? -kChunk : rest));
        rest -= piece;
        move_piece(b, piece, rest == 0);
    }
    // A one-count turn: its start event is taken; end it.
    std::unique_lock<std::mutex> lock(b.mutex);
    if((b.unmasked & PERIPH_QEI_EVENT_STOP) == 0) return;
    lock.unlock();
    move_piece(b, 0, true);
}

void sim_qei_set_position(uint16_t position) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.position = position;
}

void sim_qei_raise(uint32_t events) {
    Block& b = block();
    periph::locked_then_raise(b.mutex, [&](PendingIrqs& raise) { latch_locked(b, events, raise); });
}

} // extern "C"

/*
 * Computes a reflected, table-driven CRC-32: each table entry is one byte value shifted through
 * eight polynomial steps, so the loop handles a whole byte per lookup.
 */
#include "toolbox_z64/crc32.h"

#include "umbo/core/check.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// The byte table, built at compile time (read-only, 1 KiB).
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for(uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for(int bit = 0; bit < 8; bit++) {
            c = (c & 1u) ? (kPolynomial ^ (c >> 1)) : (c >> 1);
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

} // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t previous, const void* buffer, size_t length) {
    if(length == 0) {
        return previous;
    }
    umbo_check(buffer != nullptr);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Undoing the final inversion here and redoing it on return lets the result of one call
    // continue into the next.
    uint32_t c = previous ^ 0xFFFFFFFFu;
    for(size_t i = 0; i < length; i++) {
        c = kTable[(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

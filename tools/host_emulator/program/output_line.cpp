/*
 * Formats output lines as JSON. json_string() quotes any text, and each *_field() call appends an
 * already formatted ","key":value pair to fields_. json() places those pairs between the time,
 * kind and optional tick at the front and the text at the end.
 */
#include "host_emulator/program/output_line.h"

#include <cstdio>

namespace orvex_host {

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for(char c : text) {
        switch(c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

OutputLine& OutputLine::text_field(std::string_view key, std::string_view value) {
    // Each pair starts with a comma because json() always writes kind before the fields.
    fields_ += "," + json_string(key) + ":" + json_string(value);
    return *this;
}

OutputLine& OutputLine::number_field(std::string_view key, int64_t value) {
    fields_ += "," + json_string(key) + ":" + std::to_string(value);
    return *this;
}

OutputLine& OutputLine::flag_field(std::string_view key, bool value) {
    fields_ += "," + json_string(key) + (value ? ":true" : ":false");
    return *this;
}

std::string OutputLine::json(std::chrono::system_clock::time_point time) const {
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    char seconds[32];
    // Milliseconds since 1970 are split into seconds and a zero-padded fraction: 1718000000005 ms
    // prints as 1718000000.005.
    std::snprintf(seconds, sizeof(seconds), "%lld.%03lld", ms / 1000, ms % 1000);
    std::string out = std::string("{\"time\":") + seconds + ",\"kind\":" + json_string(kind_);
    if(tick_) out += ",\"tick\":" + std::to_string(*tick_);
    out += fields_;
    out += ",\"text\":" + json_string(text_) + "}";
    return out;
}

} // namespace orvex_host

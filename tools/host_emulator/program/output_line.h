// One line of orvex_host's output. For people it is printed as it stands
// ("input: button ok press"); with --json it is one JSON object on one line:
//
//   {"time":1718000000.123,"kind":"led","tick":5123,"r":0,"g":0,"b":9,"text":"led: 0 0 9"}
//
// "time" is the host's clock (seconds since 1970, milliseconds), "kind" says
// what the line is about, "tick" is the device's own tick where the device
// gave one (board events, log lines), then the line's own fields in the order
// they were added, and "text", the line for people.
//
// Pure values: any thread may build and format one.
#ifndef ORVEX_HOST_OUTPUT_LINE_H
#define ORVEX_HOST_OUTPUT_LINE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_host {

// `text` as a JSON string: quoted, with '"', '\\' and control bytes escaped
// (\n, \r, \t, else \u00XX). Other bytes pass as they are.
std::string json_string(std::string_view text);

class OutputLine {
public:
    OutputLine(std::string kind, std::string text) : kind_(std::move(kind)), text_(std::move(text)) {}

    OutputLine& tick(uint32_t tick) {
        tick_ = tick;
        return *this;
    }
    OutputLine& text_field(std::string_view key, std::string_view value);
    OutputLine& number_field(std::string_view key, int64_t value);
    OutputLine& flag_field(std::string_view key, bool value);

    const std::string& kind() const {
        return kind_;
    }
    // The line for people (may hold several lines separated by '\n').
    const std::string& text() const {
        return text_;
    }
    // The JSON object, without a line end.
    std::string json(std::chrono::system_clock::time_point time) const;

private:
    std::string kind_;
    std::string text_;
    std::optional<uint32_t> tick_;
    std::string fields_; // ,"key":value pairs, already formatted
};

} // namespace orvex_host

#endif

#include "toolbox_z64/strint.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// The value of `c` as a digit of any base up to 36, or 36 for none.
uint32_t digit_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if(c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a') + 10;
    if(c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A') + 10;
    return 36;
}

struct Limits {
    uint32_t negative; // largest magnitude of a negative value; 0: refused
    uint32_t positive;
};

struct Parsed {
    uint32_t magnitude;
    bool negative;
    const char* end;
};

StrintParseError parse(const char* str, uint8_t given_base, Limits limits, Parsed* parsed) {
    if(str == nullptr) return StrintParseAbsentError;
    const char* p = str;
    while(is_blank(*p)) p++;

    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
        if(negative && limits.negative == 0) return StrintParseSignError;
    }

    // With base 16 given, "0b" is no prefix but the hex digits 0 and b: a hex
    // id typed as 0B12 reads 0xB12.
    const bool binary_prefix = given_base != 16 && p[0] == '0' && (p[1] == 'b' || p[1] == 'B');
    uint32_t inferred_base = 10;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        inferred_base = 16;
    } else if(binary_prefix) {
        p += 2;
        inferred_base = 2;
    } else if(p[0] == '0') {
        p += 1;
        inferred_base = 8;
    }
    const uint32_t base = given_base != 0 ? given_base : inferred_base;
    const uint32_t limit = negative ? limits.negative : limits.positive;

    uint32_t value = 0;
    bool any_digit = false;
    for(;;) {
        const uint32_t digit = digit_value(*p);
        if(digit >= base) break;
        // value * base + digit must stay within the limit; the first test
        // keeps the product itself from wrapping.
        if(value > limit / base || value * base > limit - digit) return StrintParseOverflowError;
        value = value * base + digit;
        any_digit = true;
        p++;
    }
    // A lone '0' is its own prefix: the value 0.
    if(!any_digit && inferred_base != 8) return StrintParseAbsentError;

    parsed->magnitude = value;
    parsed->negative = negative;
    parsed->end = p;
    return StrintParseNoError;
}

template <typename T>
StrintParseError parse_as(const char* str, char** end, T* out, uint8_t base, Limits limits) {
    Parsed parsed;
    const StrintParseError error = parse(str, base, limits, &parsed);
    if(error != StrintParseNoError) return error;
    if(end != nullptr) *end = const_cast<char*>(parsed.end);
    if(out != nullptr) {
        // Negate in 64 bits: the smallest value's magnitude does not fit T.
        const int64_t value = parsed.negative ? -static_cast<int64_t>(parsed.magnitude)
                                              : static_cast<int64_t>(parsed.magnitude);
        *out = static_cast<T>(value);
    }
    return StrintParseNoError;
}

} // namespace

extern "C" {

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_as(str, end, out, base, Limits{0, 4294967295u});
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return parse_as(str, end, out, base, Limits{2147483648u, 2147483647u});
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return parse_as(str, end, out, base, Limits{0, 65535u});
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    return parse_as(str, end, out, base, Limits{0, 255u});
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    return parse_as(str, end, out, base, Limits{128u, 127u});
}

} // extern "C"

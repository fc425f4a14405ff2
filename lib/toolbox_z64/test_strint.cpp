// The integer parsers: one table of cases across the five types, covering
// blanks, signs, prefixes with and without a given base, limits, what may
// follow the digits, and that nothing is written on an error.
#include "toolbox_z64/strint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One enumerator per parser; parse() picks the function by it.
enum class Type { U32, I32, U16, U8, I8 };

// The name shown in the failure trace; "?" only for a value outside the enum.
const char* type_name(Type type) {
    switch(type) {
    case Type::U32:
        return "uint32";
    case Type::I32:
        return "int32";
    case Type::U16:
        return "uint16";
    case Type::U8:
        return "uint8";
    case Type::I8:
        return "int8";
    }
    return "?";
}

// One table row: the parser, the input, the base and the expected outcome.
struct StrintCase {
    Type type;
    const char* text;
    uint8_t base;
    StrintParseError error;
    int64_t value; // when error is StrintParseNoError
    size_t end;    // offset of `end` in text, when no error
};

// One call's outcome; value is widened to int64_t so every parser's output compares with
// StrintCase::value, including 4294967295.
struct Result {
    StrintParseError error;
    int64_t value;
    const char* end;
    bool out_untouched; // out still holds its sentinel
    bool end_untouched; // end still holds its sentinel
};

// Calls one parser with both pointers preset to sentinels, so the result shows whether out or end
// was written.
template <typename T>
Result run(StrintParseError (*parser)(const char*, char**, T*, uint8_t), const StrintCase& c) {
    // Lies outside every case text, so end equals it only if the parser left it alone.
    static char end_sentinel[] = "sentinel";
    // 0x5A fits all five types, so the cast keeps the value.
    const T out_sentinel = static_cast<T>(0x5A);
    T out = out_sentinel;
    char* end = end_sentinel;
    Result result;
    result.error = parser(c.text, &end, &out, c.base);
    // On an error this is the sentinel, and only out_untouched is checked.
    result.value = out;
    result.end = end;
    result.out_untouched = out == out_sentinel;
    result.end_untouched = end == end_sentinel;
    return result;
}

// T is deduced from each function pointer, so one run template serves all five parsers.
Result parse(const StrintCase& c) {
    switch(c.type) {
    case Type::U32:
        return run(strint_to_uint32, c);
    case Type::I32:
        return run(strint_to_int32, c);
    case Type::U16:
        return run(strint_to_uint16, c);
    case Type::U8:
        return run(strint_to_uint8, c);
    case Type::I8:
        return run(strint_to_int8, c);
    }
    // Reached only for a value outside the enum.
    return Result{};
}

TEST(Strint, TableOfCases) {
    // end is the offset of the first character not taken. Worked rows: "zz" in base 36 is 35 * 36
    // + 35 = 1295; "0b12" with base 0 takes the 0b prefix, reads '1' in base 2, stops at '2', so
    // the value is 1 with end 3; with base 16 the same text is hex digits, 0xB12 with end 4; "-0"
    // is refused for uint16 because the minus sign is checked before any digit.
    const StrintCase cases[] = {
        // int32: blanks and one sign, limits both ways, a lone 0.
        {Type::I32, " -42", 0, StrintParseNoError, -42, 4},
        {Type::I32, "\t\n\v\f\r+42", 10, StrintParseNoError, 42, 8},
        {Type::I32, "--42", 0, StrintParseSignError, 0, 0},
        {Type::I32, "+-1", 0, StrintParseSignError, 0, 0},
        {Type::I32, "2147483647", 0, StrintParseNoError, INT32_MAX, 10},
        {Type::I32, "2147483648", 0, StrintParseOverflowError, 0, 0},
        {Type::I32, "-2147483648", 0, StrintParseNoError, INT32_MIN, 11},
        {Type::I32, "-2147483649", 0, StrintParseOverflowError, 0, 0},
        {Type::I32, "0", 0, StrintParseNoError, 0, 1},
        {Type::I32, "-0", 10, StrintParseNoError, 0, 2},
        {Type::I32, "0x", 0, StrintParseAbsentError, 0, 0},
        {Type::I32, "0b", 0, StrintParseAbsentError, 0, 0},
        {Type::I32, "", 0, StrintParseAbsentError, 0, 0},
        {Type::I32, "   ", 0, StrintParseAbsentError, 0, 0},
        {Type::I32, "- 5", 0, StrintParseAbsentError, 0, 0},
        {Type::I32, "12abc", 10, StrintParseNoError, 12, 2},
        // Prefixes pick the base when none is given.
        {Type::I32, "0x7FFFFFFF", 0, StrintParseNoError, INT32_MAX, 10},
        {Type::I32, "-0X10", 0, StrintParseNoError, -16, 5},
        {Type::I32, "0b101", 0, StrintParseNoError, 5, 5},
        {Type::I32, "017", 0, StrintParseNoError, 15, 3},
        {Type::I32, "09", 0, StrintParseNoError, 0, 1},    // '9' is no octal digit
        {Type::I32, "08", 10, StrintParseNoError, 8, 2},   // prefix skipped, base kept
        {Type::I32, "0x1G", 0, StrintParseNoError, 1, 3},
        {Type::I32, "zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        // uint32: no minus, the full range.
        {Type::U32, "-1", 0, StrintParseSignError, 0, 0},
        {Type::U32, "+7", 0, StrintParseNoError, 7, 2},
        {Type::U32, "4294967295", 0, StrintParseNoError, 4294967295LL, 10},
        {Type::U32, "4294967296", 0, StrintParseOverflowError, 0, 0},
        {Type::U32, "0xffffffff", 0, StrintParseNoError, 4294967295LL, 10},
        {Type::U32, "0x100000000", 0, StrintParseOverflowError, 0, 0},
        {Type::U32, "ff", 16, StrintParseNoError, 255, 2},
        // uint16.
        {Type::U16, "65535", 0, StrintParseNoError, 65535, 5},
        {Type::U16, "65536", 0, StrintParseOverflowError, 0, 0},
        {Type::U16, "-0", 0, StrintParseSignError, 0, 0},
        // uint8, including a prefix skipped under a given base.
        {Type::U8, "-1", 0, StrintParseSignError, 0, 0},
        {Type::U8, "255", 0, StrintParseNoError, 255, 3},
        {Type::U8, "256", 0, StrintParseOverflowError, 0, 0},
        {Type::U8, "0xff", 0, StrintParseNoError, 255, 4},
        {Type::U8, "0x1f", 10, StrintParseNoError, 1, 3},
        {Type::U8, "0b11111111", 0, StrintParseNoError, 255, 10},
        {Type::U8, "0b100000000", 0, StrintParseOverflowError, 0, 0},
        // With base 16 given, only "0x" is a prefix: "0b..." is hex digits.
        {Type::U16, "0B12", 16, StrintParseNoError, 0xB12, 4},
        {Type::U16, "0b12", 16, StrintParseNoError, 0xB12, 4},
        {Type::U16, "0x0B12", 16, StrintParseNoError, 0xB12, 6},
        {Type::U32, "0b", 16, StrintParseNoError, 0xB, 2},
        {Type::I32, "-0b12", 16, StrintParseNoError, -0xB12, 5},
        {Type::U8, "0bff", 16, StrintParseOverflowError, 0, 0},
        // Any other base keeps skipping "0b".
        {Type::I32, "0b12", 10, StrintParseNoError, 12, 4},
        {Type::I32, "0b12", 0, StrintParseNoError, 1, 3},
        {Type::U8, "0b101", 2, StrintParseNoError, 5, 5},
        // int8: asymmetric limits.
        {Type::I8, "127", 0, StrintParseNoError, 127, 3},
        {Type::I8, "128", 0, StrintParseOverflowError, 0, 0},
        {Type::I8, "-128", 0, StrintParseNoError, -128, 4},
        {Type::I8, "-129", 0, StrintParseOverflowError, 0, 0},
        {Type::I8, "-0x80", 0, StrintParseNoError, -128, 5},
    };
    for(const StrintCase& c : cases) {
        // Labels each failure with type, text and base, since one test walks every row.
        SCOPED_TRACE(std::string(type_name(c.type)) + " \"" + c.text + "\" base " +
                     std::to_string(c.base));
        const Result result = parse(c);
        EXPECT_EQ(result.error, c.error);
        // On success both the value and the end pointer into c.text are checked; out and end are
        // not compared with their sentinels.
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(result.value, c.value);
            EXPECT_EQ(result.end, c.text + c.end);
        } else {
            // On an error neither pointer may be written, so both still hold their sentinels.
            EXPECT_TRUE(result.out_untouched) << "out written on an error";
            EXPECT_TRUE(result.end_untouched) << "end written on an error";
        }
    }
}

TEST(Strint, EndAndOutMayBeNull) {
    // With both pointers null the parse still runs and reports its error: 300 exceeds uint8's 255.
    EXPECT_EQ(strint_to_int32("12", nullptr, nullptr, 0), StrintParseNoError);
    EXPECT_EQ(strint_to_uint8("300", nullptr, nullptr, 0), StrintParseOverflowError);
    int8_t out = 0;
    EXPECT_EQ(strint_to_int8("-5", nullptr, &out, 10), StrintParseNoError);
    EXPECT_EQ(out, -5);
    // A null text is an absent number, whatever the other arguments.
    EXPECT_EQ(strint_to_uint16(nullptr, nullptr, nullptr, 0), StrintParseAbsentError);
}

} // namespace

// The formatter and snprintf: every conversion the C library knows is checked
// against the host's C library over tables of formats and values (and many
// random doubles); binary, pointers and the firmware's own choices against
// literal texts.

#include "print/print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Pairs the engine's return value with the characters it handed out, so tests can check that the
// count matches the text.
struct Formatted {
    int result;
    std::string text;
};

// The output callback for the engine. The context must be a std::string, and each produced
// character is appended to it.
void append(char c, void* context) {
    static_cast<std::string*>(context)->push_back(c);
}

// The engine itself, unbounded.
Formatted engine(const char* format, ...) {
    Formatted formatted{0, {}};
    va_list args;
    va_start(args, format);
    // The engine calls append once per character, so the text grows unbounded and the return value
    // can be compared with its size.
    formatted.result = umbo_vformat(append, &formatted.text, format, args);
    va_end(args);
    return formatted;
}

// Formats with the host's C library to produce the expected text that the engine's output must
// match.
std::string host(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args, so a copy is taken beforehand for the second, real
    // formatting pass.
    va_copy(again, args);
    // A null buffer of size 0 only measures. The result is the full length, without the
    // terminator.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    // One extra byte holds the terminator that vsnprintf always writes.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    va_end(args);
    // The string takes exactly `length` characters, leaving out the terminator.
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// Every format with every value, against the host's C library.
template <typename T>
void expect_like_host(const std::vector<const char*>& formats, const std::vector<T>& values) {
    // Every pairing is tried, so a table of F formats and V values gives F times V comparisons.
    for(const char* format : formats) {
        for(const T value : values) {
            const std::string expected = host(format, value);
            const Formatted actual = engine(format, value);
            EXPECT_EQ(actual.text, expected) << "format \"" << format << "\" value " << value;
            // The engine's count must match the host's length, not only its text.
            EXPECT_EQ(actual.result, static_cast<int>(expected.size())) << format;
        }
    }
}

TEST(Format, IntegersLikeTheCLibrary) {
    expect_like_host<int>(
        {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "% 05d", "%-05d|", "%.3d", "%8.3d",
         "%-+8.3d|", "%.0d", "%+.0d", "%u", "%+u", "%x", "%X", "%#x", "%#X", "%#08x", "%.0x", "%o",
         "%#o", "%#5o", "%#.0o", "%hhd", "%hhu", "%hhx", "%hd", "%hu", "%c", "%3c", "%-3c|"},
        {0, 1, -1, 7, 42, -42, 127, 128, -128, 255, 256, 32767, -32768, 65535, 0x12345678,
         std::numeric_limits<int>::max(), std::numeric_limits<int>::min()});
    // Wide values exercise the ll and j lengths up to the extremes of long long.
    expect_like_host<long long>(
        {"%lld", "%lli", "%llu", "%llx", "%#llX", "%llo", "%+lld", "%25lld", "%-25llx|", "%.20lld",
         "%jd", "%ju", "%jx"},
        {0, 1, -1, 1234567890123LL, -9876543210LL, std::numeric_limits<long long>::max(),
         std::numeric_limits<long long>::min()});
    expect_like_host<long>({"%ld", "%lu", "%lx", "%#lo"}, {0L, -5L, 123456789L, std::numeric_limits<long>::min()});
    expect_like_host<size_t>({"%zu", "%zx", "%10zu"}, {size_t{0}, size_t{4096}, std::numeric_limits<size_t>::max()});
    // %zd reads a signed value of size_t's width, here supplied as ptrdiff_t.
    expect_like_host<ptrdiff_t>({"%td", "%tx", "%zd"}, {ptrdiff_t{0}, ptrdiff_t{-77}, std::numeric_limits<ptrdiff_t>::min()});
}

TEST(Format, StringsLikeTheCLibrary) {
    expect_like_host<const char*>({"%s", "%10s", "%-10s|", "%.2s", "%10.3s", "%.0s", "%-3.1s|", "<%%%s%%>"},
                                  {"", "a", "hello", "hello world"});
    // Precision bounds the read: the text need not be terminated.
    const char unterminated[3] = {'a', 'b', 'c'};
    // With precision 3, no more than three bytes are read, so the array needs no terminating zero.
    EXPECT_EQ(engine("%.3s|", unterminated).text, "abc|");
    // "(null)" has 6 characters, more than the width 5, so no padding is added to the second one.
    EXPECT_EQ(engine("%s %5s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)).text,
              "(null) (null)");
}

TEST(Format, FloatsLikeTheCLibrary) {
    const std::vector<const char*> formats = {
        "%f", "%.0f", "%.1f", "%0.2f", "%5.1f", "%+.2f", "% f", "%010.3f", "%-12.4f|", "%#.0f", "%.20f",
        "%F", "%e", "%.0e", "%#.0e", "%.3e", "%E", "%-12.4e|", "%+013.2e", "%.39e", "%g", "%G",
        "%.0g", "%.1g", "%.2g", "%.3g", "%#.3g", "%.10g", "%.15g", "%.17g", "%.25g", "%012g",
        "%-+12.3g|", "%#g"};
    // The values cover exact ties (0.5, 2.5), binary near-ties such as 2.675, subnormals down to
    // 5e-324, infinities and both signs of NaN.
    const std::vector<double> values = {
        0.0, -0.0, 0.5, 1.5, 2.5, 3.5, -2.5, 0.125, 0.375, 2.675, 4.35, 0.045, 0.1, 0.2, 0.3,
        1.0 / 3, 2.0 / 3, 1e-5, 1e-7, 0.0001, 0.000123456, 9.9999, 99.995, 123456.789, 100000.0,
        1e6, 9999995.0, 1e15, 1e16, 1e17, 123456789012.0, 12345678901234567890.0, 1e21, 1e22,
        5e-324, 2.2250738585072014e-308, 1e-300, INFINITY, -INFINITY, NAN, -NAN};
    expect_like_host(formats, values);

    // Beyond 40 significant digits the engine prints zeros: %f of huge
    // values is checked below instead; %e and %g are exact.
    expect_like_host<double>({"%e", "%.30e", "%g", "%.17g", "%G"},
                             {1e300, -1e300, 1.7976931348623157e308, 1e100, 3.0e200});
}

// Random doubles over the whole range (bit patterns) and short decimals, the
// kind of value firmware prints most.
TEST(Format, RandomDoublesLikeTheCLibrary) {
    // A fixed seed makes every run draw the same values, so a failure can be reproduced.
    std::mt19937_64 random(20240501);
    const char* exact_formats[] = {"%.17g", "%e", "%.39e", "%g", "%.3g", "%.0e", "%.12e"};
    const char* fixed_formats[] = {"%f", "%.3f", "%.0f", "%.10f", "%0.2f", "%5.1f"};
    int mismatches = 0;
    auto check = [&](const char* format, double value) {
        const std::string expected = host(format, value);
        const Formatted actual = engine(format, value);
        // Every mismatch is counted, but only the first ten are reported, to keep a systematic
        // failure readable.
        if(actual.text != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "format \"" << format << "\": \"" << actual.text << "\" expected \""
                          << expected << "\"";
        }
    };
    for(int i = 0; i < 8000; i++) {
        // Random 64-bit patterns copied into a double reach every exponent, including infinities
        // and NaN.
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // An integer below 2000000 divided by a power of ten from 0 to 7. For example, 1234567
        // with power 3 gives 1234.567.
        const double decimal = static_cast<double>(random() % 2000000) / std::pow(10.0, static_cast<int>(random() % 8));
        for(const char* format : exact_formats) {
            // NaN bit patterns are skipped for random values here.
            if(!std::isnan(value)) check(format, value);
            check(format, decimal);
        }
        for(const char* format : fixed_formats) {
            // Below 1e25 a value has at most 25 integer digits. Even with %.10f that stays under
            // the 40 exact significant digits, beyond which the engine prints zeros.
            if(std::fabs(value) < 1e25) check(format, value);
            check(format, decimal);
        }
    }
    // All mismatches are counted, including those beyond the ten reported.
    EXPECT_EQ(mismatches, 0);
}

TEST(Format, FloatRoundingAndLiterals) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"%0.2f", 3.14159, "3.14"},
        {"%0.2f", 2.675, "2.67"}, // 2.67499999... in binary
        {"%0.2f", 0.125, "0.12"}, // exact tie: to even
        {"%0.2f", 0.375, "0.38"},
        {"%0.2f", 99.999, "100.00"},
        {"%5.1f", 3.14159, "  3.1"},
        {"%5.1f", -0.05, " -0.1"}, // -0.05000000000000000277
        {"%5.1f", 999.96, "1000.0"},
        {"%.0f", 0.5, "0"},
        {"%.0f", 1.5, "2"},
        {"%.0f", 2.5, "2"},
        {"%.0f", 0.6, "1"},
        {"%e", 9.9999996, "1.000000e+01"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-05"},
        {"%g", 123456.0, "123456"},
        {"%g", 1234567.0, "1.23457e+06"},
        // With #, %g keeps every digit asked for, also after rounding moved
        // the exponent (some C libraries drop them here).
        {"%#g", 999999.5, "1.00000e+06"},
        // %f of a value with more than 40 significant digits: rounded to 40
        // exact ones, zeros after (exactly 1e50 is ...0032949649709...).
        {"%.1f", 1e50, "100000000000000007629769841091887003295000000000000.0"},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(engine(c.format, c.value).text, c.expected) << c.format << " " << c.value;
    }
    // L reads a long double, but the value is printed with double precision, so 2.5L and -1.25L
    // come out as doubles would.
    EXPECT_EQ(engine("%Lf|%5.1Le", 2.5L, -1.25L).text, "2.500000|-1.2e+00");
    // %f of 1e300 has 301 integer digits, plus the point and 6 decimals: 308 characters.
    EXPECT_EQ(engine("%f", 1e300).text.size(), 301u + 7u);
}

TEST(Format, BinaryAndPointers) {
    // %.4b pads 1 to four digits. %#b of 0 prints just "0", without the prefix. The '-' flag pads
    // 11 on the right to width 6.
    EXPECT_EQ(engine("%b|%#b|%08b|%#B|%b|%#b|%.4b|%-6b|", 5u, 5u, 5u, 5u, 0u, 0u, 1u, 3u).text,
              "101|0b101|00000101|0B101|0|0|0001|11    |");
    EXPECT_EQ(engine("%llb", ~0ull).text, std::string(64, '1'));
    // hh and h cut the argument to 8 and 16 bits, so 0x1FF prints as eight ones.
    EXPECT_EQ(engine("%hhb|%hb", 0x1FFu, 0x1FFFFu).text, "11111111|1111111111111111");
    // The "0b" prefix counts toward the width: 2 prefix characters plus 8 digits fill width 10.
    EXPECT_EQ(engine("%#010b", 5u).text, "0b00000101");

    // A pointer prints as 2 * sizeof(void*) hex digits. The last four are written out in the
    // expected text, and this supplies the rest, for example 12 zeros for 8-byte pointers.
    const std::string zeros(2 * sizeof(void*) - 4, '0');
    // The star width is four more than the pointer text ("0x" plus the digits), so left-justified
    // %p is followed by two spaces.
    const Formatted pointer = engine("%p|%p|%-*p|", reinterpret_cast<void*>(0x12ab), nullptr,
                                     static_cast<int>(2 * sizeof(void*) + 4), reinterpret_cast<void*>(0xcd));
    EXPECT_EQ(pointer.text, "0x" + zeros + "12ab|0x" + zeros + "0000|0x" + zeros + "00cd  |");
    EXPECT_EQ(pointer.result, static_cast<int>(pointer.text.size()));
}

TEST(Format, StarWidthAndPrecision) {
    const char* format = "%*d|%-*d|%*d|%.*f|%.*f|%*.*s|";
    // The star width -5 left-justifies 3 in five columns. The precision -1 counts as omitted, so
    // 2.5 gets the default six decimals.
    const std::string expected = host(format, 5, 1, 5, 2, -5, 3, 2, 3.14159, -1, 2.5, 6, 2, "abc");
    EXPECT_EQ(engine(format, 5, 1, 5, 2, -5, 3, 2, 3.14159, -1, 2.5, 6, 2, "abc").text, expected);
    EXPECT_EQ(expected, "    1|2    |3    |3.14|2.500000|    ab|");
}

// A format error stops the output and the call answers -1; nothing is
// written through %n.
TEST(Format, FormatErrors) {
    // Each format must be rejected: unknown conversions, %n in any length, a trailing %, %a, %ls,
    // L on an integer, and widths or precisions beyond INT_MAX.
    const char* formats[] = {"ab%y", "%n", "%hn", "trailing %", "%a", "%ls", "%Ld",
                             "%99999999999d", "%.99999999999d", "%5", "%lq"};
    for(const char* format : formats) {
        int target = 1234;
        // A pointer to an int is passed so that any write through %n would show up as a change to
        // target.
        const Formatted result = engine(format, &target);
        EXPECT_EQ(result.result, -1) << format;
        EXPECT_EQ(target, 1234) << format;
    }
    // Output before the bad conversion has already been handed out, so "ab" remains.
    EXPECT_EQ(engine(formats[0]).text, "ab");

    char buffer[16] = "xxxxxxxxxxxxxxx";
    const char* error = "12%k34";
    // On a format error, snprintf still terminates what was written before it, and returns -1.
    EXPECT_EQ(umbo_snprintf(buffer, sizeof buffer, error, 0), -1);
    EXPECT_STREQ(buffer, "12");
}

TEST(Format, ResultCountsTheCharactersHandedOut) {
    int calls = 0;
    const int result = umbo_format([](char, void* context) { ++*static_cast<int*>(context); }, &calls,
                                   "%s=%08.3f %x%%", "pi", 3.14159, 255u);
    // %08.3f zero-pads 3.142 to eight characters, giving 15 in total.
    EXPECT_EQ(result, 15); // "pi=0003.142 ff%"
    EXPECT_EQ(calls, result);
    const char* empty = "";
    // An empty format produces no characters, so append never dereferences the null context.
    EXPECT_EQ(umbo_format(append, nullptr, empty), 0);
}

TEST(Snprintf, TruncatesAndReturnsTheFullLength) {
    struct Case {
        size_t size;
        const char* expected;
    };
    // Size 1 leaves room only for the terminator. Size 12 fits all 11 characters plus the
    // terminator.
    const Case cases[] = {{1, ""}, {2, "h"}, {5, "hell"}, {11, "hello worl"}, {12, "hello world"}, {40, "hello world"}};
    for(const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(umbo_snprintf(buffer, c.size, "%s %s", "hello", "world"), 11) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
        // The byte at index size keeps its fill, proving nothing was written past the given size.
        EXPECT_EQ(buffer[c.size], '#') << "wrote beyond size " << c.size;
    }
    char untouched = '#';
    EXPECT_EQ(umbo_snprintf(&untouched, 0, "%d", 12345), 5);
    EXPECT_EQ(untouched, '#');
    // A null buffer with size 0 only measures: "1.000000" is 8 characters.
    EXPECT_EQ(umbo_snprintf(nullptr, 0, "%f", 1.0), 8);

    char buffer[8];
    // The full text "  3.1|42" is 8 characters, but only 7 fit before the terminator, so the 2 is
    // cut.
    EXPECT_EQ(umbo_snprintf(buffer, sizeof buffer, "%5.1f|%d", 3.14159, 42), 8);
    EXPECT_STREQ(buffer, "  3.1|4");
}

} // namespace

/*
 * The formatting engine (see print.h for the supported format).
 *
 * Every field is laid out by emit_field: its body is run once with a sink
 * that only counts, which gives the padding, and once for real. Nothing is
 * buffered but the digits of one number, so the engine needs no heap and
 * little stack; the floating-point path lives in a function of its own so
 * that integer-only formats do not pay for its frame.
 */
#include "print/print.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

static_assert(sizeof(uintmax_t) == 8, "integer digits are sized for 64 bits");
static_assert(sizeof(ptrdiff_t) == sizeof(size_t), "%zd is read as ptrdiff_t");
static_assert(sizeof(double) == 8, "double is IEEE 754 binary64");

namespace {

/* Hands characters on and counts them; without an output it only counts. */
struct Sink {
    UmboFormatOutput output;
    void* context;
    int count;

    void put(char c) {
        if(output) output(c, context);
        count++;
    }
    void repeat(char c, long long n) {
        for(; n > 0; n--) put(c);
    }
    void text(const char* s, int n) {
        for(int i = 0; i < n; i++) put(s[i]);
    }
};

/* Flag bits, in the order of kFlagCharacters. */
enum : unsigned {
    FlagLeft = 1u << 0,
    FlagPlus = 1u << 1,
    FlagSpace = 1u << 2,
    FlagAlternate = 1u << 3,
    FlagZero = 1u << 4,
};
const char kFlagCharacters[] = "-+ #0";

enum class Length { Default, Char, Short, Long, LongLong, Size, PtrDiff, Max, LongDouble };

struct FieldFormat {
    unsigned flags;
    int width;
    int precision; /* -1: none given */
};

/* Lays out one field: prefix (sign, "0x") and body, padded to the width with
 * spaces before, spaces after (-), or zeros between prefix and body (0 where
 * the conversion allows it). */
template <typename Body>
void emit_field(Sink& sink, const FieldFormat& field, const char* prefix, bool zero_pad_allowed,
                const Body& body) {
    Sink measure{nullptr, nullptr, 0};
    body(measure);
    const int prefix_length = static_cast<int>(strlen(prefix));
    const long long padding = static_cast<long long>(field.width) - prefix_length - measure.count;
    const bool left = (field.flags & FlagLeft) != 0;
    const bool zeros = !left && zero_pad_allowed && (field.flags & FlagZero) != 0;
    if(!left && !zeros) sink.repeat(' ', padding);
    sink.text(prefix, prefix_length);
    if(zeros) sink.repeat('0', padding);
    body(sink);
    if(left) sink.repeat(' ', padding);
}

/* d i u o x X b B p. `conversion` picks base, digit case and prefix. */
void format_integer(Sink& sink, FieldFormat field, uintmax_t magnitude, bool negative, char conversion) {
    unsigned base = 10;
    if(conversion == 'o') base = 8;
    if(conversion == 'x' || conversion == 'X' || conversion == 'p') base = 16;
    if(conversion == 'b' || conversion == 'B') base = 2;
    const char* digit_set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    char digits[64]; /* least significant first */
    int count = 0;
    for(uintmax_t v = magnitude; v != 0; v /= base) digits[count++] = digit_set[v % base];

    int precision = field.precision < 0 ? 1 : field.precision;
    if(field.precision >= 0) field.flags &= ~FlagZero;
    if(conversion == 'o' && (field.flags & FlagAlternate) && precision <= count) {
        precision = count + 1; /* the alternate form starts with a 0 */
    }
    const int leading_zeros = precision > count ? precision - count : 0;

    const bool is_signed = conversion == 'd' || conversion == 'i';
    char prefix[3] = {0, 0, 0};
    if(negative) {
        prefix[0] = '-';
    } else if(is_signed && (field.flags & FlagPlus)) {
        prefix[0] = '+';
    } else if(is_signed && (field.flags & FlagSpace)) {
        prefix[0] = ' ';
    } else if(conversion == 'p') {
        prefix[0] = '0';
        prefix[1] = 'x';
    } else if((field.flags & FlagAlternate) && magnitude != 0 && (base == 16 || base == 2)) {
        prefix[0] = '0';
        prefix[1] = conversion;
    }

    emit_field(sink, field, prefix, true, [&](Sink& out) {
        out.repeat('0', leading_zeros);
        for(int i = count - 1; i >= 0; i--) out.put(digits[i]);
    });
}

/* ---- Floating point ------------------------------------------------------
 *
 * A finite double is mantissa * 2^exponent2. Its decimal digits are found
 * exactly with a small big number: the integer part is cut into 9-digit
 * groups by repeated division by 10^9, the fraction yields 9 digits per
 * multiplication by 10^9. The first kExactDigits + 1 significant digits are
 * kept; the rest only tell whether anything non-zero follows, which is all
 * that rounding to nearest, ties to even, needs.
 */
constexpr int kExactDigits = 40;
constexpr int kLimbs = 35;    /* 1120 bits: the integer part or the fraction of any double */
constexpr int kGroupRing = 6; /* 9-digit groups that cover kExactDigits + 1 digits */
constexpr uint32_t kGroup = 1000000000u;

struct Decimal {
    uint8_t digit[kExactDigits + 1];
    int count;    /* digits stored; every later digit is 0 (or beyond the exact range) */
    int exponent; /* power of ten of digit[0] */
    int position; /* power of ten of the next digit pushed */
    bool sticky;  /* a non-zero digit was dropped after the stored ones */

    void push(unsigned d) {
        if(count == 0) {
            if(d == 0) {
                position--; /* leading zero */
                return;
            }
            exponent = position;
        }
        if(count <= kExactDigits) {
            digit[count++] = static_cast<uint8_t>(d);
        } else if(d != 0) {
            sticky = true;
        }
        position--;
    }
    void push_group(uint32_t group) {
        for(uint32_t scale = kGroup / 10; scale != 0; scale /= 10) push(group / scale % 10);
    }
    bool full() const { return count > kExactDigits; }
    char at(long long index) const {
        return static_cast<char>('0' + (index >= 0 && index < count ? digit[index] : 0));
    }
};

/* limb[0] is the least significant 32 bits. */
uint32_t divide_small(uint32_t* limb, int& used, uint32_t divisor) {
    uint64_t remainder = 0;
    for(int i = used - 1; i >= 0; i--) {
        const uint64_t current = remainder << 32 | limb[i];
        limb[i] = static_cast<uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    while(used > 0 && limb[used - 1] == 0) used--;
    return static_cast<uint32_t>(remainder);
}

uint32_t multiply_small(uint32_t* limb, int used, uint32_t factor) {
    uint64_t carry = 0;
    for(int i = 0; i < used; i++) {
        const uint64_t current = static_cast<uint64_t>(limb[i]) * factor + carry;
        limb[i] = static_cast<uint32_t>(current);
        carry = current >> 32;
    }
    return static_cast<uint32_t>(carry);
}

bool is_zero(const uint32_t* limb, int used) {
    for(int i = 0; i < used; i++) {
        if(limb[i] != 0) return false;
    }
    return true;
}

/* limb = value << shift (value below 2^53). */
void load_shifted(uint32_t* limb, uint64_t value, int shift) {
    const int word = shift / 32;
    const int bit = shift % 32;
    const uint32_t low = static_cast<uint32_t>(value);
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    limb[word] = low << bit;
    limb[word + 1] = bit != 0 ? (high << bit | low >> (32 - bit)) : high;
    limb[word + 2] = bit != 0 ? high >> (32 - bit) : 0;
}

/* The leading decimal digits of a finite, non-negative value. */
void decimal_of(double value, Decimal& out) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int biased = static_cast<int>(bits >> 52 & 0x7FF);
    if(biased != 0) {
        mantissa |= uint64_t{1} << 52;
    } else {
        biased = 1; /* subnormal */
    }
    const int exponent2 = biased - 1075;

    out = Decimal{};
    uint32_t limb[kLimbs] = {};
    if(exponent2 >= 0) {
        /* An integer: only its top groups are kept, the lower ones can only
         * make the value sticky. */
        load_shifted(limb, mantissa, exponent2);
        int used = exponent2 / 32 + 3;
        uint32_t ring[kGroupRing] = {};
        int groups = 0;
        while(used > 0 && limb[used - 1] == 0) used--;
        while(used > 0) {
            const uint32_t group = divide_small(limb, used, kGroup);
            if(groups >= kGroupRing && ring[groups % kGroupRing] != 0) out.sticky = true;
            ring[groups % kGroupRing] = group;
            groups++;
        }
        out.position = 9 * groups - 1;
        for(int i = groups - 1; i >= 0 && i >= groups - kGroupRing; i--) {
            out.push_group(ring[i % kGroupRing]);
        }
        return;
    }

    const int fraction_bits = -exponent2; /* 1 ... 1074 */
    const uint64_t integer = fraction_bits < 64 ? mantissa >> fraction_bits : 0;
    const uint64_t fraction = fraction_bits < 64 ? mantissa & ((uint64_t{1} << fraction_bits) - 1)
                                                 : mantissa;
    char integer_digits[20];
    int integer_count = 0;
    for(uint64_t v = integer; v != 0; v /= 10) integer_digits[integer_count++] = static_cast<char>(v % 10);
    out.position = integer_count - 1;
    while(integer_count > 0) out.push(static_cast<unsigned>(integer_digits[--integer_count]));

    /* The fraction, aligned so that the binary point sits above the top
     * limb: each multiplication by 10^9 carries the next 9 digits out. */
    const int used = (fraction_bits + 31) / 32;
    load_shifted(limb, fraction, used * 32 - fraction_bits);
    while(!out.full() && !is_zero(limb, used)) out.push_group(multiply_small(limb, used, kGroup));
    if(!is_zero(limb, used)) out.sticky = true;
}

/* Keeps `keep` significant digits, rounding to nearest, ties to even. A
 * keep of 0 or less asks for the digit above the first one. */
void round_to(Decimal& value, long long keep) {
    if(keep > kExactDigits) keep = kExactDigits;
    if(keep < 0) {
        value.count = 0; /* far below half a unit of the last place */
        return;
    }
    const int n = static_cast<int>(keep);
    const char next = value.at(n);
    bool rest = value.sticky;
    for(int i = n + 1; i < value.count; i++) rest = rest || value.digit[i] != 0;
    const bool odd = n > 0 && (value.at(n - 1) - '0') % 2 != 0;
    const bool up = next > '5' || (next == '5' && (rest || odd));
    if(value.count > n) value.count = n;
    value.sticky = false;
    if(!up) return;
    while(value.count < n) value.digit[value.count++] = 0;
    int i = n - 1;
    while(i >= 0 && value.digit[i] == 9) value.digit[i--] = 0;
    if(i >= 0) {
        value.digit[i]++;
    } else { /* 99.9 -> 100 */
        value.digit[0] = 1;
        value.exponent++;
        if(value.count == 0) value.count = 1;
    }
}

/* f F e E g G. */
__attribute__((noinline)) void format_float(Sink& sink, const FieldFormat& field, double number,
                                            char conversion) {
    uint64_t bits;
    memcpy(&bits, &number, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G';
    const char* sign = negative                    ? "-"
                       : (field.flags & FlagPlus)  ? "+"
                       : (field.flags & FlagSpace) ? " "
                                                  : "";
    if((bits >> 52 & 0x7FF) == 0x7FF) {
        const bool nan = (bits & ((uint64_t{1} << 52) - 1)) != 0;
        const char* text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        emit_field(sink, field, sign, false, [&](Sink& out) { out.text(text, 3); });
        return;
    }

    Decimal value;
    decimal_of(negative ? -number : number, value);
    const bool alternate = (field.flags & FlagAlternate) != 0;
    long long precision = field.precision < 0 ? 6 : field.precision;
    char style = static_cast<char>(conversion | 0x20); /* lower case */

    if(style == 'g') {
        if(precision == 0) precision = 1;
        round_to(value, precision);
        const int exponent = value.count != 0 ? value.exponent : 0;
        if(exponent < precision && exponent >= -4) {
            style = 'f';
            precision = precision - 1 - exponent;
        } else {
            style = 'e';
            precision = precision - 1;
        }
        if(!alternate) { /* drop trailing zeros of the fraction */
            int last = value.count - 1;
            while(last >= 0 && value.digit[last] == 0) last--;
            long long needed = style == 'f' ? last - exponent : last;
            if(needed < 0) needed = 0;
            if(needed < precision) precision = needed;
        }
    } else if(style == 'e') {
        round_to(value, precision + 1);
    } else {
        round_to(value, value.exponent + 1 + precision);
    }

    const int exponent = value.count != 0 ? value.exponent : 0;
    const bool point = precision > 0 || alternate;
    emit_field(sink, field, sign, true, [&](Sink& out) {
        if(style == 'f') {
            if(exponent < 0) out.put('0');
            for(int i = 0; i <= exponent; i++) out.put(value.at(i));
            if(point) out.put('.');
            for(long long i = 0; i < precision; i++) out.put(value.at(exponent + 1 + i));
            return;
        }
        out.put(value.at(0));
        if(point) out.put('.');
        for(long long i = 1; i <= precision; i++) out.put(value.at(i));
        out.put(upper ? 'E' : 'e');
        out.put(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if(magnitude >= 100) out.put(static_cast<char>('0' + magnitude / 100));
        out.put(static_cast<char>('0' + magnitude / 10 % 10));
        out.put(static_cast<char>('0' + magnitude % 10));
    });
}

/* ---- Format parsing ------------------------------------------------------ */

/* Reads decimal digits; false when the number does not fit an int. */
bool parse_number(const char*& format, int& number) {
    for(; *format >= '0' && *format <= '9'; format++) {
        const int digit = *format - '0';
        if(number > (INT_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    return true;
}

Length parse_length(const char*& format) {
    switch(*format) {
    case 'h':
        format++;
        if(*format == 'h') {
            format++;
            return Length::Char;
        }
        return Length::Short;
    case 'l':
        format++;
        if(*format == 'l') {
            format++;
            return Length::LongLong;
        }
        return Length::Long;
    case 'z': format++; return Length::Size;
    case 't': format++; return Length::PtrDiff;
    case 'j': format++; return Length::Max;
    case 'L': format++; return Length::LongDouble;
    default: return Length::Default;
    }
}

} // namespace

int umbo_vformat(UmboFormatOutput output, void* context, const char* format, va_list args) {
    Sink sink{output, context, 0};
    va_list ap;
    va_copy(ap, args);
    bool error = false;

    while(*format != '\0' && !error) {
        if(*format != '%') {
            sink.put(*format++);
            continue;
        }
        format++;

        FieldFormat field{0, 0, -1};
        for(const char* flag; *format != '\0' && (flag = strchr(kFlagCharacters, *format)); format++) {
            field.flags |= 1u << (flag - kFlagCharacters);
        }
        if(*format == '*') {
            format++;
            const int width = va_arg(ap, int);
            if(width < 0) field.flags |= FlagLeft;
            error = width == INT_MIN;
            field.width = width < 0 && !error ? -width : width;
        } else {
            error = !parse_number(format, field.width);
        }
        if(*format == '.') {
            format++;
            field.precision = 0;
            if(*format == '*') {
                format++;
                const int precision = va_arg(ap, int);
                field.precision = precision < 0 ? -1 : precision;
            } else {
                error = error || !parse_number(format, field.precision);
            }
        }
        const Length length = parse_length(format);
        const char conversion = *format;
        if(error || conversion == '\0') {
            error = true;
            break;
        }
        format++;

        switch(conversion) {
        case 'd':
        case 'i': {
            long long value;
            switch(length) {
            case Length::Char: value = static_cast<signed char>(va_arg(ap, int)); break;
            case Length::Short: value = static_cast<short>(va_arg(ap, int)); break;
            case Length::Long: value = va_arg(ap, long); break;
            case Length::LongLong: value = va_arg(ap, long long); break;
            case Length::Size:
            case Length::PtrDiff: value = va_arg(ap, ptrdiff_t); break;
            case Length::Max: value = va_arg(ap, intmax_t); break;
            case Length::LongDouble: error = true; continue; /* ends the loop */
            default: value = va_arg(ap, int); break;
            }
            const uintmax_t magnitude = value < 0 ? 0 - static_cast<uintmax_t>(value)
                                                  : static_cast<uintmax_t>(value);
            format_integer(sink, field, magnitude, value < 0, conversion);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'b':
        case 'B': {
            uintmax_t value;
            switch(length) {
            case Length::Char: value = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case Length::Short: value = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case Length::Long: value = va_arg(ap, unsigned long); break;
            case Length::LongLong: value = va_arg(ap, unsigned long long); break;
            case Length::Size: value = va_arg(ap, size_t); break;
            case Length::PtrDiff: value = static_cast<size_t>(va_arg(ap, ptrdiff_t)); break;
            case Length::Max: value = va_arg(ap, uintmax_t); break;
            case Length::LongDouble: error = true; continue; /* ends the loop */
            default: value = va_arg(ap, unsigned); break;
            }
            format_integer(sink, field, value, false, conversion);
            break;
        }
        case 'p':
            field.precision = static_cast<int>(2 * sizeof(void*));
            format_integer(sink, field, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false, 'p');
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(ap, int));
            emit_field(sink, field, "", false, [&](Sink& out) { out.put(c); });
            break;
        }
        case 's': {
            if(length != Length::Default) {
                error = true; /* no wide strings */
                break;
            }
            const char* text = va_arg(ap, const char*);
            if(text == nullptr) text = "(null)";
            int n = 0;
            while((field.precision < 0 || n < field.precision) && text[n] != '\0') n++;
            emit_field(sink, field, "", false, [&](Sink& out) { out.text(text, n); });
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            const double value = length == Length::LongDouble
                                     ? static_cast<double>(va_arg(ap, long double))
                                     : va_arg(ap, double);
            format_float(sink, field, value, conversion);
            break;
        }
        case '%': sink.put('%'); break;
        default: error = true; break; /* unknown, %n, %a */
        }
    }

    va_end(ap);
    return error ? -1 : sink.count;
}

int umbo_format(UmboFormatOutput output, void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = umbo_vformat(output, context, format, args);
    va_end(args);
    return result;
}

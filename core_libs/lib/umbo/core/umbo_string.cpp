/*
 * UmboString storage.
 *
 * The object is three machine words:
 *   heap mode:   size (characters), capacity (bytes, terminator included),
 *                buffer pointer;
 *   inline mode: the buffer pointer is null; the first 8 bytes of the object
 *                hold up to 6 characters, their terminator and, in byte 7,
 *                the length. The inline capacity is 7 bytes.
 * A zero-filled object is therefore a valid empty inline string.
 *
 * Invariants checked on entry of every operation: the byte at `size` is NUL
 * and `size` is below the capacity.
 */
#include "umbo/core/umbo_string.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

struct UmboString {
    size_t size;     /* heap mode only; inline mode: text bytes */
    size_t capacity; /* heap mode only; inline mode: text bytes on 32-bit targets */
    char* buffer;    /* null: inline mode */
};

static_assert(sizeof(UmboString) == 3 * sizeof(void*), "UmboString is three machine words");
static_assert(std::is_standard_layout_v<UmboString> && std::is_trivially_copyable_v<UmboString>,
              "UmboString is a plain record");

/* A failed check stops the system through the assertion hook; the crash text
 * is the condition as written here. Always compiled in, unlike assert(). */
#define UMBO_STRING_CHECK(condition)                                          \
    do {                                                                      \
        if(__builtin_expect(!(condition), 0)) {                               \
            __assert_func(__FILE__, __LINE__, __func__, #condition);          \
        }                                                                     \
    } while(0)

namespace {

constexpr size_t kInlineCapacity = 7;   /* bytes, terminator included */
constexpr size_t kInlineLengthByte = 7; /* index of the length in the inline area */
static_assert(kInlineLengthByte < 2 * sizeof(size_t) && kInlineCapacity <= kInlineLengthByte,
              "the inline area lies in the first two words");

inline bool is_inline(const UmboString* string) {
    return string->buffer == nullptr;
}

/* The inline area is the object's own first bytes. */
inline char* inline_text(UmboString* string) {
    return reinterpret_cast<char*>(string);
}

inline const char* inline_text(const UmboString* string) {
    return reinterpret_cast<const char*>(string);
}

inline char* text_of(UmboString* string) {
    return is_inline(string) ? inline_text(string) : string->buffer;
}

inline const char* text_of(const UmboString* string) {
    return is_inline(string) ? inline_text(string) : string->buffer;
}

inline size_t size_of(const UmboString* string) {
    return is_inline(string)
               ? static_cast<unsigned char>(inline_text(string)[kInlineLengthByte])
               : string->size;
}

inline size_t capacity_of(const UmboString* string) {
    return is_inline(string) ? kInlineCapacity : string->capacity;
}

/* Sets the size and writes the terminator; the caller made room. */
inline void set_size(UmboString* string, size_t size) {
    if(is_inline(string)) {
        inline_text(string)[size] = '\0';
        inline_text(string)[kInlineLengthByte] = static_cast<char>(size);
    } else {
        string->buffer[size] = '\0';
        string->size = size;
    }
}

/* Handle and invariants; every public operation starts here. */
inline void check_string(const UmboString* string) {
    UMBO_STRING_CHECK(string != nullptr);
    const size_t size = size_of(string);
    const size_t capacity = capacity_of(string);
    const char* text = text_of(string);
    UMBO_STRING_CHECK(size < capacity);
    UMBO_STRING_CHECK(text[size] == '\0');
}

inline size_t add_or_abort(size_t a, size_t b) {
    size_t sum = 0;
    if(__builtin_add_overflow(a, b, &sum)) {
        abort();
    }
    return sum;
}

/* True when `pointer` lies within the string's content or on its terminator. */
inline bool points_into(const UmboString* string, const char* pointer) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(text_of(string));
    const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    return at >= start && at <= start + size_of(string);
}

/* Makes room for `needed` bytes (terminator included): a buffer that is too
 * small is reallocated to needed + needed/2 bytes. Content and size are kept;
 * storage never shrinks. Overflow or a failed allocation stops the system. */
void reserve(UmboString* string, size_t needed) {
    const size_t capacity = capacity_of(string);
    if(needed <= capacity) {
        return;
    }
    const size_t grown = needed + needed / 2;
    if(grown <= capacity || grown < needed) {
        abort();
    }
    if(is_inline(string)) {
        char* buffer = static_cast<char*>(malloc(grown));
        if(buffer == nullptr) {
            abort();
        }
        const size_t size = size_of(string);
        memcpy(buffer, inline_text(string), size + 1);
        string->size = size;
        string->capacity = grown;
        string->buffer = buffer;
    } else {
        char* buffer = static_cast<char*>(realloc(string->buffer, grown));
        if(buffer == nullptr) {
            abort();
        }
        string->buffer = buffer;
        string->capacity = grown;
    }
}

/* Content replaced by `length` bytes at `source`, which may lie inside the
 * string itself (then no reallocation is needed: length < capacity). */
void assign(UmboString* string, const char* source, size_t length) {
    reserve(string, add_or_abort(length, 1));
    memmove(text_of(string), source, length);
    set_size(string, length);
}

/* Appends `length` bytes at `source`, which may lie inside the string. */
void append(UmboString* string, const char* source, size_t length) {
    const size_t size = size_of(string);
    const bool own = points_into(string, source);
    const size_t offset = own ? static_cast<size_t>(source - text_of(string)) : 0;
    reserve(string, add_or_abort(add_or_abort(size, length), 1));
    char* text = text_of(string);
    if(own) {
        source = text + offset;
    }
    memmove(text + size, source, length);
    set_size(string, size + length);
}

} // namespace

UmboString* umbo_string_alloc(void) {
    UmboString* string = static_cast<UmboString*>(malloc(sizeof(UmboString)));
    if(string == nullptr) {
        abort();
    }
    *string = UmboString{};
    return string;
}

UmboString* umbo_string_alloc_set(const UmboString* source) {
    check_string(source);
    UmboString* string = umbo_string_alloc();
    assign(string, text_of(source), size_of(source));
    return string;
}

UmboString* umbo_string_alloc_set_str(const char* text) {
    UMBO_STRING_CHECK(text != nullptr);
    UmboString* string = umbo_string_alloc();
    assign(string, text, strlen(text));
    return string;
}

void umbo_string_free(UmboString* string) {
    check_string(string);
    free(string->buffer);
    free(string);
}

void umbo_string_reset(UmboString* string) {
    check_string(string);
    free(string->buffer);
    *string = UmboString{};
}

void umbo_string_move(UmboString* destination, UmboString* source) {
    check_string(destination);
    check_string(source);
    UMBO_STRING_CHECK(destination != source);
    free(destination->buffer);
    *destination = *source; /* carries inline text, or size, capacity and buffer */
    free(source);
}

const char* umbo_string_get_cstr(const UmboString* string) {
    check_string(string);
    return text_of(string);
}

size_t umbo_string_size(const UmboString* string) {
    check_string(string);
    return size_of(string);
}

bool umbo_string_empty(const UmboString* string) {
    check_string(string);
    return size_of(string) == 0;
}

char umbo_string_get_char(const UmboString* string, size_t index) {
    check_string(string);
    const size_t size = size_of(string);
    UMBO_STRING_CHECK(index < size);
    return text_of(string)[index];
}

void umbo_string_set(UmboString* destination, const UmboString* source) {
    check_string(destination);
    check_string(source);
    if(destination == source) {
        return;
    }
    assign(destination, text_of(source), size_of(source));
}

void umbo_string_set_str(UmboString* string, const char* text) {
    check_string(string);
    UMBO_STRING_CHECK(text != nullptr);
    assign(string, text, strlen(text));
}

void umbo_string_set_n(UmboString* destination, const UmboString* source, size_t offset,
                       size_t length) {
    check_string(destination);
    check_string(source);
    const size_t source_size = size_of(source);
    UMBO_STRING_CHECK(offset <= source_size);
    const size_t available = source_size - offset;
    assign(destination, text_of(source) + offset, length < available ? length : available);
}

void umbo_string_push_back(UmboString* string, char c) {
    check_string(string);
    if(c == '\0') {
        return; /* the terminator cannot be part of the content */
    }
    append(string, &c, 1);
}

void umbo_string_cat(UmboString* string, const UmboString* other) {
    check_string(string);
    check_string(other);
    append(string, text_of(other), size_of(other));
}

void umbo_string_cat_str(UmboString* string, const char* text) {
    check_string(string);
    UMBO_STRING_CHECK(text != nullptr);
    append(string, text, strlen(text));
}

int umbo_string_printf(UmboString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = umbo_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int umbo_string_vprintf(UmboString* string, const char* format, va_list args) {
    check_string(string);
    UMBO_STRING_CHECK(format != nullptr);

    /* First pass into the buffer as it is. */
    size_t capacity = capacity_of(string);
    va_list first;
    va_copy(first, args);
    int result = vsnprintf(text_of(string), capacity, format, first);
    va_end(first);
    if(result < 0) {
        set_size(string, 0);
        return result;
    }

    size_t length = static_cast<size_t>(result);
    if(length >= capacity) {
        /* Truncated: grow for the whole text and format again. */
        set_size(string, 0);
        reserve(string, length + 1);
        capacity = capacity_of(string);
        result = vsnprintf(text_of(string), capacity, format, args);
        if(result < 0) {
            set_size(string, 0);
            return result;
        }
        length = static_cast<size_t>(result);
        UMBO_STRING_CHECK(length < capacity);
    }
    set_size(string, length);
    return result;
}

int umbo_string_cat_printf(UmboString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = umbo_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int umbo_string_cat_vprintf(UmboString* string, const char* format, va_list args) {
    check_string(string);
    UMBO_STRING_CHECK(format != nullptr);
    UmboString* formatted = umbo_string_alloc();
    const int result = umbo_string_vprintf(formatted, format, args);
    if(result >= 0) {
        append(string, text_of(formatted), size_of(formatted));
    }
    umbo_string_free(formatted);
    return result;
}

int umbo_string_cmp(const UmboString* string, const UmboString* other) {
    check_string(string);
    check_string(other);
    return strcmp(text_of(string), text_of(other));
}

int umbo_string_cmp_str(const UmboString* string, const char* text) {
    check_string(string);
    UMBO_STRING_CHECK(text != nullptr);
    return strcmp(text_of(string), text);
}

bool umbo_string_equal(const UmboString* string, const UmboString* other) {
    check_string(string);
    check_string(other);
    const size_t size = size_of(string);
    return size == size_of(other) && memcmp(text_of(string), text_of(other), size) == 0;
}

bool umbo_string_start_with(const UmboString* string, const UmboString* prefix) {
    check_string(string);
    check_string(prefix);
    const size_t prefix_size = size_of(prefix);
    return prefix_size <= size_of(string) &&
           memcmp(text_of(string), text_of(prefix), prefix_size) == 0;
}

size_t umbo_string_search_char(const UmboString* string, char c, size_t start) {
    check_string(string);
    const size_t size = size_of(string);
    UMBO_STRING_CHECK(start <= size);
    const char* text = text_of(string);
    const void* found = memchr(text + start, c, size - start);
    if(found == nullptr) {
        return UMBO_STRING_NOT_FOUND;
    }
    return static_cast<size_t>(static_cast<const char*>(found) - text);
}

size_t umbo_string_search_str(const UmboString* string, const char* needle, size_t start) {
    check_string(string);
    UMBO_STRING_CHECK(needle != nullptr);
    const size_t size = size_of(string);
    UMBO_STRING_CHECK(start <= size);
    const char* text = text_of(string);
    const char* found = strstr(text + start, needle);
    if(found == nullptr) {
        return UMBO_STRING_NOT_FOUND;
    }
    return static_cast<size_t>(found - text);
}

void umbo_string_replace_at(UmboString* string, size_t position, size_t length, const char* text) {
    check_string(string);
    UMBO_STRING_CHECK(text != nullptr);
    const size_t size = size_of(string);
    UMBO_STRING_CHECK(position <= size && length <= size - position);

    const size_t text_length = strlen(text);
    /* Replacement text taken from the string itself would be overwritten (or
     * moved by a reallocation) while the tail shifts: work from a copy. */
    char* copy = nullptr;
    if(points_into(string, text)) {
        copy = static_cast<char*>(malloc(text_length + 1));
        if(copy == nullptr) {
            abort();
        }
        memcpy(copy, text, text_length + 1);
        text = copy;
    }

    const size_t tail = size - position - length;
    const size_t new_size = add_or_abort(size - length, text_length);
    reserve(string, add_or_abort(new_size, 1));
    char* content = text_of(string);
    memmove(content + position + text_length, content + position + length, tail);
    memcpy(content + position, text, text_length);
    set_size(string, new_size);
    free(copy);
}

void umbo_string_left(UmboString* string, size_t index) {
    check_string(string);
    if(index < size_of(string)) {
        set_size(string, index);
    }
}

void umbo_string_right(UmboString* string, size_t index) {
    check_string(string);
    const size_t size = size_of(string);
    if(index >= size) {
        set_size(string, 0);
        return;
    }
    char* text = text_of(string);
    memmove(text, text + index, size - index);
    set_size(string, size - index);
}

void umbo_string_mid(UmboString* string, size_t index, size_t length) {
    umbo_string_right(string, index);
    umbo_string_left(string, length);
}

void umbo_string_trim(UmboString* string, const char* characters) {
    check_string(string);
    UMBO_STRING_CHECK(characters != nullptr);
    char* text = text_of(string);
    size_t size = size_of(string);
    /* The content holds no NUL, so strchr() never matches the set's terminator. */
    while(size > 0 && strchr(characters, text[size - 1]) != nullptr) {
        size--;
    }
    size_t leading = 0;
    while(leading < size && strchr(characters, text[leading]) != nullptr) {
        leading++;
    }
    if(leading > 0) {
        memmove(text, text + leading, size - leading);
        size -= leading;
    }
    set_size(string, size);
}

namespace {

inline uint32_t load_le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t load_le16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t rotate_left(uint32_t value, unsigned bits) {
    return (value << bits) | (value >> (32 - bits));
}

constexpr uint32_t kHashSeed = 0x811c9dc5u;
constexpr uint32_t kHashMultiplier = 709607u;

} // namespace

uint32_t umbo_string_hash(const UmboString* string) {
    check_string(string);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text_of(string));
    size_t remaining = size_of(string);
    /* Word reads: the target reads whole words, so the content must be aligned.
     * Heap buffers and the inline area always are. */
    UMBO_STRING_CHECK(remaining <= 4 || (reinterpret_cast<uintptr_t>(p) & 3u) == 0);

    uint32_t h = kHashSeed;
    while(remaining >= 8) {
        const uint32_t a = load_le32(p);
        const uint32_t b = load_le32(p + 4);
        h = (h ^ (b ^ rotate_left(a, 5))) * kHashMultiplier;
        p += 8;
        remaining -= 8;
    }
    if(remaining >= 4) {
        h = (h ^ load_le32(p)) * kHashMultiplier;
        p += 4;
        remaining -= 4;
    }
    if(remaining >= 2) {
        h = (h ^ load_le16(p)) * kHashMultiplier;
        p += 2;
        remaining -= 2;
    }
    if(remaining >= 1) {
        h = (h ^ p[0]) * kHashMultiplier;
    }
    return h ^ (h >> 16);
}

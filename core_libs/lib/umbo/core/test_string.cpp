// Tests of UmboString. They run in an Umbo thread on a started kernel: the
// strings live on the firmware heap and checks end in the crash report.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "umbo/core/memmgr_heap.h"
#include "umbo/core/thread.h"
#include "umbo/core/umbo_string.h"

namespace {

// The object is three machine words; in heap mode they are size, capacity
// and buffer pointer, and a null pointer word marks inline mode.
struct StringWords {
    size_t size;
    size_t capacity;
    // In inline mode this word is null; the other two words then hold the text.
    const char* buffer;
};

// memcpy reads the object's first three words without depending on its declared layout.
StringWords words_of(const UmboString* string) {
    StringWords words;
    memcpy(&words, string, sizeof(words));
    return words;
}

// Both must hold: a null pointer word, and a C string that begins at the object's own address.
bool is_inline(const UmboString* string) {
    // Inline text lives in the object itself.
    return words_of(string).buffer == nullptr &&
           umbo_string_get_cstr(string) == reinterpret_cast<const char*>(string);
}

// Built from size, not from the terminator, so any drop in size shows up.
std::string content(const UmboString* string) {
    return std::string(umbo_string_get_cstr(string), umbo_string_size(string));
}

// Every test checks that the strings it used gave all their memory back: the
// test thread's allocations are traced and its balance must not change.
class UmboStringTest : public testing::Test {
protected:
    // The all-ones value that the tracer reports for an untraced thread.
    static constexpr size_t kNotTraced = 0xFFFFFFFF;

    // Enables tracing only when the thread is untraced, since enabling twice is fatal, and records
    // the starting balance.
    void SetUp() override {
        thread_ = umbo_thread_get_current_id();
        if(memmgr_heap_get_thread_memory(thread_) == kNotTraced) {
            memmgr_heap_enable_thread_trace(thread_);
            enabled_trace_ = true;
        }
        balance_ = memmgr_heap_get_thread_memory(thread_);
    }

    // Owned strings are freed before the leak check, so they are not counted as leaks; tracing is
    // turned off only if this fixture turned it on.
    void TearDown() override {
        for(UmboString* string : owned_) {
            umbo_string_free(string);
        }
        owned_.clear();
        EXPECT_EQ(memmgr_heap_get_thread_memory(thread_), balance_) << "heap memory leaked";
        if(enabled_trace_) {
            memmgr_heap_disable_thread_trace(thread_);
        }
    }

    // A string freed when the test ends (before the leak check).
    UmboString* make(const char* text = "") {
        // Registered in owned_ so TearDown frees it.
        UmboString* string = umbo_string_alloc_set_str(text);
        owned_.push_back(string);
        return string;
    }

    UmboThreadId thread_ = nullptr;
    size_t balance_ = 0;
    bool enabled_trace_ = false;
    std::vector<UmboString*> owned_;
};

TEST_F(UmboStringTest, ShortTextStaysInlineAndGrowsByHalf) {
    UmboString* string = umbo_string_alloc();
    EXPECT_TRUE(umbo_string_empty(string));
    EXPECT_EQ(umbo_string_size(string), 0u);
    EXPECT_STREQ(umbo_string_get_cstr(string), "");
    EXPECT_TRUE(is_inline(string));

    for(char c : std::string("abcdef")) {
        // Up to six characters stay inline.
        umbo_string_push_back(string, c);
        EXPECT_TRUE(is_inline(string)) << "after '" << c << "'";
    }
    EXPECT_EQ(content(string), "abcdef");
    EXPECT_EQ(strlen(umbo_string_get_cstr(string)), 6u);

    // The seventh character needs 8 bytes: 8 + 4 = 12.
    umbo_string_push_back(string, 'g');
    ASSERT_FALSE(is_inline(string));
    // 7 characters + NUL need 8 bytes; half of 8 is added, so 12.
    EXPECT_EQ(words_of(string).capacity, 12u);
    EXPECT_EQ(words_of(string).size, 7u);
    EXPECT_EQ(content(string), "abcdefg");

    // Up to 11 characters fit the same buffer; the 12th needs 13 bytes: 13 + 6.
    const char* buffer = words_of(string).buffer;
    // "abcdefghijk" is 11 characters + NUL = 12, which fits the same buffer.
    umbo_string_cat_str(string, "hijk");
    EXPECT_EQ(words_of(string).buffer, buffer);
    EXPECT_EQ(words_of(string).capacity, 12u);
    umbo_string_push_back(string, 'l');
    // 12 characters + NUL = 13, plus 13 / 2 = 6, gives 19.
    EXPECT_EQ(words_of(string).capacity, 19u);
    EXPECT_EQ(content(string), "abcdefghijkl");

    // Buffers never shrink; only a reset gives the storage back.
    umbo_string_set_str(string, "x");
    EXPECT_FALSE(is_inline(string));
    EXPECT_EQ(words_of(string).capacity, 19u);
    EXPECT_EQ(content(string), "x");
    // The reset releases the buffer and returns to inline mode.
    umbo_string_reset(string);
    EXPECT_TRUE(is_inline(string));
    EXPECT_TRUE(umbo_string_empty(string));
    umbo_string_cat_str(string, "again");
    EXPECT_EQ(content(string), "again");
    umbo_string_free(string);

    UmboString* six = umbo_string_alloc_set_str("123456");
    UmboString* seven = umbo_string_alloc_set_str("1234567");
    EXPECT_TRUE(is_inline(six));
    EXPECT_FALSE(is_inline(seven));
    // 7 + 1 = 8, plus 4, gives 12, as for the push_back growth above.
    EXPECT_EQ(words_of(seven).capacity, 12u);
    umbo_string_free(six);
    umbo_string_free(seven);
}

TEST_F(UmboStringTest, CopiesAreIndependent) {
    UmboString* source = make("a longer source text");
    // The copy is registered by hand because it was not made through make().
    UmboString* copy = umbo_string_alloc_set(source);
    owned_.push_back(copy);
    umbo_string_push_back(source, '!');
    EXPECT_EQ(content(copy), "a longer source text");
    // The copy has its own buffer: the pointers differ.
    EXPECT_NE(umbo_string_get_cstr(copy), umbo_string_get_cstr(source));

    UmboString* target = make("old");
    // set copies the content, so later changes to copy leave target alone.
    umbo_string_set(target, copy);
    umbo_string_set_str(copy, "changed");
    EXPECT_EQ(content(target), "a longer source text");
}

TEST_F(UmboStringTest, SetToItselfOrFromOwnContent) {
    // One inline and one heap text, so both storage modes are checked.
    for(const char* text : {"abc", "a text that lives on the heap"}) {
        SCOPED_TRACE(text);
        UmboString* string = make(text);
        umbo_string_set(string, string);
        EXPECT_EQ(content(string), text);

        // Source and destination are the same string: offset 1, length 2 of "abc" is "bc".
        umbo_string_set_n(string, string, 1, 2);
        EXPECT_EQ(content(string), std::string(text).substr(1, 2));

        umbo_string_set_str(string, text);
        // The new text points 2 characters into the string's own buffer.
        umbo_string_set_str(string, umbo_string_get_cstr(string) + 2);
        EXPECT_EQ(content(string), std::string(text).substr(2));

        // Appending a string to itself crosses from inline to heap for "abc".
        umbo_string_set_str(string, text);
        umbo_string_cat(string, string);
        EXPECT_EQ(content(string), std::string(text) + text);

        umbo_string_set_str(string, text);
        // The appended text is the string's own content from index 1 on.
        umbo_string_cat_str(string, umbo_string_get_cstr(string) + 1);
        EXPECT_EQ(content(string), std::string(text) + (text + 1));
    }
}

TEST_F(UmboStringTest, SetNTakesAtMostTheRemainder) {
    UmboString* source = make("command argument");
    UmboString* string = make("previous");
    struct Case {
        size_t offset;
        size_t length;
        const char* expected;
    };
    // SIZE_MAX is cut to the 8 characters that remain; an offset of 16 (the size) or a length of 0
    // gives an empty string.
    for(const Case& c : std::initializer_list<Case>{{8, 3, "arg"},
                                                    {8, SIZE_MAX, "argument"},
                                                    {0, 7, "command"},
                                                    {16, 5, ""},
                                                    {3, 0, ""}}) {
        umbo_string_set_n(string, source, c.offset, c.length);
        EXPECT_EQ(content(string), c.expected) << c.offset << "," << c.length;
    }
}

TEST_F(UmboStringTest, PushBackIgnoresNul) {
    UmboString* string = make("ab");
    // The NUL is dropped, so size stays 2 until 'c' arrives.
    umbo_string_push_back(string, '\0');
    umbo_string_push_back(string, 'c');
    EXPECT_EQ(umbo_string_size(string), 3u);
    EXPECT_STREQ(umbo_string_get_cstr(string), "abc");
}

TEST_F(UmboStringTest, LeftRightMid) {
    enum Op { Left, Right, Mid };
    struct Case {
        const char* text;
        Op op;
        size_t index;
        size_t length;
        const char* expected;
    };
    // Left keeps the first n characters and Right drops them: Right 6 of "hello world" leaves
    // "world". Mid past the end gives "", and a SIZE_MAX length is cut to the rest.
    const Case cases[] = {
        {"hello world", Left, 11, 0, "hello world"},
        {"hello world", Left, 100, 0, "hello world"},
        {"hello world", Left, 5, 0, "hello"},
        {"hello world", Left, 0, 0, ""},
        {"hello world", Right, 11, 0, ""},
        {"hello world", Right, 6, 0, "world"},
        {"hello world", Right, 0, 0, "hello world"},
        {"abcdef", Right, 2, 0, "cdef"},
        {"abcdef", Left, 2, 0, "ab"},
        {"hello world", Mid, 2, SIZE_MAX, "llo world"},
        {"hello world", Mid, 6, 3, "wor"},
        {"hello world", Mid, 20, 3, ""},
        {"abcdef", Mid, 1, 4, "bcde"},
    };
    for(const Case& c : cases) {
        UmboString* string = umbo_string_alloc_set_str(c.text);
        switch(c.op) {
        case Left: umbo_string_left(string, c.index); break;
        case Right: umbo_string_right(string, c.index); break;
        case Mid: umbo_string_mid(string, c.index, c.length); break;
        }
        EXPECT_EQ(content(string), c.expected)
            << c.text << " op " << c.op << " " << c.index << "," << c.length;
        // The result is a normal string: appending still works.
        umbo_string_push_back(string, '.');
        EXPECT_EQ(content(string), std::string(c.expected) + ".");
        umbo_string_free(string);
    }
}

TEST_F(UmboStringTest, Search) {
    // Layout: "GET /a" is 0..5, CRLF at 6..7, "Host" at 8..11, CRLF at 12..13; the size is 14.
    UmboString* request = make("GET /a\r\nHost\r\n");
    const size_t size = umbo_string_size(request);
    EXPECT_EQ(UMBO_STRING_NOT_FOUND, SIZE_MAX);

    EXPECT_EQ(umbo_string_search_str(request, "\r\n", 0), 6u);
    // A match that begins at the start index is found.
    EXPECT_EQ(umbo_string_search_str(request, "\r\n", 6), 6u);
    EXPECT_EQ(umbo_string_search_str(request, "\r\n", 7), 12u);
    // From 13 only "\n" remains, so the two-character needle cannot match.
    EXPECT_EQ(umbo_string_search_str(request, "\r\n", 13), UMBO_STRING_NOT_FOUND);
    // A start equal to the size is allowed and finds nothing.
    EXPECT_EQ(umbo_string_search_str(request, "\r\n", size), UMBO_STRING_NOT_FOUND);
    EXPECT_EQ(umbo_string_search_str(request, "Hostx", 0), UMBO_STRING_NOT_FOUND);
    // An empty needle matches at the start index.
    EXPECT_EQ(umbo_string_search_str(request, "", 3), 3u);

    EXPECT_EQ(umbo_string_search_char(request, '/', 0), 4u);
    EXPECT_EQ(umbo_string_search_char(request, 'G', 0), 0u);
    EXPECT_EQ(umbo_string_search_char(request, 'G', 1), UMBO_STRING_NOT_FOUND);
    // The search from 8 skips the '\n' at 7 and finds the one at 13.
    EXPECT_EQ(umbo_string_search_char(request, '\n', 8), 13u);
    EXPECT_EQ(umbo_string_search_char(request, '\n', size), UMBO_STRING_NOT_FOUND);
    // The terminating NUL is not part of the content, so it is not found.
    EXPECT_EQ(umbo_string_search_char(request, '\0', 0), UMBO_STRING_NOT_FOUND);

    UmboString* empty = make();
    EXPECT_EQ(umbo_string_search_char(empty, 'a', 0), UMBO_STRING_NOT_FOUND);
    EXPECT_EQ(umbo_string_search_str(empty, "a", 0), UMBO_STRING_NOT_FOUND);
}

TEST_F(UmboStringTest, Trim) {
    const char* blanks = "  \n\r\t";
    const struct {
        const char* text;
        const char* set;
        const char* expected;
    } cases[] = {
        {"  \thelp \r\n", blanks, "help"},
        {"   \t \r\n", blanks, ""},
        {"", blanks, ""},
        {"help", blanks, "help"},
        {"\n\nab c\t", blanks, "ab c"},
        {"xxhelpxyx", "xy", "help"},
        {"  help  ", "", "  help  "},
    };
    // Any character in the set is trimmed from both ends; an empty set trims nothing, and an
    // all-blank text becomes empty.
    for(const auto& c : cases) {
        UmboString* string = umbo_string_alloc_set_str(c.text);
        umbo_string_trim(string, c.set);
        EXPECT_EQ(content(string), c.expected) << '"' << c.text << '"';
        umbo_string_free(string);
    }
}

TEST_F(UmboStringTest, PrintfGrowsOnceAndReplaces) {
    const std::string hundred(100, 'x');
    UmboString* string = make();
    // The return value is the number of characters written.
    EXPECT_EQ(umbo_string_printf(string, "%s", hundred.c_str()), 100);
    EXPECT_EQ(content(string), hundred);
    // One growth straight to 101 + 50 bytes.
    EXPECT_EQ(words_of(string).capacity, 151u);

    // The shorter result reuses the buffer, so capacity stays 151.
    EXPECT_EQ(umbo_string_printf(string, "%d-%s", 42, "ok"), 5);
    EXPECT_EQ(content(string), "42-ok");
    EXPECT_EQ(words_of(string).capacity, 151u);

    UmboString* small = make("previous text on the heap");
    // The old heap text is replaced entirely by the single "7".
    EXPECT_EQ(umbo_string_printf(small, "%u", 7u), 1);
    EXPECT_EQ(content(small), "7");

    // Inline: six characters fit, seven leave the object.
    UmboString* inline_string = make();
    // Six characters fit inline; the seventh moves the string to the heap.
    EXPECT_EQ(umbo_string_printf(inline_string, "%06d", 12), 6);
    EXPECT_TRUE(is_inline(inline_string));
    EXPECT_EQ(content(inline_string), "000012");
    EXPECT_EQ(umbo_string_printf(inline_string, "%07d", 12), 7);
    EXPECT_FALSE(is_inline(inline_string));
    EXPECT_EQ(content(inline_string), "0000012");
}

TEST_F(UmboStringTest, CatPrintfAppends) {
    UmboString* string = make("x=");
    // The return value counts only the appended characters: ", mask=beef" is 11.
    EXPECT_EQ(umbo_string_cat_printf(string, "%d", 42), 2);
    EXPECT_EQ(umbo_string_cat_printf(string, ", %s=%x", "mask", 0xbeefu), 11);
    EXPECT_EQ(content(string), "x=42, mask=beef");
    EXPECT_EQ(umbo_string_cat_printf(string, "%s", ""), 0);
    EXPECT_EQ(content(string), "x=42, mask=beef");
    // The arguments may come from the string itself.
    EXPECT_EQ(umbo_string_cat_printf(string, "|%s", umbo_string_get_cstr(string)), 16);
    // 15 + 1 + 15 = 31 characters: the argument was read before the string changed.
    EXPECT_EQ(content(string), "x=42, mask=beef|x=42, mask=beef");
}

TEST_F(UmboStringTest, FormatErrorEmptiesOrKeeps) {
    // Built at run time so that the compiler's format check lets it through.
    char bad_format[] = "value %? here";
    // Index 7 is the character after '%', so the format becomes "%k".
    bad_format[7] = 'k';

    UmboString* string = make("previous text on the heap");
    // A failed printf leaves the string empty, whether it was heap-stored or inline.
    EXPECT_LT(umbo_string_printf(string, bad_format, 1), 0);
    EXPECT_TRUE(umbo_string_empty(string));
    EXPECT_STREQ(umbo_string_get_cstr(string), "");

    UmboString* inline_string = make("abc");
    EXPECT_LT(umbo_string_printf(inline_string, bad_format, 1), 0);
    EXPECT_TRUE(umbo_string_empty(inline_string));

    UmboString* kept = make("keep");
    EXPECT_LT(umbo_string_cat_printf(kept, bad_format, 1), 0);
    // A failed cat_printf keeps the earlier content.
    EXPECT_EQ(content(kept), "keep");
}

TEST_F(UmboStringTest, CompareEqualStartWith) {
    UmboString* abc = make("abc");
    UmboString* abcd = make("abcd");
    UmboString* empty = make();
    // "abc" reached by shrinking a heap string compares like a fresh one.
    UmboString* shrunk = make("abc and a long tail");
    umbo_string_left(shrunk, 3);

    EXPECT_FALSE(umbo_string_equal(abc, abcd));
    EXPECT_FALSE(umbo_string_equal(abcd, abc));
    // Content is compared, not storage mode: shrunk still lives on the heap.
    EXPECT_TRUE(umbo_string_equal(abc, shrunk));
    EXPECT_TRUE(umbo_string_equal(empty, empty));
    EXPECT_FALSE(umbo_string_equal(empty, abc));

    EXPECT_LT(umbo_string_cmp(abc, abcd), 0);
    EXPECT_GT(umbo_string_cmp(abcd, abc), 0);
    EXPECT_EQ(umbo_string_cmp(abc, shrunk), 0);
    EXPECT_LT(umbo_string_cmp_str(abc, "abd"), 0);
    EXPECT_GT(umbo_string_cmp_str(abc, "ab"), 0);
    EXPECT_EQ(umbo_string_cmp_str(abc, "abc"), 0);
    // Any non-empty string compares greater than "".
    EXPECT_GT(umbo_string_cmp_str(abc, ""), 0);

    // The empty string is a prefix of every string, itself included.
    EXPECT_TRUE(umbo_string_start_with(abc, empty));
    EXPECT_TRUE(umbo_string_start_with(empty, empty));
    EXPECT_TRUE(umbo_string_start_with(abcd, abc));
    EXPECT_TRUE(umbo_string_start_with(abc, abc));
    EXPECT_FALSE(umbo_string_start_with(abc, abcd));
    EXPECT_FALSE(umbo_string_start_with(empty, abc));
    UmboString* abd = make("abd");
    EXPECT_FALSE(umbo_string_start_with(abcd, abd));
}

TEST_F(UmboStringTest, HashVectors) {
    // Values cover each tail path: none, 1, 2+1, 4, one whole block, and a
    // block followed by 4+2+1.
    const struct {
        const char* text;
        uint32_t hash;
    } vectors[] = {
        {"", 0x811c1cd9u},       {"abc", 0x56aed2d7u},        {"top", 0xa84470d5u},
        {"help", 0xb0a84bb3u},   {"free", 0x06e893fdu},       {"abcdefgh", 0xf027f373u},
        {"abcdefghijklmno", 0xa387dca4u},
    };
    for(const auto& v : vectors) {
        UmboString* string = umbo_string_alloc_set_str(v.text);
        // Each text is hashed through a fresh string.
        EXPECT_EQ(umbo_string_hash(string), v.hash) << '"' << v.text << '"';
        umbo_string_free(string);
    }
    // The hash depends on the content only, not on the storage mode.
    UmboString* shrunk = make("abc and a long tail");
    umbo_string_left(shrunk, 3);
    // Same value as the inline "abc" in the table above.
    EXPECT_EQ(umbo_string_hash(shrunk), 0x56aed2d7u);
}

TEST_F(UmboStringTest, MoveTakesOverTheBuffer) {
    UmboString* destination = umbo_string_alloc_set_str("destination text on the heap");
    UmboString* source = umbo_string_alloc_set_str("source text on the heap");
    const char* buffer = umbo_string_get_cstr(source);
    umbo_string_move(destination, source);
    // The destination now uses the source's buffer itself; nothing is copied.
    EXPECT_EQ(umbo_string_get_cstr(destination), buffer);
    EXPECT_EQ(content(destination), "source text on the heap");

    // An inline source carries its text; the destination's heap buffer goes.
    UmboString* short_source = umbo_string_alloc_set_str("abc");
    umbo_string_move(destination, short_source);
    EXPECT_EQ(content(destination), "abc");
    EXPECT_TRUE(is_inline(destination));
    // "abcdefgh" is 8 characters, more than inline holds, so the destination moves back to the
    // heap.
    umbo_string_cat_str(destination, "defgh");
    EXPECT_EQ(content(destination), "abcdefgh");
    umbo_string_free(destination);
}

TEST_F(UmboStringTest, ReplaceAt) {
    const struct {
        const char* text;
        size_t position;
        size_t length;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"hello world", 6, 5, "there", "hello there"},
        {"hello world", 0, 5, "bye", "bye world"},
        {"hello world", 5, 0, ",", "hello, world"},
        {"hello world", 6, 5, "", "hello "},
        {"hello world", 11, 0, "!", "hello world!"},
        {"hello world", 0, 11, "", ""},
        {"abc", 1, 1, "XXXXXXXX", "aXXXXXXXXc"},
        {"abcdefghijkl", 2, 8, "-", "ab-kl"},
        {"", 0, 0, "new", "new"},
    };
    // "abcdefghijkl" with 8 characters replaced from index 2 loses "cdefghij", which gives
    // "ab-kl"; position 11 on "hello world" equals the size and appends.
    for(const auto& c : cases) {
        UmboString* string = umbo_string_alloc_set_str(c.text);
        umbo_string_replace_at(string, c.position, c.length, c.replacement);
        EXPECT_EQ(content(string), c.expected)
            << c.text << " @" << c.position << "+" << c.length << " <- " << c.replacement;
        umbo_string_free(string);
    }

    // Replacement text taken from the string itself.
    UmboString* string = make("hello world");
    // The replacement points into the string itself: "world" takes the place of "hello".
    umbo_string_replace_at(string, 0, 5, umbo_string_get_cstr(string) + 6);
    EXPECT_EQ(content(string), "world world");
    // The space at 5 is replaced by the whole "world world": "world" + "world world" + "world".
    umbo_string_replace_at(string, 5, 1, umbo_string_get_cstr(string));
    EXPECT_EQ(content(string), "worldworld worldworld");
}

// Misuse stops the system; the crash text is the failed condition.
using UmboStringDeathTest = UmboStringTest;

TEST_F(UmboStringDeathTest, OutOfRangePositionsAndNullArgumentsCrash) {
    UmboString* string = make("abc");
    UmboString* other = make("xy");
    // Index 3 equals the size of "abc", so index < size fails.
    EXPECT_EXIT(umbo_string_get_char(string, 3), testing::ExitedWithCode(70), "index < size");
    EXPECT_EXIT(umbo_string_search_char(string, 'a', 4), testing::ExitedWithCode(70),
                "start <= size");
    EXPECT_EXIT(umbo_string_search_str(string, "a", 4), testing::ExitedWithCode(70),
                "start <= size");
    EXPECT_EXIT(umbo_string_set_n(other, string, 4, 1), testing::ExitedWithCode(70),
                "offset <= source_size");
    // 2 + 2 runs past the size of 3.
    EXPECT_EXIT(umbo_string_replace_at(string, 2, 2, "x"), testing::ExitedWithCode(70),
                "position <= size && length <= size - position");
    // Position 4 is past the size of 3.
    EXPECT_EXIT(umbo_string_replace_at(string, 4, 0, "x"), testing::ExitedWithCode(70),
                "position <= size && length <= size - position");
    EXPECT_EXIT(umbo_string_size(nullptr), testing::ExitedWithCode(70), "string != nullptr");
    EXPECT_EXIT(umbo_string_set_str(string, nullptr), testing::ExitedWithCode(70),
                "text != nullptr");

    // The boundary cases themselves are allowed.
    EXPECT_EQ(umbo_string_get_char(string, 2), 'c');
    // An offset equal to the source size gives an empty string.
    umbo_string_set_n(other, string, 3, 1);
    EXPECT_TRUE(umbo_string_empty(other));
    // Position 3 with length 0 appends at the end.
    umbo_string_replace_at(string, 3, 0, "d");
    EXPECT_EQ(content(string), "abcd");
}

} // namespace

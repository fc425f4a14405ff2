/*
 * UmboString: the firmware's one dynamic text type.
 *
 * A heap object that owns a growable, always NUL-terminated byte buffer. It
 * holds bytes and interprets no encoding; a NUL byte cannot be stored, so all
 * lengths come from the stored size or, for text arguments, from strlen().
 *
 * Storage: the object is three machine words. Texts of up to 6 characters are
 * kept inside the object itself and never touch the heap; longer texts live in
 * a heap buffer that grows by half of what is needed (n + n/2) and never
 * shrinks until umbo_string_reset() or umbo_string_free().
 *
 * Failures: misuse (null handle or text, position out of range, broken
 * invariant) stops the system through the assertion hook with the failed
 * condition as the crash text. Running out of memory stops the system too, so
 * no operation reports an error for either.
 *
 * Concurrency: a string has no lock. It is used by one thread at a time; a
 * thread that hands a string to another (for example through a message queue)
 * does not touch it until the receiver is done. Task context only (every
 * operation may allocate or free), never from an interrupt.
 */
#ifndef UMBO_CORE_UMBO_STRING_H
#define UMBO_CORE_UMBO_STRING_H

#include <stdarg.h>

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboString UmboString;

/* Result of the search operations: no match. */
#define UMBO_STRING_NOT_FOUND SIZE_MAX

/* New empty string (inline, no heap buffer).
 * Context: task. Locks: scheduler lock (heap). */
UmboString* umbo_string_alloc(void);

/* New string holding a copy of `source`.
 * Context: task. Locks: scheduler lock (heap). */
UmboString* umbo_string_alloc_set(const UmboString* source);

/* New string holding a copy of the NUL-terminated `text` (non-null).
 * Context: task. Locks: scheduler lock (heap). */
UmboString* umbo_string_alloc_set_str(const char* text);

/* Releases the buffer and the object.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_free(UmboString* string);

/* Releases the heap buffer; the string becomes empty (and inline).
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_reset(UmboString* string);

/* `destination` releases its buffer and takes over the buffer and size of
 * `source`; the `source` object is released and must not be used again.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_move(UmboString* destination, UmboString* source);

/* The NUL-terminated content; valid until the next modification of the
 * string (a short text lives inside the object itself).
 * Context: task. Locks: none. */
const char* umbo_string_get_cstr(const UmboString* string);

/* Number of characters (terminator excluded).
 * Context: task. Locks: none. */
size_t umbo_string_size(const UmboString* string);

/* True when the string holds no character.
 * Context: task. Locks: none. */
bool umbo_string_empty(const UmboString* string);

/* The byte at `index`; `index` must be below the size.
 * Context: task. Locks: none. */
char umbo_string_get_char(const UmboString* string, size_t index);

/* `destination` becomes a copy of `source`; setting a string to itself
 * changes nothing.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_set(UmboString* destination, const UmboString* source);

/* Content replaced by the NUL-terminated `text`, which may point into the
 * string's own content.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_set_str(UmboString* string, const char* text);

/* `destination` becomes the characters of `source` from `offset`, at most
 * `length` of them (fewer when `source` ends first). `offset` may equal the
 * size of `source` (the result is empty) but not exceed it. `destination` and
 * `source` may be the same string.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_set_n(UmboString* destination, const UmboString* source, size_t offset,
                       size_t length);

/* Appends one byte. A NUL byte cannot be stored and is ignored.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_push_back(UmboString* string, char c);

/* Appends the content of `other` (which may be `string` itself).
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_cat(UmboString* string, const UmboString* other);

/* Appends the NUL-terminated `text` (which may point into the string's own
 * content).
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_cat_str(UmboString* string, const char* text);

/* Content replaced by the formatted text. Returns the formatter's result: the
 * length, or a negative value on a format error, which leaves the string
 * empty. The arguments must not point into the string's own content (use the
 * cat_ variants, which format into a temporary).
 * Context: task. Locks: scheduler lock (heap). */
int umbo_string_printf(UmboString* string, const char* format, ...) UMBO_PRINTF_FORMAT(2, 3);
/* umbo_string_printf with a va_list.
 * Context: task. Locks: scheduler lock (heap). */
int umbo_string_vprintf(UmboString* string, const char* format, va_list args)
    UMBO_PRINTF_FORMAT(2, 0);

/* Appends the formatted text. Returns the formatter's result: the length of
 * the appended text, or a negative value on a format error, which leaves the
 * string unchanged.
 * Context: task. Locks: scheduler lock (heap). */
int umbo_string_cat_printf(UmboString* string, const char* format, ...) UMBO_PRINTF_FORMAT(2, 3);
/* umbo_string_cat_printf with a va_list.
 * Context: task. Locks: scheduler lock (heap). */
int umbo_string_cat_vprintf(UmboString* string, const char* format, va_list args)
    UMBO_PRINTF_FORMAT(2, 0);

/* strcmp() ordering of the contents: negative, zero or positive.
 * Context: task. Locks: none. */
int umbo_string_cmp(const UmboString* string, const UmboString* other);
/* strcmp() ordering of the content against the NUL-terminated `text`.
 * Context: task. Locks: none. */
int umbo_string_cmp_str(const UmboString* string, const char* text);

/* True when both have the same size and content.
 * Context: task. Locks: none. */
bool umbo_string_equal(const UmboString* string, const UmboString* other);

/* True when `string` begins with `prefix`; an empty prefix always matches.
 * Context: task. Locks: none. */
bool umbo_string_start_with(const UmboString* string, const UmboString* prefix);

/* Position of the first `c` at or after `start`, else UMBO_STRING_NOT_FOUND.
 * `start` may be at most the size.
 * Context: task. Locks: none. */
size_t umbo_string_search_char(const UmboString* string, char c, size_t start);

/* Position of the first occurrence of the NUL-terminated `needle` at or after
 * `start`, else UMBO_STRING_NOT_FOUND. `start` may be at most the size; an
 * empty needle is found at `start`.
 * Context: task. Locks: none. */
size_t umbo_string_search_str(const UmboString* string, const char* needle, size_t start);

/* Replaces the `length` characters at `position` by the NUL-terminated `text`
 * (the tail moves). `position + length` must not exceed the size.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_string_replace_at(UmboString* string, size_t position, size_t length, const char* text);

/* Keeps the first `index` characters; no change when `index` is not below
 * the size.
 * Context: task. Locks: none. */
void umbo_string_left(UmboString* string, size_t index);

/* Drops the first `index` characters; empty when `index` is not below the
 * size.
 * Context: task. Locks: none. */
void umbo_string_right(UmboString* string, size_t index);

/* umbo_string_right(string, index) followed by umbo_string_left(string,
 * length).
 * Context: task. Locks: none. */
void umbo_string_mid(UmboString* string, size_t index, size_t length);

/* Removes every trailing, then every leading character that belongs to the
 * NUL-terminated set `characters`.
 * Context: task. Locks: none. */
void umbo_string_trim(UmboString* string, const char* characters);

/* 32-bit hash of the content (the command registry places names with it).
 * Context: task. Locks: none. */
uint32_t umbo_string_hash(const UmboString* string);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_UMBO_STRING_H */

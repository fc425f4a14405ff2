/*
 * Key/value output for enumerations such as the device information: a key
 * built from several parts joined by a separator, a formatted value, both
 * handed to one output callback.
 *
 * Concurrency: a context is used by one task at a time (its strings have no
 * lock). Task context only: building the texts may allocate.
 */
#ifndef TOOLBOX_Z64_PROPERTY_H
#define TOOLBOX_Z64_PROPERTY_H

#include "umbo/core/base.h"
#include "umbo/core/umbo_string.h"

UMBO_EXTERN_C_BEGIN

/* Receives one pair; `last` is the context's flag at the time of the call.
 * The texts are valid only during the call.
 * Context: task (the caller of property_value_out). Locks: none. */
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    UmboString* key;   /* scratch for the key, owned by the caller */
    UmboString* value; /* scratch for the value, owned by the caller */
    PropertyValueCallback out;
    char sep;          /* joins the parts of a key */
    bool last;         /* passed on to `out`: set it before the final pair */
    void* context;     /* passed on to `out` */
} PropertyValueContext;

/* Key: the first `nparts` arguments (texts) joined by `ctx->sep`. Value: the
 * text formatted from `fmt` and the arguments after the key parts, or, when
 * `fmt` is null, the next argument (a text). Then calls
 * `ctx->out(key, value, ctx->last, ctx->context)`. `ctx`, its two strings,
 * its callback and every text argument are required (fatal check).
 * Context: task. Locks: scheduler lock (heap). */
void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...);

UMBO_EXTERN_C_END

#endif /* TOOLBOX_Z64_PROPERTY_H */

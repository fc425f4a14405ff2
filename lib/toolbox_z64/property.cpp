/*
 * Builds one key/value pair in the caller's scratch strings and hands both to the output callback;
 * key texts and value arguments come from one variadic list.
 */
#include "toolbox_z64/property.h"

#include "umbo/core/check.h"

#include <stdarg.h>

extern "C" void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...) {
    umbo_check(ctx != nullptr);
    umbo_check(ctx->key != nullptr && ctx->value != nullptr && ctx->out != nullptr);

    va_list args;
    va_start(args, nparts);

    umbo_string_set_str(ctx->key, ""); // keeps the buffer for the next pair
    for(size_t i = 0; i < nparts; i++) {
        const char* part = va_arg(args, const char*);
        umbo_check(part != nullptr);
        if(i > 0) umbo_string_push_back(ctx->key, ctx->sep);
        umbo_string_cat_str(ctx->key, part);
    }

    if(fmt != nullptr) {
        // The list continues where the key loop left it, so the format's arguments follow the
        // nparts key texts.
        umbo_string_vprintf(ctx->value, fmt, args);
    } else {
        const char* text = va_arg(args, const char*);
        umbo_check(text != nullptr);
        umbo_string_set_str(ctx->value, text);
    }
    va_end(args);

    ctx->out(umbo_string_get_cstr(ctx->key), umbo_string_get_cstr(ctx->value), ctx->last,
             ctx->context);
}

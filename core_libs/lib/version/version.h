/*
 * The firmware's version record: which sources and which build produced the
 * running program. Device information and the command line report it.
 *
 * The record is constant; every function here may be called from any
 * context.
 */
#ifndef UMBO_VERSION_VERSION_H
#define UMBO_VERSION_VERSION_H

#include <stdbool.h>
#include <stdint.h>

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1
#define VERSION_TARGET 64

typedef struct {
    uint16_t magic;          /* VERSION_MAGIC */
    uint8_t major;           /* layout version of this record */
    uint8_t minor;
    const char* git_hash;    /* source revision */
    const char* git_branch;  /* source branch */
    const char* build_date;  /* "YYYY-MM-DD" */
    const char* version;     /* release tag, "unknown" when the build has none */
    uint8_t target;          /* hardware target number */
    bool build_is_dirty;     /* built from modified sources */
    const char* firmware_origin; /* who built it ("host-build" for this build) */
    const char* git_origin;  /* source repository address */
} Version;

/* 32 bytes on the device (32-bit pointers). */
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(Version) == 32, "Version is 32 bytes on the device");
#else
_Static_assert(sizeof(Version) == 32, "Version is 32 bytes on the device");
#endif
#endif

/* The running firmware's own record.
 * Context: any. Locks: none. */
const Version* version_get(void);

/* Field getters: `version` null reads the running firmware's record, so a
 * record received from elsewhere and the firmware's own read the same way. */

/* The source revision.
 * Context: any. Locks: none. */
const char* version_get_githash(const Version* version);
/* The source branch.
 * Context: any. Locks: none. */
const char* version_get_gitbranch(const Version* version);
/* The build date, "YYYY-MM-DD".
 * Context: any. Locks: none. */
const char* version_get_builddate(const Version* version);
/* The release tag, "unknown" when the build has none.
 * Context: any. Locks: none. */
const char* version_get_version(const Version* version);
/* Who built it.
 * Context: any. Locks: none. */
const char* version_get_firmware_origin(const Version* version);
/* The source repository address.
 * Context: any. Locks: none. */
const char* version_get_git_origin(const Version* version);
/* The hardware target number.
 * Context: any. Locks: none. */
uint8_t version_get_target(const Version* version);
/* Whether it was built from modified sources.
 * Context: any. Locks: none. */
bool version_get_dirty_flag(const Version* version);

UMBO_EXTERN_C_END

#endif /* UMBO_VERSION_VERSION_H */

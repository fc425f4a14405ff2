/* The running firmware's version record. */
#include "version/version.h"

/* The build-time values come from a header the build generates (see
 * version.cmake); a build without it reports "unknown". */
#if __has_include("umbo_version_build.h")
#include "umbo_version_build.h"
#endif
#ifndef UMBO_VERSION_GIT_HASH
// Each fallback applies on its own, so a generated header that defines only some macros still
// compiles, and the rest report "unknown".
#define UMBO_VERSION_GIT_HASH "unknown"
#endif
#ifndef UMBO_VERSION_GIT_BRANCH
#define UMBO_VERSION_GIT_BRANCH "unknown"
#endif
#ifndef UMBO_VERSION_BUILD_DATE
#define UMBO_VERSION_BUILD_DATE "unknown"
#endif
#ifndef UMBO_VERSION_RELEASE
#define UMBO_VERSION_RELEASE "unknown"
#endif
#ifndef UMBO_VERSION_DIRTY
// A build without a dirty flag counts as built from unmodified sources.
#define UMBO_VERSION_DIRTY 0
#endif
#ifndef UMBO_VERSION_FIRMWARE_ORIGIN
#define UMBO_VERSION_FIRMWARE_ORIGIN "unknown"
#endif
#ifndef UMBO_VERSION_GIT_ORIGIN
#define UMBO_VERSION_GIT_ORIGIN "unknown"
#endif

namespace {

// A positional initializer, so its order must follow the field order of Version; swapping two
// string lines would still compile and mislabel fields. File-scope storage keeps the pointer
// version_get returns valid for the whole run.
const Version kFirmwareVersion = {
    VERSION_MAGIC,
    VERSION_MAJOR,
    VERSION_MINOR,
    UMBO_VERSION_GIT_HASH,
    UMBO_VERSION_GIT_BRANCH,
    UMBO_VERSION_BUILD_DATE,
    UMBO_VERSION_RELEASE,
    VERSION_TARGET,
    UMBO_VERSION_DIRTY != 0,
    UMBO_VERSION_FIRMWARE_ORIGIN,
    UMBO_VERSION_GIT_ORIGIN,
};

// Every getter goes through here: null selects the firmware's own record, and any other pointer is
// read as it is.
const Version& record_of(const Version* version) {
    return version != nullptr ? *version : kFirmwareVersion;
}

} // namespace

const Version* version_get(void) {
    return &kFirmwareVersion;
}

const char* version_get_githash(const Version* version) {
    return record_of(version).git_hash;
}

const char* version_get_gitbranch(const Version* version) {
    return record_of(version).git_branch;
}

const char* version_get_builddate(const Version* version) {
    return record_of(version).build_date;
}

const char* version_get_version(const Version* version) {
    return record_of(version).version;
}

const char* version_get_firmware_origin(const Version* version) {
    return record_of(version).firmware_origin;
}

const char* version_get_git_origin(const Version* version) {
    return record_of(version).git_origin;
}

// Target and the dirty flag come back by value; the string getters return the record's own
// pointers, which live as long as that record.
uint8_t version_get_target(const Version* version) {
    return record_of(version).target;
}

bool version_get_dirty_flag(const Version* version) {
    return record_of(version).build_is_dirty;
}

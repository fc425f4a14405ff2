# Three kinds of code live in this tree (see docs/architecture.md):
#   firmware   - portable device code; compiled with orvex_firmware_library()
#   stand-ins  - host-side replacements of the platform (sim/)
#   host tools - tools/ and tests
#
# Firmware targets get the project warnings, no exceptions or RTTI, and a
# forced header that maps the C library's allocation and console calls onto
# the firmware's own definitions (umbo_malloc, umbo_printf, ...). The symbol
# check (scripts/check-firmware-symbols) verifies the result on every build.

set(ORVEX_FIRMWARE_NAMES_HEADER
    ${CMAKE_SOURCE_DIR}/core_libs/lib/umbo/core/firmware_names.h)

function(orvex_project_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Wno-missing-field-initializers
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    # GCC 12 reports overlapping memcpy inside std::string at -O2 where
    # there is none (a known false positive of that release).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# orvex_firmware_library(<name> [STATIC|OBJECT|INTERFACE] sources...)
function(orvex_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  orvex_project_warnings(${name})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -include ${ORVEX_FIRMWARE_NAMES_HEADER})
  set_property(GLOBAL APPEND PROPERTY ORVEX_FIRMWARE_TARGETS ${name})
endfunction()

# Host-side code of the project (stand-ins, tools, tests): warnings only.
function(orvex_host_target name)
  orvex_project_warnings(${name})
endfunction()

# Third-party dependencies built into the firmware: lwIP 2.1.3 and mbedTLS
# 2.28.3, from Debian's source packages (see docs/dependencies.md).
#
# The sources are fetched once by scripts/fetch-deps into a folder shared by
# every build folder (ORVEX_DEPS_DIR, default ~/.cache/orvex-deps) and never
# enter the tracked tree. They are compiled here with the firmware's own
# configuration:
#   orvex_lwip     - targets/z64/lwip/include/{lwipopts.h,arch/cc.h,arch/sys_arch.h}
#   orvex_mbedtls  - third_party/mbedtls/orvex_mbedtls_config.h
# Both build with their own flags (no project warnings, no -Werror) and expose
# their headers as system includes. Sanitizer flags come from Sanitizers.cmake
# and apply here as everywhere.

set(ORVEX_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH ORVEX_ROOT_DIR)
string(REGEX REPLACE "/$" "" ORVEX_ROOT_DIR "${ORVEX_ROOT_DIR}")

if(DEFINED ENV{ORVEX_DEPS_DIR} AND NOT "$ENV{ORVEX_DEPS_DIR}" STREQUAL "")
  set(_orvex_deps_default "$ENV{ORVEX_DEPS_DIR}")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(_orvex_deps_default "$ENV{HOME}/.cache/orvex-deps")
else()
  set(_orvex_deps_default "${CMAKE_BINARY_DIR}/_orvex-deps")
endif()
set(ORVEX_DEPS_DIR "${_orvex_deps_default}" CACHE PATH
    "Shared folder holding the fetched lwIP and mbedTLS sources")

set(ORVEX_LWIP_VERSION 2.1.3)
set(ORVEX_MBEDTLS_VERSION 2.28.3)
set(ORVEX_LWIP_SOURCE_DIR ${ORVEX_DEPS_DIR}/lwip-${ORVEX_LWIP_VERSION})
set(ORVEX_MBEDTLS_SOURCE_DIR ${ORVEX_DEPS_DIR}/mbedtls-${ORVEX_MBEDTLS_VERSION})

# ---------------------------------------------------------------- fetching
if(NOT EXISTS ${ORVEX_LWIP_SOURCE_DIR}/ORVEX_SOURCE_VERSION
   OR NOT EXISTS ${ORVEX_MBEDTLS_SOURCE_DIR}/ORVEX_SOURCE_VERSION)
  message(STATUS "Fetching lwIP ${ORVEX_LWIP_VERSION} and mbedTLS ${ORVEX_MBEDTLS_VERSION} sources into ${ORVEX_DEPS_DIR}")
  execute_process(
    COMMAND bash ${ORVEX_ROOT_DIR}/scripts/fetch-deps --dir ${ORVEX_DEPS_DIR}
    RESULT_VARIABLE _orvex_fetch_result)
  if(NOT _orvex_fetch_result EQUAL 0)
    message(FATAL_ERROR
      "Fetching the lwIP and mbedTLS sources failed (scripts/fetch-deps exited with "
      "'${_orvex_fetch_result}'; its messages are above). The firmware needs Debian's source "
      "packages lwip ${ORVEX_LWIP_VERSION} and mbedtls ${ORVEX_MBEDTLS_VERSION}; see "
      "docs/dependencies.md. Run scripts/fetch-deps by hand (as root or with sudo) to retry.")
  endif()
endif()
foreach(_orvex_dep_dir ${ORVEX_LWIP_SOURCE_DIR} ${ORVEX_MBEDTLS_SOURCE_DIR})
  if(NOT EXISTS ${_orvex_dep_dir}/ORVEX_SOURCE_VERSION)
    message(FATAL_ERROR "Dependency sources missing after fetching: ${_orvex_dep_dir}")
  endif()
  file(STRINGS ${_orvex_dep_dir}/ORVEX_SOURCE_VERSION _orvex_dep_version LIMIT_COUNT 1)
  message(STATUS "Dependency: ${_orvex_dep_version} (${_orvex_dep_dir})")
endforeach()
# Refetching (scripts/fetch-deps --force) re-runs the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ORVEX_LWIP_SOURCE_DIR}/ORVEX_SOURCE_VERSION
  ${ORVEX_MBEDTLS_SOURCE_DIR}/ORVEX_SOURCE_VERSION)

# The firmware headers the dependency configurations refer to
# (umbo/core/memmgr.h, umbo/core/check.h).
set(ORVEX_DEPS_FIRMWARE_INCLUDE_DIR ${ORVEX_ROOT_DIR}/core_libs/lib)

# Both libraries call into the firmware (heap, crash entry, formatter); the
# core library is linked after them wherever it exists.
set(ORVEX_DEPS_FIRMWARE_LINK $<TARGET_NAME_IF_EXISTS:umbo_core>)

# -------------------------------------------------------------------- lwIP
set(_lwip_src ${ORVEX_LWIP_SOURCE_DIR}/src)
file(GLOB ORVEX_LWIP_SOURCES
  ${_lwip_src}/core/*.c
  ${_lwip_src}/core/ipv6/*.c
  ${_lwip_src}/api/*.c)
list(APPEND ORVEX_LWIP_SOURCES ${_lwip_src}/netif/ethernet.c)
list(SORT ORVEX_LWIP_SOURCES)

add_library(orvex_lwip STATIC ${ORVEX_LWIP_SOURCES})
target_include_directories(orvex_lwip SYSTEM PUBLIC
  ${ORVEX_ROOT_DIR}/targets/z64/lwip/include
  ${_lwip_src}/include)
target_include_directories(orvex_lwip PUBLIC ${ORVEX_DEPS_FIRMWARE_INCLUDE_DIR})
# Its operating-system layer (targets/z64/lwip) wherever the firmware exists.
target_link_libraries(orvex_lwip INTERFACE $<TARGET_NAME_IF_EXISTS:lwip_port> ${ORVEX_DEPS_FIRMWARE_LINK})
set_target_properties(orvex_lwip PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)

# ----------------------------------------------------------------- mbedTLS
set(_mbedtls_src ${ORVEX_MBEDTLS_SOURCE_DIR})
# The crypto and X.509 parts; the TLS part (ssl_*, net_sockets, debug) is not
# built. Modules the configuration leaves off compile to nothing.
file(GLOB ORVEX_MBEDTLS_SOURCES ${_mbedtls_src}/library/*.c)
list(FILTER ORVEX_MBEDTLS_SOURCES EXCLUDE REGEX "/(ssl_[^/]*|net_sockets|debug)\\.c$")
list(SORT ORVEX_MBEDTLS_SOURCES)

add_library(orvex_mbedtls STATIC ${ORVEX_MBEDTLS_SOURCES})
target_include_directories(orvex_mbedtls SYSTEM PUBLIC
  ${ORVEX_ROOT_DIR}/third_party/mbedtls
  ${_mbedtls_src}/include)
target_include_directories(orvex_mbedtls PRIVATE ${_mbedtls_src}/library)
target_include_directories(orvex_mbedtls PUBLIC ${ORVEX_DEPS_FIRMWARE_INCLUDE_DIR})
target_compile_definitions(orvex_mbedtls PUBLIC
  "MBEDTLS_CONFIG_FILE=\"orvex_mbedtls_config.h\"")
target_link_libraries(orvex_mbedtls INTERFACE ${ORVEX_DEPS_FIRMWARE_LINK})
set_target_properties(orvex_mbedtls PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)

# ------------------------------------------------------------ smoke tests
enable_testing()
add_subdirectory(${ORVEX_ROOT_DIR}/third_party ${CMAKE_BINARY_DIR}/third_party)

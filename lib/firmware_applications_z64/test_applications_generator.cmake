# Script test of the table generator (cmake/Applications.cmake):
#   cmake -DMODULE_DIR=<cmake dir> -DWORK_DIR=<scratch dir> -P this file
# Checks rank order of the service, hook and command tables, the empty
# tables, and that a rank taken twice or a malformed registration stops the
# configuration.
cmake_minimum_required(VERSION 3.21)

if(DEFINED CASE)
  # A child run: one registration scenario that must fail.
  include(${MODULE_DIR}/Applications.cmake)
  if(CASE STREQUAL "duplicate_service_rank")
    orvex_application(SERVICE RANK 2 ENTRY one_srv NAME "One" APPID "one" STACK 1024)
    orvex_application(SERVICE RANK 2 ENTRY two_srv NAME "Two" APPID "two" STACK 1024)
    get_property(services GLOBAL PROPERTY ORVEX_APPLICATION_SERVICES)
    orvex_applications_write_table(OUTPUT ${WORK_DIR}/dup.cpp SERVICES ${services})
  elseif(CASE STREQUAL "duplicate_hook_rank")
    orvex_application(HOOK RANK 0 ENTRY first_hook)
    orvex_application(HOOK RANK 0 ENTRY second_hook)
    get_property(hooks GLOBAL PROPERTY ORVEX_APPLICATION_HOOKS)
    orvex_applications_write_table(OUTPUT ${WORK_DIR}/dup.cpp HOOKS ${hooks})
  elseif(CASE STREQUAL "service_without_stack")
    orvex_application(SERVICE RANK 1 ENTRY no_stack_srv NAME "NoStack" APPID "nostack")
  elseif(CASE STREQUAL "hook_with_name")
    orvex_application(HOOK RANK 1 ENTRY named_hook NAME "Named")
  elseif(CASE STREQUAL "quote_in_name")
    orvex_application(SERVICE RANK 1 ENTRY quoted_srv NAME "Bad\"Name" APPID "q" STACK 1024)
  elseif(CASE STREQUAL "duplicate_command_rank")
    orvex_application(COMMAND RANK 4 ENTRY one_cmd NAME "one" STACK 2048)
    orvex_application(COMMAND RANK 4 ENTRY two_cmd NAME "two" STACK 2048)
    get_property(commands GLOBAL PROPERTY ORVEX_APPLICATION_COMMANDS)
    orvex_applications_write_table(OUTPUT ${WORK_DIR}/dup.cpp COMMANDS ${commands})
  elseif(CASE STREQUAL "command_name_with_space")
    orvex_application(COMMAND RANK 1 ENTRY spaced_cmd NAME "two words" STACK 2048)
  elseif(CASE STREQUAL "command_without_name")
    orvex_application(COMMAND RANK 1 ENTRY nameless_cmd STACK 2048)
  elseif(CASE STREQUAL "command_with_appid")
    orvex_application(COMMAND RANK 1 ENTRY appid_cmd NAME "a" APPID "a" STACK 2048)
  elseif(CASE STREQUAL "command_flags_too_large")
    orvex_application(COMMAND RANK 1 ENTRY flags_cmd NAME "f" STACK 2048 FLAGS 256)
  elseif(CASE STREQUAL "service_with_flags")
    orvex_application(SERVICE RANK 1 ENTRY flags_srv NAME "F" APPID "f" STACK 1024 FLAGS 1)
  elseif(CASE STREQUAL "unknown_kind")
    orvex_application(WIDGET RANK 1 ENTRY widget)
  else()
    message(FATAL_ERROR "unknown case ${CASE}")
  endif()
  return()
endif()

include(${MODULE_DIR}/Applications.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

function(expect_order file)
  file(READ ${file} text)
  set(position -1)
  foreach(needle ${ARGN})
    string(FIND "${text}" "${needle}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${file}: '${needle}' missing:\n${text}")
    endif()
    if(NOT found GREATER position)
      message(FATAL_ERROR "${file}: '${needle}' out of order:\n${text}")
    endif()
    set(position ${found})
  endforeach()
endfunction()

# Ranks compare as numbers (10 after 9), not as text.
orvex_application(SERVICE RANK 10 ENTRY ten_srv NAME "TenSrv" APPID "ten" STACK 4096 TARGET ten_lib)
orvex_application(SERVICE RANK 9 ENTRY nine_srv NAME "NineSrv" APPID "nine" STACK 1024)
orvex_application(SERVICE RANK 0 ENTRY zero_srv NAME "ZeroSrv" APPID "zero" STACK 2048)
orvex_application(HOOK RANK 3 ENTRY late_hook)
orvex_application(HOOK RANK 1 ENTRY early_hook TARGET hook_lib)
orvex_application(COMMAND RANK 15 ENTRY top_cmd NAME "top" STACK 2048 TARGET command_lib)
orvex_application(COMMAND RANK 3 ENTRY echo_cmd NAME "echo" STACK 4096)
orvex_application(COMMAND RANK 7 ENTRY shell_cmd NAME "in_shell" STACK 1024 FLAGS 9)
get_property(services GLOBAL PROPERTY ORVEX_APPLICATION_SERVICES)
get_property(hooks GLOBAL PROPERTY ORVEX_APPLICATION_HOOKS)
get_property(commands GLOBAL PROPERTY ORVEX_APPLICATION_COMMANDS)
get_property(targets GLOBAL PROPERTY ORVEX_APPLICATION_TARGETS)
if(NOT targets STREQUAL "ten_lib;hook_lib;command_lib")
  message(FATAL_ERROR "libraries to link: '${targets}'")
endif()
orvex_applications_write_table(OUTPUT ${WORK_DIR}/full.cpp SERVICES ${services} HOOKS ${hooks}
                               COMMANDS ${commands})
expect_order(${WORK_DIR}/full.cpp
  "int32_t ten_srv(void* context);"
  "void late_hook(void);"
  "void top_cmd(PipeSide* pipe, UmboString* args, void* context);"
  "{zero_srv, \"ZeroSrv\", \"zero\", 2048},"
  "{nine_srv, \"NineSrv\", \"nine\", 1024},"
  "{ten_srv, \"TenSrv\", \"ten\", 4096},"
  "early_hook,"
  "late_hook,"
  "const OrvexInternalCommandApplication commands[] = {"
  "{echo_cmd, \"echo\", 4096, 0},"
  "{shell_cmd, \"in_shell\", 1024, 9},"
  "{top_cmd, \"top\", 2048, 0},"
  "ORVEX_SERVICES = services;"
  "ORVEX_SERVICES_COUNT = 3;"
  "ORVEX_ON_SYSTEM_START = hooks;"
  "ORVEX_ON_SYSTEM_START_COUNT = 2;"
  "ORVEX_CLI_COMMANDS = commands;"
  "ORVEX_CLI_COMMANDS_COUNT = 3;")

# Commands alone: the other tables are empty, the command table is not.
orvex_applications_write_table(OUTPUT ${WORK_DIR}/commands_only.cpp COMMANDS ${commands})
expect_order(${WORK_DIR}/commands_only.cpp
  "extern \"C\" {"
  "void echo_cmd(PipeSide* pipe, UmboString* args, void* context);"
  "ORVEX_SERVICES = nullptr;"
  "ORVEX_ON_SYSTEM_START = nullptr;"
  "ORVEX_CLI_COMMANDS = commands;"
  "ORVEX_CLI_COMMANDS_COUNT = 3;")

# No entries: null tables, counts of 0, no arrays at all.
orvex_applications_write_table(OUTPUT ${WORK_DIR}/empty.cpp)
expect_order(${WORK_DIR}/empty.cpp
  "ORVEX_SERVICES = nullptr;"
  "ORVEX_SERVICES_COUNT = 0;"
  "ORVEX_ON_SYSTEM_START = nullptr;"
  "ORVEX_ON_SYSTEM_START_COUNT = 0;"
  "ORVEX_CLI_COMMANDS = nullptr;"
  "ORVEX_CLI_COMMANDS_COUNT = 0;")
file(READ ${WORK_DIR}/empty.cpp empty_text)
if(empty_text MATCHES "\\[\\]")
  message(FATAL_ERROR "an empty table declares an array:\n${empty_text}")
endif()

# An unchanged table is not rewritten (nothing recompiles).
file(TIMESTAMP ${WORK_DIR}/empty.cpp before "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
orvex_applications_write_table(OUTPUT ${WORK_DIR}/empty.cpp)
file(TIMESTAMP ${WORK_DIR}/empty.cpp after "%s")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "an unchanged table was rewritten")
endif()

# Registrations that must stop the configuration, with the reason.
foreach(case_and_message
    "duplicate_service_rank|service rank 2 is taken by both 'one_srv' and 'two_srv'"
    "duplicate_hook_rank|hook rank 0 is taken by both 'first_hook' and 'second_hook'"
    "service_without_stack|STACK of service 'no_stack_srv'"
    "hook_with_name|a HOOK takes no NAME"
    "quote_in_name|NAME of service 'quoted_srv'"
    "duplicate_command_rank|command rank 4 is taken by both 'one_cmd' and 'two_cmd'"
    "command_name_with_space|NAME of command 'spaced_cmd'"
    "command_without_name|NAME of command 'nameless_cmd'"
    "command_with_appid|a COMMAND takes no APPID"
    "command_flags_too_large|FLAGS of command 'flags_cmd'"
    "service_with_flags|a SERVICE takes no FLAGS"
    "unknown_kind|kind must be SERVICE, HOOK or COMMAND")
  string(REPLACE "|" ";" parts "${case_and_message}")
  list(GET parts 0 case)
  list(GET parts 1 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DMODULE_DIR=${MODULE_DIR} -DWORK_DIR=${WORK_DIR}
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result
    ERROR_VARIABLE error
    OUTPUT_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "case ${case} was accepted")
  endif()
  # CMake wraps long messages: compare with the white space folded.
  string(REGEX REPLACE "[ \t\r\n]+" " " error "${error}")
  string(FIND "${error}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "case ${case}: expected '${expected}' in:\n${error}")
  endif()
endforeach()
message(STATUS "generator checks passed")

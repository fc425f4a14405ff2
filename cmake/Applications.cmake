# The firmware's application tables (lib/firmware_applications_z64).
#
# Every application of the build registers its entries here, each at its
# fixed rank:
#
#   orvex_application(SERVICE RANK 1 ENTRY intercom_srv NAME "IntercomSrv"
#                     APPID "intercom" STACK 2048 [TARGET intercom])
#   orvex_application(HOOK RANK 0 ENTRY cli_on_system_start [TARGET cli_startup])
#   orvex_application(COMMAND RANK 3 ENTRY cli_command_echo NAME "echo"
#                     STACK 2048 [FLAGS 0] [TARGET cli])
#
#   SERVICE  one service thread: ENTRY is `int32_t entry(void* context)`,
#            NAME the thread name, APPID the application id, STACK the stack
#            size in bytes.
#   HOOK     one start-up hook: ENTRY is `void entry(void)`, run once in the
#            start-up thread after every service was started.
#   COMMAND  one built-in command of the global command registry: ENTRY is a
#            CliCommandExecuteCallback (`void entry(PipeSide* pipe,
#            UmboString* args, void* context)`), NAME the command name (no
#            spaces), STACK the stack size of its thread in bytes, FLAGS its
#            CliCommandFlag bits (0..255, default 0).
#   RANK     a non-negative integer; the tables are sorted by rank, and two
#            entries of one kind may not share a rank.
#   TARGET   the firmware library that defines ENTRY; the table library links
#            it. Entries are declared by the generated source with C linkage,
#            so the defining library must give them C linkage too.
#
# After the whole tree has been configured, the generator writes one source
# with the tables ORVEX_SERVICES / ORVEX_SERVICES_COUNT,
# ORVEX_ON_SYSTEM_START / ORVEX_ON_SYSTEM_START_COUNT and
# ORVEX_CLI_COMMANDS / ORVEX_CLI_COMMANDS_COUNT, in rank order. An empty
# table is a null pointer with a count of 0 (no zero-length arrays). What a
# later piece of work builds is simply absent until its application exists.
#
# A special-purpose firmware (the link benchmark's) gets a table set of its
# own: every application of the build plus entries only it has, generated
# into a separate source and table library (orvex_applications_generate with
# SERVICES/HOOKS/COMMANDS/TARGETS). The product's tables never see those
# entries.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/WriteIfChanged.cmake)

function(orvex_application kind)
  if(NOT kind MATCHES "^(SERVICE|HOOK|COMMAND)$")
    message(FATAL_ERROR "orvex_application: kind must be SERVICE, HOOK or COMMAND, got '${kind}'")
  endif()
  cmake_parse_arguments(APP "" "RANK;ENTRY;NAME;APPID;STACK;FLAGS;TARGET" "" ${ARGN})
  if(APP_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvex_application: unexpected arguments '${APP_UNPARSED_ARGUMENTS}'")
  endif()
  if(NOT DEFINED APP_RANK OR NOT APP_RANK MATCHES "^[0-9]+$")
    message(FATAL_ERROR "orvex_application: RANK must be a non-negative integer (entry '${APP_ENTRY}')")
  endif()
  if(NOT APP_ENTRY MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "orvex_application: ENTRY must be a C identifier, got '${APP_ENTRY}'")
  endif()
  if(DEFINED APP_FLAGS AND NOT kind STREQUAL "COMMAND")
    message(FATAL_ERROR "orvex_application: a ${kind} takes no FLAGS (entry '${APP_ENTRY}')")
  endif()
  if(kind STREQUAL "SERVICE")
    foreach(field NAME APPID)
      if(NOT DEFINED APP_${field} OR APP_${field} STREQUAL "" OR APP_${field} MATCHES "[\"\\\\|]")
        message(FATAL_ERROR "orvex_application: ${field} of service '${APP_ENTRY}' must be a non-empty text without quotes, backslashes or '|'")
      endif()
    endforeach()
    if(NOT DEFINED APP_STACK OR NOT APP_STACK MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "orvex_application: STACK of service '${APP_ENTRY}' must be a positive integer")
    endif()
    set(record "${APP_RANK}|${APP_ENTRY}|${APP_NAME}|${APP_APPID}|${APP_STACK}")
    set(property ORVEX_APPLICATION_SERVICES)
  elseif(kind STREQUAL "COMMAND")
    if(DEFINED APP_APPID)
      message(FATAL_ERROR "orvex_application: a COMMAND takes no APPID (entry '${APP_ENTRY}')")
    endif()
    # A command name is one word: the shell splits the line at the first space.
    if(NOT DEFINED APP_NAME OR APP_NAME STREQUAL "" OR APP_NAME MATCHES "[ \t\r\n\"\\\\|]")
      message(FATAL_ERROR "orvex_application: NAME of command '${APP_ENTRY}' must be a non-empty text without blanks, quotes, backslashes or '|'")
    endif()
    if(NOT DEFINED APP_STACK OR NOT APP_STACK MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "orvex_application: STACK of command '${APP_ENTRY}' must be a positive integer")
    endif()
    if(NOT DEFINED APP_FLAGS)
      set(APP_FLAGS 0)
    endif()
    if(NOT APP_FLAGS MATCHES "^[0-9]+$" OR APP_FLAGS GREATER 255)
      message(FATAL_ERROR "orvex_application: FLAGS of command '${APP_ENTRY}' must be an integer from 0 to 255")
    endif()
    set(record "${APP_RANK}|${APP_ENTRY}|${APP_NAME}|${APP_STACK}|${APP_FLAGS}")
    set(property ORVEX_APPLICATION_COMMANDS)
  else()
    foreach(field NAME APPID STACK)
      if(DEFINED APP_${field})
        message(FATAL_ERROR "orvex_application: a HOOK takes no ${field} (entry '${APP_ENTRY}')")
      endif()
    endforeach()
    set(record "${APP_RANK}|${APP_ENTRY}")
    set(property ORVEX_APPLICATION_HOOKS)
  endif()
  get_property(generated GLOBAL PROPERTY ORVEX_APPLICATION_TABLES_WRITTEN)
  if(generated)
    message(FATAL_ERROR "orvex_application: '${APP_ENTRY}' registered after the tables were written")
  endif()
  set_property(GLOBAL APPEND PROPERTY ${property} "${record}")
  if(DEFINED APP_TARGET)
    set_property(GLOBAL APPEND PROPERTY ORVEX_APPLICATION_TARGETS ${APP_TARGET})
  endif()
endfunction()

# Sorts "rank|..." records by rank into <out>; stops on a rank taken twice.
function(_orvex_applications_sort kind out)
  set(keyed)
  foreach(record ${ARGN})
    string(REPLACE "|" ";" fields "${record}")
    list(GET fields 0 rank)
    list(GET fields 1 entry)
    # Zero-padded keys sort numerically as text.
    string(LENGTH "${rank}" digits)
    if(digits GREATER 9)
      message(FATAL_ERROR "orvex_application: rank ${rank} of '${entry}' is too large")
    endif()
    math(EXPR pad "10 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    set(key "${zeros}${rank}")
    if(DEFINED _rank_${key})
      message(FATAL_ERROR "orvex_application: ${kind} rank ${rank} is taken by both '${_rank_${key}}' and '${entry}'")
    endif()
    set(_rank_${key} "${entry}")
    list(APPEND keyed "${key}|${record}")
  endforeach()
  list(SORT keyed)
  set(sorted)
  foreach(item ${keyed})
    string(SUBSTRING "${item}" 11 -1 item) # after the 10-digit key and its '|'
    list(APPEND sorted "${item}")
  endforeach()
  set(${out} "${sorted}" PARENT_SCOPE)
endfunction()

# Writes the table source to OUTPUT from SERVICES, HOOKS and COMMANDS
# records ("rank|entry|name|appid|stack", "rank|entry" and
# "rank|entry|name|stack|flags"). The file is rewritten only when its text
# changes. Used by the deferred generation below and by the unit tests, which
# build tables of their own.
function(orvex_applications_write_table)
  cmake_parse_arguments(GEN "" "OUTPUT" "SERVICES;HOOKS;COMMANDS" ${ARGN})
  _orvex_applications_sort(service services ${GEN_SERVICES})
  _orvex_applications_sort(hook hooks ${GEN_HOOKS})
  _orvex_applications_sort(command commands ${GEN_COMMANDS})

  set(text "// Generated by cmake/Applications.cmake from the applications of the build.\n")
  string(APPEND text "// Do not edit: register an application with orvex_application() instead.\n\n")
  string(APPEND text "#include \"firmware_applications_z64/applications.h\"\n\n")

  list(LENGTH services service_count)
  list(LENGTH hooks hook_count)
  list(LENGTH commands command_count)

  if(service_count GREATER 0 OR hook_count GREATER 0 OR command_count GREATER 0)
    string(APPEND text "extern \"C\" {\n")
    foreach(record ${services})
      string(REPLACE "|" ";" fields "${record}")
      list(GET fields 1 entry)
      string(APPEND text "int32_t ${entry}(void* context);\n")
    endforeach()
    foreach(record ${hooks})
      string(REPLACE "|" ";" fields "${record}")
      list(GET fields 1 entry)
      string(APPEND text "void ${entry}(void);\n")
    endforeach()
    foreach(record ${commands})
      string(REPLACE "|" ";" fields "${record}")
      list(GET fields 1 entry)
      string(APPEND text "void ${entry}(PipeSide* pipe, UmboString* args, void* context);\n")
    endforeach()
    string(APPEND text "}\n\n")
  endif()

  string(APPEND text "namespace {\n")
  if(service_count GREATER 0)
    string(APPEND text "const OrvexInternalApplication services[] = {\n")
    foreach(record ${services})
      string(REPLACE "|" ";" fields "${record}")
      list(GET fields 1 entry)
      list(GET fields 2 name)
      list(GET fields 3 appid)
      list(GET fields 4 stack)
      string(APPEND text "    {${entry}, \"${name}\", \"${appid}\", ${stack}},\n")
    endforeach()
    string(APPEND text "};\n")
  endif()
  if(hook_count GREATER 0)
    string(APPEND text "const OrvexInternalOnStartHook hooks[] = {\n")
    foreach(record ${hooks})
      string(REPLACE "|" ";" fields "${record}")
      list(GET fields 1 entry)
      string(APPEND text "    ${entry},\n")
    endforeach()
    string(APPEND text "};\n")
  endif()
  if(command_count GREATER 0)
    string(APPEND text "const OrvexInternalCommandApplication commands[] = {\n")
    foreach(record ${commands})
      string(REPLACE "|" ";" fields "${record}")
      list(GET fields 1 entry)
      list(GET fields 2 name)
      list(GET fields 3 stack)
      list(GET fields 4 flags)
      string(APPEND text "    {${entry}, \"${name}\", ${stack}, ${flags}},\n")
    endforeach()
    string(APPEND text "};\n")
  endif()
  string(APPEND text "} // namespace\n\n")

  # Each table as a pointer (null when empty) and a count.
  foreach(table "OrvexInternalApplication|ORVEX_SERVICES|services|${service_count}"
                "OrvexInternalOnStartHook|ORVEX_ON_SYSTEM_START|hooks|${hook_count}"
                "OrvexInternalCommandApplication|ORVEX_CLI_COMMANDS|commands|${command_count}")
    string(REPLACE "|" ";" table "${table}")
    list(GET table 0 type)
    list(GET table 1 symbol)
    list(GET table 2 array)
    list(GET table 3 count)
    if(count EQUAL 0)
      set(array "nullptr")
    endif()
    string(APPEND text "const ${type}* const ${symbol} = ${array};\n")
    string(APPEND text "const size_t ${symbol}_COUNT = ${count};\n")
  endforeach()

  # An unchanged table keeps its time stamp, so nothing recompiles.
  orvex_write_if_changed("${GEN_OUTPUT}" "${text}")
endfunction()

# Generates the build's tables into OUTPUT, a source of the firmware library
# TARGET, once the whole tree has been configured (so that applications added
# anywhere in the tree are seen), and links the applications' libraries into
# TARGET. Each TARGET gets one table set; the product calls this once without
# extras. SERVICES, HOOKS and COMMANDS add records
# ("rank|entry|name|appid|stack", "rank|entry", "rank|entry|name|stack|flags")
# to this table set only, TARGETS the libraries defining them; their ranks
# must not collide with the build's applications.
function(orvex_applications_generate)
  cmake_parse_arguments(GEN "" "TARGET;OUTPUT" "SERVICES;HOOKS;COMMANDS;TARGETS" ${ARGN})
  get_property(pending GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_TARGETS)
  if(GEN_TARGET IN_LIST pending)
    message(FATAL_ERROR "orvex_applications_generate: the tables of '${GEN_TARGET}' are already generated")
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVEX_APPLICATION_TABLE_TARGETS "${GEN_TARGET}")
  set_property(GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_OUTPUT_${GEN_TARGET} "${GEN_OUTPUT}")
  set_property(GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_SERVICES_${GEN_TARGET} "${GEN_SERVICES}")
  set_property(GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_HOOKS_${GEN_TARGET} "${GEN_HOOKS}")
  set_property(GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_COMMANDS_${GEN_TARGET} "${GEN_COMMANDS}")
  set_property(GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_LIBS_${GEN_TARGET} "${GEN_TARGETS}")
  # An empty table now, so the source exists even before the deferred call.
  if(NOT EXISTS "${GEN_OUTPUT}")
    orvex_applications_write_table(OUTPUT "${GEN_OUTPUT}")
  endif()
  # Deferred arguments are expanded when the call runs: pass the name itself.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _orvex_applications_generate_now [[${GEN_TARGET}]])")
endfunction()

function(_orvex_applications_generate_now target)
  get_property(output GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_OUTPUT_${target})
  get_property(services GLOBAL PROPERTY ORVEX_APPLICATION_SERVICES)
  get_property(hooks GLOBAL PROPERTY ORVEX_APPLICATION_HOOKS)
  get_property(commands GLOBAL PROPERTY ORVEX_APPLICATION_COMMANDS)
  get_property(targets GLOBAL PROPERTY ORVEX_APPLICATION_TARGETS)
  get_property(extra_services GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_SERVICES_${target})
  get_property(extra_hooks GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_HOOKS_${target})
  get_property(extra_commands GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_COMMANDS_${target})
  get_property(extra_targets GLOBAL PROPERTY ORVEX_APPLICATION_TABLE_LIBS_${target})
  list(APPEND services ${extra_services})
  list(APPEND hooks ${extra_hooks})
  list(APPEND commands ${extra_commands})
  list(APPEND targets ${extra_targets})
  orvex_applications_write_table(OUTPUT "${output}" SERVICES ${services} HOOKS ${hooks}
                                 COMMANDS ${commands})
  set_property(GLOBAL PROPERTY ORVEX_APPLICATION_TABLES_WRITTEN TRUE)
  if(targets)
    list(REMOVE_DUPLICATES targets)
    target_link_libraries(${target} PUBLIC ${targets})
  endif()
  list(LENGTH services service_count)
  list(LENGTH hooks hook_count)
  list(LENGTH commands command_count)
  set(command_names)
  foreach(record ${commands})
    string(REPLACE "|" ";" fields "${record}")
    list(GET fields 2 name)
    list(APPEND command_names ${name})
  endforeach()
  string(REPLACE ";" " " command_names "${command_names}")
  set(service_stacks)
  foreach(record ${services})
    string(REPLACE "|" ";" fields "${record}")
    list(GET fields 2 name)
    list(GET fields 4 stack)
    list(APPEND service_stacks "${name} ${stack}")
  endforeach()
  string(REPLACE ";" " " service_stacks "${service_stacks}")
  # The counts (and the services' stack sizes) as a header beside the table
  # (OUTPUT with "_counts.h" for its extension), for host-side tests that
  # check what the firmware reports.
  string(REGEX REPLACE "\\.[^./]*$" "_counts.h" counts_header "${output}")
  get_filename_component(table_name "${output}" NAME)
  string(CONCAT counts_text
    "// Generated by cmake/Applications.cmake: the sizes of the tables in ${table_name}.\n"
    "#pragma once\n"
    "#define ORVEX_GENERATED_SERVICES_COUNT ${service_count}\n"
    "#define ORVEX_GENERATED_ON_SYSTEM_START_COUNT ${hook_count}\n"
    "#define ORVEX_GENERATED_CLI_COMMANDS_COUNT ${command_count}\n"
    "#define ORVEX_GENERATED_CLI_COMMAND_NAMES \"${command_names}\"\n"
    "#define ORVEX_GENERATED_SERVICE_STACKS \"${service_stacks}\"\n")
  orvex_write_if_changed("${counts_header}" "${counts_text}")
  message(STATUS "Application tables of ${target}: ${service_count} services, ${hook_count} start-up hooks, ${command_count} commands")
endfunction()

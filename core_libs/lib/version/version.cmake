# Build-time values of the version record (version.cpp), included by
# core_libs/CMakeLists.txt once umbo_core exists.
#
# The values are written into a generated header on every build, so that the
# revision, the dirty flag and the date follow the sources without a new
# configure; the header is only rewritten when a value changed, so an
# unchanged tree does not recompile anything.
set(UMBO_FIRMWARE_ORIGIN "host-build" CACHE STRING "Origin label of the build in the version record")

set(UMBO_VERSION_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/version_generated)
set(UMBO_VERSION_HEADER ${UMBO_VERSION_GENERATED_DIR}/umbo_version_build.h)
set(UMBO_VERSION_SCRIPT_ARGS
    -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
    -DOUTPUT=${UMBO_VERSION_HEADER}
    -DFIRMWARE_ORIGIN=${UMBO_FIRMWARE_ORIGIN}
    -P ${CMAKE_CURRENT_LIST_DIR}/version_info.cmake)

# Once now, so that the header exists for tools reading the compile commands.
execute_process(COMMAND ${CMAKE_COMMAND} ${UMBO_VERSION_SCRIPT_ARGS})

add_custom_target(umbo_version_info
  COMMAND ${CMAKE_COMMAND} ${UMBO_VERSION_SCRIPT_ARGS}
  BYPRODUCTS ${UMBO_VERSION_HEADER}
  COMMENT "Updating the version record's build values"
  VERBATIM)
add_dependencies(umbo_core umbo_version_info)
target_include_directories(umbo_core PRIVATE ${UMBO_VERSION_GENERATED_DIR})

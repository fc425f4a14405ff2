# ORVEX_SANITIZER: "" (none), "address" (ASan + UBSan) or "thread" (TSan).
# Applied to everything built here, third-party code and GoogleTest included,
# so that instrumented and uninstrumented code never mix.
set(ORVEX_SANITIZER "" CACHE STRING "Sanitizer build: address, thread or empty")
set_property(CACHE ORVEX_SANITIZER PROPERTY STRINGS "" address thread)

if(ORVEX_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_definitions(ORVEX_SANITIZER_ADDRESS=1)
elseif(ORVEX_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(ORVEX_SANITIZER_THREAD=1)
elseif(NOT ORVEX_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ORVEX_SANITIZER must be empty, 'address' or 'thread' (got '${ORVEX_SANITIZER}')")
endif()

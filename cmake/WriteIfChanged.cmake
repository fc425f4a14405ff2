# orvex_write_if_changed(PATH TEXT): writes TEXT to PATH only when the file
# does not hold it already, so an unchanged generated file keeps its time
# stamp and nothing that depends on it rebuilds. Usable from script mode (-P).
include_guard(GLOBAL)

function(orvex_write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()

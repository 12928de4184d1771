# One option per sanitizer; they apply to everything built here, plugins and
# fixtures included, so that every thread and every library is instrumented.
set(_zv_sanitizers "")
if(ZIZUVAVIZAV_ASAN)
  list(APPEND _zv_sanitizers address)
endif()
if(ZIZUVAVIZAV_UBSAN)
  list(APPEND _zv_sanitizers undefined)
endif()
if(ZIZUVAVIZAV_TSAN)
  if(ZIZUVAVIZAV_ASAN)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined")
  endif()
  list(APPEND _zv_sanitizers thread)
endif()
if(_zv_sanitizers)
  list(JOIN _zv_sanitizers "," _zv_sanitize_list)
  add_compile_options(-fsanitize=${_zv_sanitize_list} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_zv_sanitize_list})
  # The instrumentation makes gcc report uninitialised use and overlapping
  # copies where there are none (in <regex>, <functional> and std::string
  # from gcc 12 at least, the latter once optimised), which -Werror turns
  # into a failed build. Uninstrumented builds keep both warnings; clang
  # has neither option and would fail on them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized -Wno-restrict)
  endif()
  if(ZIZUVAVIZAV_UBSAN)
    # A finding must fail the run, not only print.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  set(ZIZUVAVIZAV_SANITIZED ON)
else()
  set(ZIZUVAVIZAV_SANITIZED OFF)
endif()

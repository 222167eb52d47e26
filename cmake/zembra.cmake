# Warnings, sanitizers and the per-folder library helper shared by every target.

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
                    -fno-strict-aliasing)

if(ZM_SANITIZE AND ZM_TSAN)
  message(FATAL_ERROR "ZM_SANITIZE and ZM_TSAN exclude each other")
endif()
if(ZM_SANITIZE)
  # A sanitizer report must fail the run, so nothing is recovered from.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(ZM_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZM_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(ZM_SANITIZE OR ZM_TSAN)
    message(FATAL_ERROR "ZM_FUZZ brings its own sanitizers: leave ZM_SANITIZE and ZM_TSAN off")
  endif()
  # Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # Lets readers skip checks a fuzzer cannot pass, such as checksums.
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()

# zm_library(TARGET FOLDER DEPS...): a static library of every .cpp in FOLDER (subfolders too).
function(zm_library target folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()

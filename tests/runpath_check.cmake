# Fails when a program or shared library of the build tree, or of an installation made from it,
# has an empty or relative RUNPATH or RPATH entry: the dynamic loader resolves such an entry
# against the working folder, so a library left there (by a confined agent in its workspace, say)
# would load into the program. Then shows the loader's choice: with a copy of libuuid in the
# working folder, kessa-app, built and installed, still takes the system's.
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch folder> -P runpath_check.cmake
cmake_minimum_required(VERSION 3.25)  # lists keep their empty elements

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${error}")
endif()

set(failures "")
set(checked 0)
file(GLOB files LIST_DIRECTORIES false ${BUILD_DIR}/bin/* ${BUILD_DIR}/lib/* ${prefix}/bin/* ${prefix}/lib/*)
foreach(file IN LISTS files)
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")  # static archives, scripts
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND failures "readelf -d ${file} failed")
    continue()
  endif()
  string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" paths "${dynamic}")
  foreach(path IN LISTS paths)
    string(REGEX REPLACE "^Library [a-z]+: \\[(.*)\\]$" "\\1" text "${path}")
    string(REPLACE ":" ";" entries "${text}")
    if(text STREQUAL "")
      list(APPEND failures "${file}: an empty search path")
    endif()
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^(/|\\$ORIGIN|\\$\\{ORIGIN\\})")
        list(APPEND failures "${file}: entry \"${entry}\" of [${text}]")
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked LESS 10)
  message(FATAL_ERROR "only ${checked} programs and libraries found under ${BUILD_DIR} and ${prefix}")
endif()
if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "empty or relative library search entries (the working folder):\n  ${failures}")
endif()

# The planted library: the system's own copy, so that loading it from here would succeed.
execute_process(COMMAND ldd ${BUILD_DIR}/bin/kessa-app OUTPUT_VARIABLE libraries)
if(NOT libraries MATCHES "libuuid\\.so\\.1 => (/[^ ]+)")
  message(FATAL_ERROR "kessa-app needs no libuuid.so.1 any more; plant one it needs:\n${libraries}")
endif()
file(REAL_PATH ${CMAKE_MATCH_1} system_copy)
file(MAKE_DIRECTORY ${WORK_DIR}/planted)
file(COPY_FILE ${system_copy} ${WORK_DIR}/planted/libuuid.so.1)
foreach(program ${BUILD_DIR}/bin/kessa-app ${prefix}/bin/kessa-app)
  execute_process(COMMAND ldd ${program} WORKING_DIRECTORY ${WORK_DIR}/planted OUTPUT_VARIABLE libraries)
  # Loaded from the working folder, ldd names no path: "libuuid.so.1 (0x...)".
  if(NOT libraries MATCHES "libuuid\\.so\\.1 => (/[^ ]+)" OR CMAKE_MATCH_1 MATCHES "/planted/")
    message(FATAL_ERROR "${program} started in a folder holding libuuid.so.1 loads it from there:\n${libraries}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

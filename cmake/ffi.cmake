# Builds of the facade's C interface. Both sides are compiled once (the object libraries
# kessa_bridge_ffi_objects in bridge/ffi and kessa_app_ffi_objects in app/ffi); these functions
# link them into a library, so that tests can build the core with other published values and pair
# the user-interface side with it.

# kessa_ffi_core_library(TARGET [OUTPUT_NAME name] [DEFINITIONS ...]): the shared core library,
# exporting exactly the names of the version script.
function(kessa_ffi_core_library target)
  cmake_parse_arguments(L "" "OUTPUT_NAME" "DEFINITIONS" ${ARGN})
  get_target_property(published kessa_bridge_ffi_objects KESSA_FFI_PUBLISHED_SOURCE)
  get_target_property(version_script kessa_bridge_ffi_objects KESSA_FFI_VERSION_SCRIPT)
  add_library(${target} SHARED ${published})
  target_link_libraries(${target} PRIVATE kessa_bridge_ffi_objects kessa_warnings PUBLIC kessa_ffi_header)
  target_compile_definitions(${target} PRIVATE ${L_DEFINITIONS})
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script} -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${version_script})
  if(L_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
  endif()
endfunction()

# kessa_app_ffi_library(TARGET CORE core_library): the user-interface side linked against one
# build of the core library (the real one, or a test build that publishes other values).
function(kessa_app_ffi_library target)
  cmake_parse_arguments(L "" "CORE" "" ${ARGN})
  add_library(${target} STATIC)
  target_link_libraries(${target} PUBLIC kessa_app_ffi_objects ${L_CORE} PRIVATE kessa_warnings)
endfunction()

# Each folder under vyn/ is one object library. The shared library and the static
# library that the tests link are both assembled from the same objects.
function(vyn_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  # Layers are added lowest first, so a layer it may use already exists: naming one
  # that does not is an upward (or unknown) dependency.
  foreach(dep IN LISTS ARG_DEPENDS)
    if(dep MATCHES "^vyn_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${name} depends on ${dep}, which is not a layer below it")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A layer without sources yet still passes its dependencies on.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    if(ARG_DEPENDS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    endif()
    return()
  endif()
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VYN_BUILDING_LIBRARY)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VYN_SUBSYSTEMS ${name})
endfunction()

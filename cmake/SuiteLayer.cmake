# suite_add_layer_library(platform_x a.cpp b.cpp ...): one piece of the platform layer, built as a
# shared library. Every program and every module loaded into it (COM servers, plug-ins) then use
# one copy of the layer and its state: registry handles and caches, the message box responder,
# the document opener. Link dependencies are declared as usual with target_link_libraries; a
# missing one fails the link (--no-undefined) instead of surfacing when a module is loaded.
function(suite_add_layer_library name)
  add_library(${name} SHARED ${ARGN})
  target_link_libraries(${name} PUBLIC suite_flags)
  target_link_options(${name} PRIVATE "-Wl,--no-undefined")
endfunction()

# Every platform_* library must be a layer library: a static copy linked into a program and into a
# module would give the process two copies of the layer's state.
function(suite_check_layer_libraries parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${parent} ${CMAKE_SOURCE_DIR}/${parent}/*)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${parent}/${child}/CMakeLists.txt)
      get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${parent}/${child} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(target MATCHES "^platform_" AND type STREQUAL "STATIC_LIBRARY")
          message(FATAL_ERROR "${parent}/${child}: ${target} is a static library; make it with "
                              "suite_add_layer_library(${target} a.cpp ...) instead of add_library(${target} STATIC a.cpp ...)")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# Helpers shared by the subsystem folders.

# Installs a program into the root of the installation folder and records it
# so the staged layout is rebuilt whenever it changes.
function(kelvo_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY KELVO_INSTALLED_TARGETS ${target})
endfunction()

# An extra module: a shared object named <name>.ex installed as
# extras/<folder>/<name>.ex.
function(kelvo_add_extra target folder)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".ex"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/extras/${folder})
  # The host exports its own symbols (window, hostContext, the widgets); a
  # module's globals and its own widget copies must bind to itself first.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  # Every source of a module sees the prototypes of the exports the host
  # looks up, so an export defined with another signature does not compile.
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/extras/common/kelvo_exports.h)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION extras/${folder})
  set_property(GLOBAL APPEND PROPERTY KELVO_INSTALLED_TARGETS ${target})
endfunction()

# A file produced at build time by a custom target, installed at DEST.
function(kelvo_install_generated target file dest)
  install(FILES ${file} DESTINATION ${dest})
  set_property(GLOBAL APPEND PROPERTY KELVO_INSTALLED_TARGETS ${target})
endfunction()

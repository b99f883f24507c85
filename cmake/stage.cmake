# Lays the installation folder out at STAGE from the build tree BUILD, as
# `cmake --install` would: files that changed are copied, files no longer
# installed are removed, and the rest is left untouched. A build with
# nothing new thus writes nothing there, so tests may copy the staged
# folder while another build runs.
#   cmake -DBUILD=<build tree> -DSTAGE=<folder> -P stage.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "staging into ${STAGE} failed:\n${output}${errors}")
endif()

file(STRINGS ${BUILD}/install_manifest.txt manifest)
set(installed "")
foreach(path IN LISTS manifest)
  cmake_path(NORMAL_PATH path)
  list(APPEND installed "${path}")
endforeach()

file(GLOB_RECURSE present LIST_DIRECTORIES false "${STAGE}/*")
foreach(path IN LISTS present)
  if(NOT path IN_LIST installed)
    file(REMOVE "${path}")
  endif()
endforeach()

# Folders left empty by removed files go too.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${STAGE}/*")
list(SORT folders ORDER DESCENDING)
foreach(path IN LISTS folders)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(GLOB entries "${path}/*")
    if(NOT entries)
      file(REMOVE_RECURSE "${path}")
    endif()
  endif()
endforeach()

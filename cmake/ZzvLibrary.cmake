# zzv_library(<name> EXPORTS <list file> SOURCES <files...> [LINK <libs...>])
#
# A shared library whose exports are exactly those of the list file
# ("Name ArgumentBytes" per line, '#' comments). On ELF the exports come from
# ZZV_EXPORT (symbols are hidden by default); for the DLL a module-definition
# file with the decorated standard-call names is generated and linked with
# --kill-at, so the DLL exports undecorated names, and the import library is
# regenerated from it so that callers' decorated references resolve.
function(zzv_read_exports list_file out_var)
  file(STRINGS ${list_file} lines)
  set(result "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND result "${line}")
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

function(zzv_library name)
  cmake_parse_arguments(Z "" "EXPORTS" "SOURCES;LINK" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Z_EXPORTS})
  add_library(${name} SHARED ${Z_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(Z_LINK)
    target_link_libraries(${name} PUBLIC ${Z_LINK})
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  zzv_read_exports(${Z_EXPORTS} entries)
  if(NOT WIN32)
    # The version script makes the list binding on ELF too: template code
    # instantiated from the C++ runtime's headers has default visibility and
    # would otherwise be exported from the shared object.
    set(map "{\n")
    if(entries)
      string(APPEND map "  global:\n")
      foreach(e IN LISTS entries)
        string(REGEX REPLACE "[ \t]+.*" "" sym "${e}")
        string(APPEND map "    ${sym};\n")
      endforeach()
    endif()
    string(APPEND map "  local: *;\n};\n")
    set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(GENERATE OUTPUT ${map_file} CONTENT "${map}")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map_file})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map_file})
  endif()
  if(WIN32)
    set(def "LIBRARY ${name}.dll\nEXPORTS\n")
    foreach(e IN LISTS entries)
      string(REGEX REPLACE "[ \t]+" ";" parts "${e}")
      list(GET parts 0 sym)
      list(GET parts 1 bytes)
      string(APPEND def "    ${sym}@${bytes}\n")
    endforeach()
    set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    file(GENERATE OUTPUT ${def_file} CONTENT "${def}")
    target_sources(${name} PRIVATE ${def_file})
    target_link_options(${name} PRIVATE -Wl,--kill-at)
    set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND i686-w64-mingw32-dlltool -k -d ${def_file} -D ${name}.dll -l $<TARGET_LINKER_FILE:${name}>
      VERBATIM)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZZV_LIBRARIES ${name})
  set_property(TARGET ${name} PROPERTY ZZV_EXPORT_LIST ${Z_EXPORTS})
endfunction()

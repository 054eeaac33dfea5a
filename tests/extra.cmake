# Tests of the build itself: export tables, the installed package, and the
# wine set-up that every Windows test needs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Export table of each library against its list file.
if(WIN32)
  find_program(ZZV_OBJDUMP NAMES i686-w64-mingw32-objdump objdump REQUIRED)
  set(export_format pe)
  set(export_tool ${ZZV_OBJDUMP})
else()
  find_program(ZZV_NM NAMES nm REQUIRED)
  set(export_format elf)
  set(export_tool ${ZZV_NM})
endif()
get_property(zzv_libs GLOBAL PROPERTY ZZV_LIBRARIES)
foreach(lib IN LISTS zzv_libs)
  get_property(list_file TARGET ${lib} PROPERTY ZZV_EXPORT_LIST)
  add_test(NAME exports_${lib}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/exports/check_exports.py
            ${export_format} ${list_file} $<TARGET_FILE:${lib}> ${export_tool})
endforeach()

# The README's caller example is the compiled test program.
add_test(NAME readme_sync
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/core/readme_sync.py
          ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/core/readme_example_test.c)

# An outside consumer built against the installed tree (CMake package and
# pkg-config) and run; on Linux a 64-bit consumer is refused.
if(NOT ZZV_SANITIZE)
  if(WIN32)
    set(consumer_toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake)
  else()
    set(consumer_toolchain ${PROJECT_SOURCE_DIR}/cmake/linux-i386.cmake)
  endif()
  add_test(NAME install_consumer
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install/run.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/install/consumer ${consumer_toolchain}
            ${CMAKE_CURRENT_BINARY_DIR}/install_consumer ${CMAKE_C_COMPILER} ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(install_consumer PROPERTIES TIMEOUT 300)
endif()

# Windows programs run under wine: the prefix is initialised and a persistent
# wineserver started once, with its output away from ctest's pipes (a
# helper holding a test's output pipe makes ctest wait for it).
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
  find_program(ZZV_WINEBOOT NAMES wineboot HINTS ${wine_dir})
  find_program(ZZV_WINESERVER NAMES wineserver HINTS ${wine_dir} /usr/lib/wine)
  add_test(NAME wine_prefix
    COMMAND sh -c "'${ZZV_WINEBOOT}' -i >/dev/null 2>&1 </dev/null; '${ZZV_WINESERVER}' -p >/dev/null 2>&1 </dev/null; exit 0")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "WINEDEBUG=-all")
  get_property(all_tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS all_tests)
    if(NOT t STREQUAL "wine_prefix" AND NOT t MATCHES "^exports_" AND NOT t STREQUAL "readme_sync")
      set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED wine)
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "WINEDEBUG=-all")
    endif()
  endforeach()
endif()

# End-to-end tests of the command-line tool (built with -DZZV_TOOLS=ON on the
# Linux target only): the test program runs the zzv binary.
if(TARGET zzv AND NOT WIN32)
  find_library(ZZV_ZLIB_LIBRARY NAMES z PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
  add_executable(tool_test ${CMAKE_CURRENT_LIST_DIR}/tool_e2e.cpp)
  target_include_directories(tool_test PRIVATE ${ZZV_PNG_INCLUDE})
  target_link_libraries(tool_test PRIVATE zzv_testsupport gtest_main ${ZZV_PNG_LIBRARY} ${ZZV_ZLIB_LIBRARY})
  target_compile_definitions(tool_test PRIVATE ZZV_TOOL_PATH="$<TARGET_FILE:zzv>")
  add_dependencies(tool_test zzv)
  add_test(NAME tool_test COMMAND tool_test)
  set_tests_properties(tool_test PROPERTIES TIMEOUT 300)
endif()

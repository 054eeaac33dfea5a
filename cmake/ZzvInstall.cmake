# Installation in the usual GNU directories: headers, the three shared
# libraries (with SONAME) or DLLs with their import libraries, a CMake
# package (find_package(Zuzivozod CONFIG): targets Zuzivozod::Zuzivozod,
# Zuzivozod::Rudari, Zuzivozod::Vovero) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(ZZV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zuzivozod)
set(ZZV_INSTALL_PLATFORMDIR ${CMAKE_INSTALL_INCLUDEDIR}/zuzivozod/platform)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zuzivozod
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The platform headers include each other and "zuzivozod/bitmap.h", so
# consumers get both directories on their include path.
install(FILES ${PROJECT_SOURCE_DIR}/platform/rudari.h ${PROJECT_SOURCE_DIR}/platform/vovero.h
              ${PROJECT_SOURCE_DIR}/platform/win32.h
  DESTINATION ${ZZV_INSTALL_PLATFORMDIR})

get_property(zzv_install_libs GLOBAL PROPERTY ZZV_LIBRARIES)
foreach(lib IN LISTS zzv_install_libs)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${ZZV_INSTALL_PLATFORMDIR}>)
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${lib})
  # Installed libraries find each other in their own folder, whatever run
  # path (RUNPATH does not carry over to dependencies) the program has.
  if(NOT WIN32)
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
install(TARGETS ${zzv_install_libs} EXPORT ZuzivozodTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT ZuzivozodTargets NAMESPACE Zuzivozod:: DESTINATION ${ZZV_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZuzivozodConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZuzivozodConfig.cmake INSTALL_DESTINATION ${ZZV_INSTALL_CMAKEDIR})
# The version file does not judge the pointer size: the package itself
# refuses a 64-bit consumer with its own message.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZuzivozodConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/ZuzivozodConfig.cmake ${CMAKE_BINARY_DIR}/ZuzivozodConfigVersion.cmake
  DESTINATION ${ZZV_INSTALL_CMAKEDIR})

# pkg-config, relocatable: the prefix is found from the file's own place.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix /${pc_dir} /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(ZZV_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zuzivozod.pc.in ${CMAKE_BINARY_DIR}/zuzivozod.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zuzivozod.pc DESTINATION ${pc_dir})

# SPDX-License-Identifier: MIT
# Installation (tool, manual, libraries, headers, CMake package, pkg-config file), in three
# components, the split the Debian packages (debian/*.install) make of it too:
#   tool     -> vintu         the tool and its manual
#   runtime  -> libvintu1     the shared library libvintu.so.1
#   dev      -> libvintu-dev  headers, static library, the libvintu.so link, CMake package and
#                             pkg-config file
# Included from the top-level CMakeLists.txt after the codec and tool targets exist.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VINTU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vintu)

# The manual is installed compressed, as Debian wants it and man reads it, with the project's
# version written into its title line (scripts/version_check.sh keeps docs/vintu.1's own right).
set(vintu_manual_page ${PROJECT_BINARY_DIR}/vintu.1)
set(vintu_manual_stamp
    ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/docs/vintu.1 -DOUTPUT=${vintu_manual_page}
    -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/manual_version.cmake)
find_program(VINTU_GZIP gzip)
if(VINTU_GZIP)
  set(vintu_manual ${vintu_manual_page}.gz)
  add_custom_command(OUTPUT ${vintu_manual}
    COMMAND ${vintu_manual_stamp}
    COMMAND ${VINTU_GZIP} -9nf ${vintu_manual_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/vintu.1 ${CMAKE_CURRENT_LIST_DIR}/manual_version.cmake
    VERBATIM)
else()
  set(vintu_manual ${vintu_manual_page})
  add_custom_command(OUTPUT ${vintu_manual}
    COMMAND ${vintu_manual_stamp}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/vintu.1 ${CMAKE_CURRENT_LIST_DIR}/manual_version.cmake
    VERBATIM)
endif()
add_custom_target(vintu_manual ALL DEPENDS ${vintu_manual})

install(TARGETS vintu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${vintu_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/docs/FORMAT.md ${PROJECT_SOURCE_DIR}/docs/LIBRARY.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
# The failure locations and the tool's safety checks, which the manual page refers to.
install(FILES ${PROJECT_SOURCE_DIR}/docs/TOOL.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

set(vintu_library_targets vintu_codec)
if(VINTU_BUILD_SHARED)
  list(APPEND vintu_library_targets vintu_shared)
endif()
install(TARGETS ${vintu_library_targets} EXPORT vintuTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The public headers are the whole interface; the engines' headers stay in codec/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/codec/include/vintu
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")

install(EXPORT vintuTargets NAMESPACE vintu:: DESTINATION ${VINTU_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vintuConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vintuConfig.cmake
                              INSTALL_DESTINATION ${VINTU_CMAKE_DIR})
# The format never changes and the C and C++ interfaces of 1.1 are still whole in 2.0 (whose major
# number is for the Python module's names), so any newer package serves a caller of an older one.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vintuConfigVersion.cmake
                                 COMPATIBILITY AnyNewerVersion)
install(FILES ${PROJECT_BINARY_DIR}/vintuConfig.cmake
              ${PROJECT_BINARY_DIR}/vintuConfigVersion.cmake
        DESTINATION ${VINTU_CMAKE_DIR} COMPONENT dev)

# pkg-config paths are made relative to the .pc file's own place, so a relocated tree works.
file(RELATIVE_PATH VINTU_PC_TO_PREFIX
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VINTU_PC_TO_PREFIX "${VINTU_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vintu.pc.in ${PROJECT_BINARY_DIR}/vintu.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vintu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

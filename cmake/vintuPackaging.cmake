# Installation (tool, man page, library, headers, CMake package, pkg-config file) and the .deb.
# Included from the top-level CMakeLists.txt after the codec and tool targets exist.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VINTU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vintu)

install(TARGETS vintu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/docs/vintu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tool)

install(FILES ${PROJECT_SOURCE_DIR}/docs/FORMAT.md ${PROJECT_SOURCE_DIR}/docs/LIBRARY.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

install(TARGETS vintu_codec EXPORT vintuTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
# The templated entry points live in the headers, so the detail headers ship too.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/codec/include/vintu
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library
        FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")

install(EXPORT vintuTargets NAMESPACE vintu:: DESTINATION ${VINTU_CMAKE_DIR}
        COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vintuConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vintuConfig.cmake
                              INSTALL_DESTINATION ${VINTU_CMAKE_DIR})
# The format never changes, so any 1.x package serves a caller that asked for 1.y <= 1.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vintuConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vintuConfig.cmake
              ${PROJECT_BINARY_DIR}/vintuConfigVersion.cmake
        DESTINATION ${VINTU_CMAKE_DIR} COMPONENT library)

# pkg-config paths are made relative to the .pc file's own place, so a relocated tree works.
file(RELATIVE_PATH VINTU_PC_TO_PREFIX
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VINTU_PC_TO_PREFIX "${VINTU_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vintu.pc.in ${PROJECT_BINARY_DIR}/vintu.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vintu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT library)

# One .deb with everything: `cpack -G DEB` in the build directory.
set(VINTU_MAINTAINER "vintu maintainers <maintainers@vintu.invalid>"
    CACHE STRING "Maintainer field of the .deb")
set(CPACK_PACKAGE_NAME vintu)
set(CPACK_PACKAGE_VENDOR "vintu")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file compressor and embeddable C++ codec library")
set(CPACK_PACKAGE_DESCRIPTION
    "vintu compresses and restores files in one fixed format: a 4-byte length\n"
    "header and an LZ-style code stream over a 4096-byte window with an adaptive\n"
    "Huffman code. The package holds the vintu tool, its manual page, and the\n"
    "static codec library with its headers, CMake package and pkg-config file\n"
    "for C++20 programs.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VINTU_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

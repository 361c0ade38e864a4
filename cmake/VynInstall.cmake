# Installation: the shared library with its SONAME, the public headers, the vyn
# command, a CMake package (find_package(Vyn) gives the imported target Vyn::vynlibu)
# and vyn.pc for pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(vynlibu PROPERTIES VERSION ${PROJECT_VERSION}
                                         SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS vynlibu LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The installed command finds the library beside it, wherever the prefix lies.
file(RELATIVE_PATH VYN_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(vyn PROPERTIES INSTALL_RPATH "$ORIGIN/${VYN_BIN_TO_LIB}")
install(TARGETS vyn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Every header of the library: a host's natives and native classes use the
# interpreter's and the library's interfaces as well as the machine's.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/vyn/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vyn
        FILES_MATCHING PATTERN "*.h" PATTERN "*.def")

set(VYN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vyn)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VynConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/VynConfig.cmake
                              INSTALL_DESTINATION ${VYN_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VynConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VynConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VynConfigVersion.cmake
        DESTINATION ${VYN_CMAKE_DIR})

# vyn.pc names its prefix relative to its own place, so an installed tree may move.
file(RELATIVE_PATH VYN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VYN_PC_TO_PREFIX "${VYN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vyn.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vyn.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vyn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# What `cmake --install` puts into the prefix (library, headers, CMake
# package, pkg-config file, the server and the tools) and the Debian package
# `cpack -G DEB` makes of it.
include(CMakePackageConfigHelpers)

set(QUORUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorum)

install(TARGETS quorum EXPORT QuorumTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT library)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorum DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
install(EXPORT QuorumTargets NAMESPACE Quorum:: DESTINATION ${QUORUM_CMAKE_DIR} COMPONENT library)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorumConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorumConfig.cmake INSTALL_DESTINATION ${QUORUM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorumConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorumConfig.cmake ${PROJECT_BINARY_DIR}/QuorumConfigVersion.cmake
  DESTINATION ${QUORUM_CMAKE_DIR} COMPONENT library)
# The prefix is found from where the file lies, so the package installs anywhere.
file(RELATIVE_PATH QUORUM_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorum.pc.in ${PROJECT_BINARY_DIR}/quorum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorum.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)

foreach(program quorum-trax quorum-run quorum-synth)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  endif()
endforeach()

set(CPACK_PACKAGE_NAME quorum)
set(CPACK_PACKAGE_VENDOR "Quorum developers")
set(CPACK_PACKAGE_CONTACT "Quorum developers <quorum@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-object visual tracker: library, headers, TraX server and tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Shared-library dependencies are found from the binaries; the headers need
# OpenCV's and the Python module numpy.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopencv-dev (>= 4.6)")
if(TARGET quorum_python)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3-numpy, python3-opencv")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)

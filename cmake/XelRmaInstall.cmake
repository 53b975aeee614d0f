# Install rules: the three libraries (with VERSION and SOVERSION), the public headers under
# include/XelRmaMapping, the xelmap tool when it is built, a CMake package (find_package(XelRmaMapping
# CONFIG) gives XelRmaMapping::XelRmaMapping, ::XelMath and ::XelHost) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# XELRMA_INSTALL (the top-level CMakeLists.txt) is on only for the top-level project: a parent that
# adds this folder installs its own.
if(NOT XELRMA_INSTALL)
  return()
endif()

set(XELRMA_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/XelRmaMapping")
set(XELRMA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/XelRmaMapping")

# Installed, each library finds its siblings in its own folder: a program linked only to
# XelRmaMapping, with a RUNPATH that reaches no further than its direct dependencies, still loads.
set_target_properties(XelMath XelHost XelRmaMapping PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS XelMath XelHost XelRmaMapping
  EXPORT XelRmaMappingTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${XELRMA_INSTALL_INCLUDEDIR}")

# The public headers: the operator's header and export macro, and the math and host headers it
# includes. The library's private headers stay out.
file(GLOB xelrma_math_headers "${PROJECT_SOURCE_DIR}/math/*.h")
file(GLOB xelrma_host_headers "${PROJECT_SOURCE_DIR}/host/*.h")
install(FILES
  ${xelrma_math_headers}
  ${xelrma_host_headers}
  "${PROJECT_SOURCE_DIR}/XelRmaMapping/XelRmaMappingOperator.h"
  "${PROJECT_SOURCE_DIR}/XelRmaMapping/XelRmaMappingExport.h"
  "${PROJECT_SOURCE_DIR}/XelRmaMapping/XelRmaMappingTypes.h"
  "${PROJECT_SOURCE_DIR}/XelRmaMapping/XelRmaPreparedCall.h"
  DESTINATION "${XELRMA_INSTALL_INCLUDEDIR}")

# The mesh core (a static library over the mapping library, XelRmaMapping::XelRmaMesh once
# installed) and its public headers.
if(TARGET XelRmaMesh)
  install(TARGETS XelRmaMesh
    EXPORT XelRmaMappingTargets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  install(FILES
    "${PROJECT_SOURCE_DIR}/XelRmaMesh/XelRmaMesh.h"
    "${PROJECT_SOURCE_DIR}/XelRmaMesh/XelRmaMeshSettings.h"
    "${PROJECT_SOURCE_DIR}/XelRmaMesh/XelRmaSettingsTable.h"
    "${PROJECT_SOURCE_DIR}/XelRmaMesh/XelRmaWorldPlacement.h"
    "${PROJECT_SOURCE_DIR}/XelRmaMesh/XelRmaFanOut.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/XelRmaMesh")
endif()

if(TARGET xelmap)
  install(TARGETS xelmap RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(EXPORT XelRmaMappingTargets
  NAMESPACE XelRmaMapping::
  FILE XelRmaMappingTargets.cmake
  DESTINATION "${XELRMA_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/XelRmaMappingConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/XelRmaMappingConfig.cmake"
  INSTALL_DESTINATION "${XELRMA_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/XelRmaMappingConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/XelRmaMappingConfig.cmake"
  "${PROJECT_BINARY_DIR}/XelRmaMappingConfigVersion.cmake"
  DESTINATION "${XELRMA_INSTALL_CMAKEDIR}")

# pkg-config: the prefix found from the .pc file's own place, so that the tree may be installed
# under any prefix (cmake --install --prefix) or moved.
file(RELATIVE_PATH XELRMA_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/XelRmaMapping.pc.in" "${PROJECT_BINARY_DIR}/XelRmaMapping.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/XelRmaMapping.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

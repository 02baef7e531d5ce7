# What `cmake --install` puts under the prefix:
#   include/varnel/...            the library's headers and varnel/Version.h
#   lib/libvarnel_*.a             the static libraries
#   lib/cmake/Varnel/             the CMake package: find_package(Varnel) gives Varnel::varnel
#   lib/pkgconfig/varnel.pc       the same for pkg-config
#   bin/                          the trainer, the companion tools and the Python scripts
include(CMakePackageConfigHelpers)

# The library folders, in link order from the bottom of the chain up; their
# static libraries, their headers and the pkg-config link line all follow it.
set(VARNEL_LIBRARY_FOLDERS KQmessage errors DataObject DataTools/DataManip NeuralNets FileHandler)
set(VARNEL_LIBRARIES varnel_kqmessage varnel_errors varnel_dataobject varnel_datamanip
                     varnel_neuralnets varnel_filehandler)

# One target for consumers, Varnel::varnel, in the build tree as in an install.
add_library(varnel_library INTERFACE)
target_link_libraries(varnel_library INTERFACE varnel_filehandler)
set_target_properties(varnel_library PROPERTIES EXPORT_NAME varnel)
add_library(Varnel::varnel ALIAS varnel_library)
foreach(library IN LISTS VARNEL_LIBRARIES)
  string(REPLACE "varnel_" "" export_name ${library})
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${export_name})
endforeach()

install(TARGETS ${VARNEL_LIBRARIES} varnel_library EXPORT VarnelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS varnel varnel-init varnel-test varnel-recall
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS tools/varnel-import.py tools/varnel-predict.py tools/varnel-plot.py
        DESTINATION ${CMAKE_INSTALL_BINDIR})

# Headers: see InstallHeaders.cmake for why they are copied by a script.
install(FILES ${VARNEL_GENERATED_INCLUDE_DIR}/varnel/Version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnel)
install(CODE "
  set(VARNEL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(VARNEL_HEADER_FOLDERS \"${VARNEL_LIBRARY_FOLDERS}\")
  set(VARNEL_INCLUDE_DESTINATION \"${CMAKE_INSTALL_INCLUDEDIR}/varnel\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHeaders.cmake\")")

# CMake package.
set(VARNEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnel)
install(EXPORT VarnelTargets NAMESPACE Varnel:: DESTINATION ${VARNEL_CMAKE_DIR})
configure_package_config_file(cmake/VarnelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VarnelConfig.cmake INSTALL_DESTINATION ${VARNEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VarnelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VarnelConfig.cmake ${PROJECT_BINARY_DIR}/VarnelConfigVersion.cmake
        DESTINATION ${VARNEL_CMAKE_DIR})

# pkg-config file. The prefix is found from the file's own place, so an
# install with `--prefix` chosen at install time is right too.
set(VARNEL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VARNEL_PKGCONFIG_TO_PREFIX /${VARNEL_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" VARNEL_PKGCONFIG_TO_PREFIX "${VARNEL_PKGCONFIG_TO_PREFIX}")
set(VARNEL_PKGCONFIG_LIBS "")
foreach(library IN LISTS VARNEL_LIBRARIES)
  string(PREPEND VARNEL_PKGCONFIG_LIBS "-l${library} ")
endforeach()
configure_file(cmake/varnel.pc.in ${PROJECT_BINARY_DIR}/varnel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/varnel.pc DESTINATION ${VARNEL_PKGCONFIG_DIR})

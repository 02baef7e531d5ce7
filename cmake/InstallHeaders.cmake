# Copies the library's headers under <prefix>/include/varnel/, folder by
# folder. In the source tree the headers include one another from the
# repository root ("DataObject/Data.h"); an installed header must not rely on
# a bare "DataObject/" on the consumer's include path, where it could meet
# another library's folder of that name. The copies therefore include
# "varnel/DataObject/Data.h", which resolves with only <prefix>/include on
# the path. Every include of a copy is checked to resolve inside the install.
#
# Set by the caller: VARNEL_SOURCE_DIR, VARNEL_HEADER_FOLDERS (list),
# VARNEL_INCLUDE_DESTINATION (relative to the prefix).
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VARNEL_INCLUDE_DESTINATION}")
string(REPLACE ";" "|" folders "${VARNEL_HEADER_FOLDERS}")
set(include_pattern "#include \"((${folders})/[^\"]+)\"")

set(installed "")
foreach(folder IN LISTS VARNEL_HEADER_FOLDERS)
  # Globbed at install time so that a header added to a folder is installed
  # without a second list to keep.
  file(GLOB headers RELATIVE "${VARNEL_SOURCE_DIR}" "${VARNEL_SOURCE_DIR}/${folder}/*.h")
  foreach(header IN LISTS headers)
    file(READ "${VARNEL_SOURCE_DIR}/${header}" text)
    string(REGEX REPLACE "${include_pattern}" "#include \"varnel/\\1\"" text "${text}")
    message(STATUS "Installing: ${destination}/${header}")
    file(WRITE "${destination}/${header}" "${text}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}/${header}")
    list(APPEND installed "${header}")
  endforeach()
endforeach()

foreach(header IN LISTS installed)
  file(STRINGS "${destination}/${header}" includes REGEX "^#include \"varnel/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"varnel/([^\"]+)\".*" "\\1" target "${line}")
    if(NOT EXISTS "${destination}/${target}")
      message(FATAL_ERROR "Installed header ${header} includes ${target}, which is not installed")
    endif()
  endforeach()
endforeach()

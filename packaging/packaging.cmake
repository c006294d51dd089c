# The install layout beside the programs' own rules, and the Debian package
# built from it by CPack ("make package"). The package's name, version,
# maintainer and description are read from the compiled-in package record.
if(NOT ORVANE_GUI)
  return()
endif()

set(record ${CMAKE_SOURCE_DIR}/app/config/include/config/context.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${record})
file(STRINGS ${record} record_lines REGEX "^inline constexpr const char\\* k[A-Za-z]+ = \".*\";$" ENCODING UTF-8)
foreach(line IN LISTS record_lines)
  string(REGEX REPLACE "^inline constexpr const char\\* (k[A-Za-z]+) = \"(.*)\";$" "\\1;\\2" pair "${line}")
  list(GET pair 0 key)
  list(GET pair 1 value)
  set(record_${key} "${value}")
endforeach()
foreach(key kProductName kVersion kPackageName kDescription kAuthors)
  if(NOT DEFINED record_${key})
    message(FATAL_ERROR "packaging: ${key} not found in ${record}")
  endif()
endforeach()
if(NOT record_kVersion STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging: the compiled-in version ${record_kVersion} is not the project's ${PROJECT_VERSION}")
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvane-desktop.desktop DESTINATION share/applications)
# The rendered bundle icons are installed by app/config/icon.cmake.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/orvane.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME orvane-desktop.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${record_kPackageName})
set(CPACK_PACKAGE_VERSION ${record_kVersion})
set(CPACK_PACKAGE_VENDOR ${record_kProductName})
set(CPACK_PACKAGE_CONTACT ${record_kAuthors})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${record_kDescription})
set(CPACK_PACKAGE_DESCRIPTION "A desktop web browser on GTK 3 and WebKitGTK with an AI assistant built in, \
and orvane-mcp, which connects coding agents to its developer mode over MCP.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies as Debian 12 names them, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web process sandbox and the keyring the secret store talks to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bubblewrap, xdg-dbus-proxy, gnome-keyring")
include(CPack)

# The package test: builds the .deb from this build tree, unpacks it into a
# scratch root and starts the installed program.
add_test(NAME package_deb COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 240)

# The bundle icons, rendered at build time from packaging/icons/orvane.svg and
# installed by hicolor size, and the default window icon compiled in from "icons/32x32.png".
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(orvane_icongen ${CMAKE_CURRENT_LIST_DIR}/icongen/main.cpp)
target_link_libraries(orvane_icongen PRIVATE PkgConfig::GDK_PIXBUF)

set(ORVANE_ICON_SOURCE ${CMAKE_SOURCE_DIR}/packaging/icons/orvane.svg)
set(ORVANE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
# file name, pixel size ("128x128@2x.png" is the 256 x 256 one)
set(bundle_icons "16x16.png;16" "32x32.png;32" "128x128.png;128" "128x128@2x.png;256")
set(icon_files)
list(LENGTH bundle_icons n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET bundle_icons ${i} name)
  list(GET bundle_icons ${j} size)
  add_custom_command(
    OUTPUT ${ORVANE_ICON_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_ICON_DIR}
    COMMAND orvane_icongen png ${ORVANE_ICON_SOURCE} ${size} ${ORVANE_ICON_DIR}/${name}
    DEPENDS orvane_icongen ${ORVANE_ICON_SOURCE}
    COMMENT "Rendering the bundle icon ${name}"
    VERBATIM)
  list(APPEND icon_files ${ORVANE_ICON_DIR}/${name})
  install(FILES ${ORVANE_ICON_DIR}/${name} DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME orvane-desktop.png)
endforeach()
add_custom_target(orvane_bundle_icons ALL DEPENDS ${icon_files})

set(window_icon_source ${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${window_icon_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND orvane_icongen rgba ${ORVANE_ICON_DIR}/32x32.png ${window_icon_source}
  DEPENDS orvane_icongen ${ORVANE_ICON_DIR}/32x32.png
  COMMENT "Compiling in the default window icon"
  VERBATIM)
target_sources(orvane_app_config PRIVATE ${window_icon_source})

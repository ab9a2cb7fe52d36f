# What `cmake --install` puts under the prefix; the Debian package (debian/)
# is made from it. Paths are the usual ones of a Debian program:
#   bin/                      kivo, kivo-decode, kivo-siggen, kivo-film
#   LIBDIR/kivo/              receiver driver plugins (found by the program
#                             there and in its working directory only;
#                             lib/x86_64-linux-gnu/kivo in the package)
#   share/kivo/               help pages, the shipped station list, demo data
#   share/man/man1/           manual pages
#   share/applications/, share/icons/hicolor/, share/metainfo/
#   lib/systemd/user/         the receiving station's user unit (not enabled)
include(GNUInstallDirs)
set(_pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(_pkg_build ${CMAKE_BINARY_DIR}/packaging)

set(KIVO_APP_ID de.kivo.kivo)
set(KIVO_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/kivo)
set(KIVO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/kivo)

# ---------------------------------------------------------------- programs
set(_programs kivo-decode kivo-siggen)
if(TARGET kivo-film)
  list(APPEND _programs kivo-film)
endif()
if(TARGET kivo)
  list(PREPEND _programs kivo)
endif()
install(TARGETS ${_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed kivo finds its plugins from its own place, so the way from
# the program's folder to theirs is built in rather than the prefix: a
# copied tree (DESTDIR, a package unpacked elsewhere) still finds them.
if(TARGET kivo)
  file(RELATIVE_PATH _plugins_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${KIVO_PLUGIN_DIR})
  target_compile_definitions(kivo PRIVATE KIVO_PLUGIN_DIR_FROM_BIN="${_plugins_from_bin}")
endif()
foreach(_plugin rig_nrd rig_hamlib)
  if(TARGET ${_plugin})
    install(TARGETS ${_plugin} LIBRARY DESTINATION ${KIVO_PLUGIN_DIR})
  endif()
endforeach()

# ---------------------------------------------------------------- data
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help/ DESTINATION ${KIVO_DATA_DIR}/help
  FILES_MATCHING PATTERN "*.html" PATTERN "*.css" PATTERN "*.png")
install(FILES ${CMAKE_BINARY_DIR}/resources/stations/KIVO-LST.LST DESTINATION ${KIVO_DATA_DIR})

# The demo transmission as a recording, for trying kivo-decode (and a
# receiving set-up) without a receiver: made by the signal generator.
set(_demo ${_pkg_build}/demo/kivo-demo.wav)
add_custom_command(OUTPUT ${_demo}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_build}/demo
  COMMAND kivo-siggen --demo -o ${_demo}
  DEPENDS kivo-siggen
  COMMENT "Recording the demo transmission"
  VERBATIM)
add_custom_target(kivo_demo_recording ALL DEPENDS ${_demo})
install(FILES ${_demo} DESTINATION ${KIVO_DATA_DIR}/demo)

# ---------------------------------------------------------------- desktop
install(FILES ${_pkg_src}/${KIVO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_src}/${KIVO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/kivo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The bitmap sizes are drawn from the one SVG at build time.
find_program(KIVO_RSVG rsvg-convert)
if(KIVO_RSVG)
  set(_icons)
  foreach(_size 16 32 48 64 128 256)
    set(_png ${_pkg_build}/icons/${_size}x${_size}/kivo.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_build}/icons/${_size}x${_size}
      COMMAND ${KIVO_RSVG} -w ${_size} -h ${_size} -o ${_png} ${CMAKE_SOURCE_DIR}/resources/icons/kivo.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons/kivo.svg
      VERBATIM)
    list(APPEND _icons ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  add_custom_target(kivo_icons ALL DEPENDS ${_icons})
else()
  message(WARNING "rsvg-convert not found: only the scalable icon is installed (scripts/install-deps brings it)")
endif()

# ---------------------------------------------------------------- station service
# The unit names kivo-decode by its installed path, which is known only at
# install time (`cmake --install --prefix` may differ from the configured
# prefix).
set(_unit ${_pkg_build}/systemd/kivo-station.service)
install(CODE "
  set(KIVO_BINDIR_FULL \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(KIVO_DATA_DIR_FULL \"\${CMAKE_INSTALL_PREFIX}/${KIVO_DATA_DIR}\")
  configure_file(\"${_pkg_src}/kivo-station.service.in\" \"${_unit}\" @ONLY)
")
install(FILES ${_unit} DESTINATION lib/systemd/user)
install(FILES ${_pkg_src}/station.env DESTINATION ${KIVO_DATA_DIR})

# ---------------------------------------------------------------- manual pages
set(KIVO_VERSION ${PROJECT_VERSION})
set(KIVO_PLUGIN_DIR_FULL ${CMAKE_INSTALL_PREFIX}/${KIVO_PLUGIN_DIR})
set(KIVO_DATA_DIR_FULL ${CMAKE_INSTALL_PREFIX}/${KIVO_DATA_DIR})
set(_pages)
foreach(_page kivo kivo-decode kivo-siggen kivo-film)
  configure_file(${_pkg_src}/man/${_page}.1 ${_pkg_build}/man/${_page}.1 @ONLY)
  set(_gz ${_pkg_build}/man/${_page}.1.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND gzip -9n -c ${_pkg_build}/man/${_page}.1 > ${_gz}
    DEPENDS ${_pkg_build}/man/${_page}.1)
  list(APPEND _pages ${_gz})
  install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(kivo_man_pages ALL DEPENDS ${_pages})

# What `cmake --install` and the Debian package put where: the programs, the
# desktop entry, icons, AppStream data, the curve-file type, manual pages and
# shell completion. Generated files (icon sizes, compressed manual pages) are
# made in the build tree by the target silbrix_data.
include(GNUInstallDirs)

set(SILBRIX_APP_ID de.silbrix.Silbrix)
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_out ${PROJECT_BINARY_DIR}/packaging)
set(SILBRIX_ICON_SIZES 16 24 32 48 64 128 256 512)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

configure_file(${_pkg}/${SILBRIX_APP_ID}.metainfo.xml ${_out}/${SILBRIX_APP_ID}.metainfo.xml @ONLY)

set(_generated)
foreach(size ${SILBRIX_ICON_SIZES})
  set(_png ${_out}/icons/${size}x${size}/${SILBRIX_APP_ID}.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${_png} ${_pkg}/${SILBRIX_APP_ID}.svg
    DEPENDS ${_pkg}/${SILBRIX_APP_ID}.svg VERBATIM)
  list(APPEND _generated ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages carry the version; Debian wants them compressed without a
# time stamp, so the package is reproducible.
foreach(page silbrix.1 silbrix-cli.1)
  configure_file(${_pkg}/${page} ${_out}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${_out}/man/${page}.gz
    COMMAND ${GZIP} -9nf -k ${_out}/man/${page}
    DEPENDS ${_out}/man/${page} VERBATIM)
  list(APPEND _generated ${_out}/man/${page}.gz)
  install(FILES ${_out}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${_pkg}/changelog ${_out}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${_out}/doc/changelog.gz
  COMMAND ${GZIP} -9nf -k ${_out}/doc/changelog
  DEPENDS ${_out}/doc/changelog VERBATIM)
list(APPEND _generated ${_out}/doc/changelog.gz)

add_custom_target(silbrix_data ALL DEPENDS ${_generated})

install(TARGETS silbrix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(SILBRIX_BUILD_UI)
  install(TARGETS silbrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The codec modules, where the programs look for them: lib/silbrix/codecs
# beside their bin folder.
if(SILBRIX_CODEC_MODULES)
  install(TARGETS ${SILBRIX_CODEC_MODULE_TARGETS} LIBRARY DESTINATION ${SILBRIX_MODULE_INSTALL_DIR})
endif()
install(FILES ${_pkg}/${SILBRIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_out}/${SILBRIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/${SILBRIX_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_pkg}/silbrix-curve.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME silbrix.xml)
install(FILES ${_pkg}/silbrix-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME silbrix-cli)
install(FILES ${_pkg}/copyright ${_out}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The starter tone-curve presets; the programs look for them beside their
# bin/ folder, in share/silbrix/presets.
file(GLOB _presets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/curve/presets/*.acv)
if(_presets)
  install(FILES ${_presets} DESTINATION ${CMAKE_INSTALL_DATADIR}/silbrix/presets)
endif()
# The sample photo, to try the program on at once.
install(FILES ${PROJECT_SOURCE_DIR}/tests/data/ladybird.jpg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

include(${_pkg}/Package.cmake)

# Run by `cmake --install` after the files are in place: refreshes the desktop's list of
# handlers (which application opens x-content/audio-cdda) and the icon cache of the theme,
# each when its tool exists. A staged install (DESTDIR) is left for the package's own scripts.
if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE)
    message(STATUS "Refreshing the desktop database in ${SPINDLE_DATA_DIR}/applications")
    execute_process(COMMAND ${UPDATE_DESKTOP_DATABASE} -q "${SPINDLE_DATA_DIR}/applications")
endif()
find_program(GTK_UPDATE_ICON_CACHE NAMES gtk-update-icon-cache gtk4-update-icon-cache)
if(GTK_UPDATE_ICON_CACHE)
    message(STATUS "Refreshing the icon cache in ${SPINDLE_DATA_DIR}/icons/hicolor")
    execute_process(COMMAND ${GTK_UPDATE_ICON_CACHE} -q -t -f "${SPINDLE_DATA_DIR}/icons/hicolor")
endif()

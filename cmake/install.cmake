# Installation under CMAKE_INSTALL_PREFIX: the five programs side by side in bin/ (the
# application finds the client, the sandbox launcher, the agent tasks' reaper and the browser's
# check beside itself), the facade's library and the
# browser module in lib/ (the application's RPATH is $ORIGIN/../lib), the font folder, the desktop entry and the
# theme icons drawn at build time.

install(TARGETS kessa kessa-app kessa-sandbox-exec kessa-task-reaper kessa-browser-check RUNTIME DESTINATION bin)
install(TARGETS kessa_bridge_ffi kessa_browser LIBRARY DESTINATION lib)
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/kessa/fonts DESTINATION share/kessa)
install(FILES ${CMAKE_SOURCE_DIR}/app/shell/data/com.kessa.app.desktop DESTINATION share/applications)
install(DIRECTORY ${KESSA_ICON_ROOT}/hicolor DESTINATION share/icons)

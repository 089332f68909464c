# `cmake --install` lays the program out as it runs from its build folder:
#   <prefix>/lib/zerva-desktop/        the resource folder: zerva_desktop,
#                                      zerva-invoke, sidecars/zerva_pty,
#                                      preview/media/, icons/
#   <prefix>/bin/                      links to the two programs
#   <prefix>/share/applications/       app.zerva.desktop.desktop
#   <prefix>/share/icons/hicolor/      the icon, under the application id
# The links keep the resource folder the programs' own: the folder of the
# executable is read through /proc/self/exe, which resolves them.
if(NOT TARGET zerva_desktop)
  return()
endif()
include(GNUInstallDirs)
set(resources ${CMAKE_INSTALL_LIBDIR}/zerva-desktop)
set(icon ${PROJECT_SOURCE_DIR}/zerva_desktop/data/app.zerva.desktop.svg)
set(entry ${PROJECT_SOURCE_DIR}/zerva_desktop/data/app.zerva.desktop.desktop.in)

install(TARGETS zerva_desktop zerva-invoke DESTINATION ${resources})
install(TARGETS zerva_pty DESTINATION ${resources}/sidecars)
install(DIRECTORY ${CMAKE_BINARY_DIR}/media_engine/preview DESTINATION ${resources} USE_SOURCE_PERMISSIONS)
install(FILES ${icon} DESTINATION ${resources}/icons)
install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Written at install time: the prefix given to `cmake --install` is known
# only then.
install(CODE "
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(READ \"${entry}\" text)
  string(REPLACE \"@ZERVA_EXEC@\" \"\${bindir}/zerva_desktop\" text \"\${text}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/app.zerva.desktop.desktop\" \"\${text}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${bindir}\")
  foreach(program zerva_desktop zerva-invoke)
    file(CREATE_LINK \"../${resources}/\${program}\" \"\$ENV{DESTDIR}\${bindir}/\${program}\" SYMBOLIC)
  endforeach()
")

if(ZERVA_BUILD_TESTS)
  add_test(NAME install_layout COMMAND ${PROJECT_SOURCE_DIR}/scripts/check_install ${CMAKE_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES LABELS integration)
endif()

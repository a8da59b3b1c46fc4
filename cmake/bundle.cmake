# build/Quillo.app: the shell, the program that starts it, its launcher and the sample engine,
# laid out as the app ships.
set(QUILLO_BUNDLE ${CMAKE_BINARY_DIR}/Quillo.app)
configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${CMAKE_BINARY_DIR}/Info.plist @ONLY)
find_program(NODE_EXECUTABLE node REQUIRED)
set(bundle_dependencies quillo-desktop quillo-shell quillo-node quillo-update-install)
# The sample engine stands in for the real one, which is built and shipped elsewhere.
set(engine_dir ${PROJECT_SOURCE_DIR}/tests/fixtures/engine)
add_custom_target(bundle ALL
  COMMAND ${CMAKE_COMMAND}
    -DBUNDLE=${QUILLO_BUNDLE}
    -DINFO_PLIST=${CMAKE_BINARY_DIR}/Info.plist
    -DICON=${PROJECT_SOURCE_DIR}/icons/icon.icns
    -DDESKTOP=$<TARGET_FILE:quillo-desktop>
    -DSHELL=$<TARGET_FILE:quillo-shell>
    -DLAUNCHER=$<TARGET_FILE:quillo-node>
    -DUPDATE_INSTALL=$<TARGET_FILE:quillo-update-install>
    -DSERVER_DIR=${engine_dir}
    -DNODE=${NODE_EXECUTABLE}
    -P ${PROJECT_SOURCE_DIR}/cmake/assemble_bundle.cmake
  DEPENDS ${bundle_dependencies} ${engine_dir}/server.js ${engine_dir}/sidecar-guard.js ${engine_dir}/test-pages.js
  COMMENT "Assembling Quillo.app"
  VERBATIM)

# build/Quillo.app: the shell, its launcher and the sample engine, laid out as the app ships.
set(QUILLO_BUNDLE ${CMAKE_BINARY_DIR}/Quillo.app)
configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${CMAKE_BINARY_DIR}/Info.plist @ONLY)
set(bundle_executables $<TARGET_FILE:quillo-desktop>)
set(bundle_dependencies quillo-desktop)
add_custom_target(bundle ALL
  COMMAND ${CMAKE_COMMAND}
    -DBUNDLE=${QUILLO_BUNDLE}
    -DINFO_PLIST=${CMAKE_BINARY_DIR}/Info.plist
    -DICON=${PROJECT_SOURCE_DIR}/icons/icon.icns
    "-DEXECUTABLES=${bundle_executables}"
    -P ${PROJECT_SOURCE_DIR}/cmake/assemble_bundle.cmake
  DEPENDS ${bundle_dependencies}
  COMMENT "Assembling Quillo.app")

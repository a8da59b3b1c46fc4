# Lays out the application bundle:
#   BUNDLE/Contents/{Info.plist, MacOS/<executables>, Resources/{icon.icns, server/...}}
# Inputs: BUNDLE, INFO_PLIST, ICON, DESKTOP, SHELL, LAUNCHER and UPDATE_INSTALL (the executables),
# and optionally SERVER_DIR (the engine's folder, copied to Resources/server) and NODE (linked as
# server/node-bin/node).
set(contents ${BUNDLE}/Contents)
file(MAKE_DIRECTORY ${contents}/MacOS ${contents}/Resources)
file(COPY_FILE ${INFO_PLIST} ${contents}/Info.plist ONLY_IF_DIFFERENT)
file(COPY_FILE ${ICON} ${contents}/Resources/icon.icns ONLY_IF_DIFFERENT)
foreach(exe IN ITEMS ${DESKTOP} ${SHELL} ${LAUNCHER} ${UPDATE_INSTALL})
  get_filename_component(name ${exe} NAME)
  file(COPY_FILE ${exe} ${contents}/MacOS/${name} ONLY_IF_DIFFERENT)
endforeach()
if(SERVER_DIR)
  file(REMOVE_RECURSE ${contents}/Resources/server)
  file(GLOB engine_files ${SERVER_DIR}/*.js)
  file(COPY ${engine_files} DESTINATION ${contents}/Resources/server)
  file(MAKE_DIRECTORY ${contents}/Resources/server/node-bin)
  file(CREATE_LINK ${NODE} ${contents}/Resources/server/node-bin/node SYMBOLIC)
endif()

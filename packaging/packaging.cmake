# The installed tree: the runnable folder under /opt/norva-agent (the program
# and everything it looks for beside itself), its settings under
# /etc/opt/norva-agent (linked from the program's folder, so the program finds
# them beside itself), a command on the PATH, the service unit (installed, not
# enabled) and, with the window, a desktop entry. CPack makes a .deb of it:
# norva-agent, or norva-agent-nox when built without the window.
# A build folder configured before this rule still holds CMake's own default.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(CMAKE_INSTALL_PREFIX /opt/norva-agent CACHE PATH "Installation folder" FORCE)
endif()
set(NORVA_CONFIG_DIR /etc/opt/norva-agent CACHE PATH "Folder of the installed settings files")

install(TARGETS NAgent pbxsim RUNTIME DESTINATION .)
install(TARGETS agentz4 XAPISrvr LIBRARY DESTINATION .)
file(GLOB NORVA_INSTALL_LANG CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/lang/NAgent.* ${PROJECT_SOURCE_DIR}/lang/Language.*)
install(FILES ${NORVA_INSTALL_LANG} ${PROJECT_SOURCE_DIR}/help/AGENT.html DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/NAgent.INI ${PROJECT_SOURCE_DIR}/plugins/xapisrvr/XAPISrvr.INI
  DESTINATION ${NORVA_CONFIG_DIR})

# Written at install time: they name the folder the tree was installed to.
set(NORVA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NORVA_DESKTOP_ENTRY "")
if(NORVA_GUI)
  set(NORVA_DESKTOP_ENTRY "configure_file(\"${NORVA_PACKAGING_DIR}/norva-agent.desktop.in\"
    \"\${root}/usr/share/applications/norva-agent.desktop\" @ONLY)")
endif()
install(CODE "
  set(NORVA_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(root \"\$ENV{DESTDIR}\")
  configure_file(\"${NORVA_PACKAGING_DIR}/NorvaAgent.service.in\"
    \"\${root}/lib/systemd/system/NorvaAgent.service\" @ONLY)
  ${NORVA_DESKTOP_ENTRY}
  function(norva_link target name)
    get_filename_component(folder \"\${name}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(REMOVE \"\${name}\")
    file(CREATE_LINK \"\${target}\" \"\${name}\" SYMBOLIC)
    message(STATUS \"Installing: \${name} -> \${target}\")
  endfunction()
  norva_link(\"\${NORVA_PREFIX}/NAgent\" \"\${root}/usr/bin/norva-agent\")
  foreach(settings NAgent.INI XAPISrvr.INI)
    norva_link(\"${NORVA_CONFIG_DIR}/\${settings}\" \"\${root}\${NORVA_PREFIX}/\${settings}\")
  endforeach()
")

# The maintainer scripts and the conffiles list name the settings folder.
set(NORVA_CONTROL_DIR ${CMAKE_BINARY_DIR}/packaging)
foreach(script postinst prerm postrm)
  configure_file(${NORVA_PACKAGING_DIR}/${script}.in ${NORVA_CONTROL_DIR}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(${NORVA_PACKAGING_DIR}/conffiles.in ${NORVA_CONTROL_DIR}/conffiles @ONLY)

# Two packages that replace each other, as an editor and its -nox build do:
# a server installs the one without the window and pulls no GUI library.
if(NORVA_GUI)
  set(CPACK_PACKAGE_NAME norva-agent)
  set(NORVA_OTHER_PACKAGE norva-agent-nox)
  set(NORVA_PACKAGE_FLAVOUR "This package holds the desktop program with its window and tray icon;\nnorva-agent-nox is the same without them, for servers.")
  # The window needs a platform plug-in; the service runs without one.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-qpa-plugins)
else()
  set(CPACK_PACKAGE_NAME norva-agent-nox)
  set(NORVA_OTHER_PACKAGE norva-agent)
  set(NORVA_PACKAGE_FLAVOUR "This package holds the program without its window (no GUI library), for\nservers; norva-agent adds the desktop window.")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "Norva")
set(CPACK_PACKAGE_CONTACT "Norva <dev@norva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Agent beside a private telephone exchange")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Norva Agent owns the serial line to the exchange, polls it, answers network
clients over TCP, writes the call-accounting records to a file, relays
messages to and from a mail system and feeds a computer-telephony library.
It runs as the systemd service NorvaAgent.service (installed, not enabled).

${NORVA_PACKAGE_FLAVOUR}")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/norva-agent)
# The files outside the prefix (/usr/bin, /lib/systemd, /etc/opt) need a staged root.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst makes the service's user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${NORVA_OTHER_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_REPLACES ${NORVA_OTHER_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${NORVA_CONTROL_DIR}/postinst ${NORVA_CONTROL_DIR}/prerm ${NORVA_CONTROL_DIR}/postrm
  ${NORVA_CONTROL_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

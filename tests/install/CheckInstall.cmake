# Installs BUILD_DIR into PREFIX (emptied first) and checks what a desktop needs is there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

include(GNUInstallDirs)
set(expected
  ${CMAKE_INSTALL_BINDIR}/zel
  ${CMAKE_INSTALL_BINDIR}/zel-window
  ${CMAKE_INSTALL_BINDIR}/zelbench
  ${CMAKE_INSTALL_BINDIR}/zeltool
  ${CMAKE_INSTALL_DATADIR}/applications/zel.desktop
  ${CMAKE_INSTALL_DATADIR}/mime/packages/zel.xml
  ${CMAKE_INSTALL_DATADIR}/dbus-1/services/org.zel.Document.service
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/zel.svg
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/obconfig.svg)
if(EXPECT_OBCONFIG)
  list(APPEND expected ${CMAKE_INSTALL_BINDIR}/obconfig)
endif()
foreach(size 16 22 24 32 48 64 128 256)
  foreach(icon zel obconfig)
    list(APPEND expected ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps/${icon}.png)
  endforeach()
endforeach()
foreach(f ${expected})
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The entry starts the installed program by name and names the installed icon.
file(STRINGS ${PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/zel.desktop entry)
foreach(line "Type=Application" "Exec=zel %f" "Icon=zel" "MimeType=application/x-zel;")
  list(FIND entry "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "zel.desktop lacks ${line}")
  endif()
endforeach()
# The bus starts the installed program for a client that asks for its name.
file(STRINGS ${PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/org.zel.Document.service service)
list(FIND service "Name=org.zel.Document" at)
list(FILTER service INCLUDE REGEX "^Exec=/.*/zel -Automation -ExitWithClients$")
if(at EQUAL -1 OR NOT service)
  message(FATAL_ERROR "org.zel.Document.service does not start zel for automation by its name")
endif()
message(STATUS "installed layout complete under ${PREFIX}")

# Installs BUILD_DIR into PREFIX (emptied first) and checks what a desktop needs is there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

include(GNUInstallDirs)
set(docs ${CMAKE_INSTALL_DATAROOTDIR}/doc/zel)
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
list(APPEND expected ${docs}/results.md ${docs}/examples/measure.py ${docs}/examples/notebook.py)
if(EXPECT_MAN)
  list(APPEND expected
    ${CMAKE_INSTALL_MANDIR}/man1/zel.1
    ${CMAKE_INSTALL_MANDIR}/man1/zel-window.1
    ${CMAKE_INSTALL_MANDIR}/man1/zeltool.1
    ${CMAKE_INSTALL_MANDIR}/man1/zelbench.1)
endif()
if(EXPECT_OBCONFIG)
  list(APPEND expected
    ${CMAKE_INSTALL_BINDIR}/obconfig
    ${CMAKE_INSTALL_DATADIR}/applications/obconfig.desktop
    ${CMAKE_INSTALL_DATADIR}/polkit-1/actions/org.zel.obconfig.policy)
  if(EXPECT_MAN)
    list(APPEND expected ${CMAKE_INSTALL_MANDIR}/man1/obconfig.1)
  endif()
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
list(FILTER service INCLUDE REGEX "^Exec=${PREFIX}/${CMAKE_INSTALL_BINDIR}/zel -Automation -ExitWithClients$")
if(at EQUAL -1 OR NOT service)
  message(FATAL_ERROR "org.zel.Document.service does not start zel for automation by its name")
endif()

# The desktop entries pass desktop-file-validate.
find_program(validate desktop-file-validate REQUIRED)
foreach(entry zel obconfig)
  if(entry STREQUAL "obconfig" AND NOT EXPECT_OBCONFIG)
    continue()
  endif()
  execute_process(COMMAND ${validate} ${PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${entry}.desktop
                  RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT result EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "${entry}.desktop: ${said}")
  endif()
endforeach()

# The polkit action and the program's relaunch path are those of the prefix installed to, not of
# the prefix the build was configured for.
if(EXPECT_OBCONFIG)
  set(program ${PREFIX}/${CMAKE_INSTALL_BINDIR}/obconfig)
  file(READ ${PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/org.zel.obconfig.policy policy)
  string(FIND "${policy}" "exec.path\">${program}</annotate>" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the polkit action does not name ${program}:\n${policy}")
  endif()
  file(STRINGS ${program} slot REGEX "^zel-obconfig-installed-path:")
  if(NOT slot STREQUAL "zel-obconfig-installed-path:${program}")
    message(FATAL_ERROR "obconfig relaunches \"${slot}\", not ${program}")
  endif()
endif()

# Every manual page has its synopsis, and its text is UTF-8 once (M² never turns into MÂ²).
if(EXPECT_MAN)
  file(GLOB pages ${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/*.1)
  foreach(page ${pages})
    file(READ ${page} text)
    string(FIND "${text}" ".SH SYNOPSIS" synopsis)
    string(FIND "${text}" "Â" twice)
    if(synopsis EQUAL -1 OR NOT twice EQUAL -1)
      message(FATAL_ERROR "${page}: no SYNOPSIS (${synopsis}) or doubly encoded (${twice})")
    endif()
  endforeach()
endif()

# The manual page renders, with each command of zeltool.
find_program(man_program man)
if(man_program AND EXPECT_MAN)
  execute_process(COMMAND ${man_program} -l ${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/zeltool.1
                  OUTPUT_VARIABLE page RESULT_VARIABLE result ERROR_QUIET)
  foreach(part "zeltool fit" "zeltool fit-csv" "zeltool call" "Exit status" "--wavelength")
    string(FIND "${page}" "${part}" at)
    if(NOT result EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "man zeltool lacks \"${part}\" (${result})")
    endif()
  endforeach()
endif()
# Every installed file that names a path of this machine names one inside the prefix: the
# installation follows its prefix whatever prefix the build was configured for.
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${PREFIX}/*)
foreach(f ${installed})
  if(f MATCHES "\\.(png|zel|1)$")
    continue()
  endif()
  file(STRINGS ${f} paths REGEX "(/usr/local|${BUILD_DIR})/")
  list(FILTER paths EXCLUDE REGEX "${PREFIX}/")
  if(f MATCHES "/${CMAKE_INSTALL_BINDIR}/")
    # A program may carry the build's source paths in its debugging data; only a path it opens
    # or starts counts, and those are written at install time.
    list(FILTER paths INCLUDE REGEX "(share|bin)/(icons|zel|obconfig|dbus-1|polkit-1)")
  endif()
  if(paths)
    message(FATAL_ERROR "${f} names a path outside ${PREFIX}: ${paths}")
  endif()
endforeach()
message(STATUS "installed layout complete under ${PREFIX}")

# Installs the build into a scratch prefix and checks what a desktop and a
# terminal get from it: the programs, the menu entry and icon, the software
# centre's metainfo and the manual pages.
#   cmake -DBUILD=build -DPREFIX=scratch -P checkInstall.cmake
# A missing checking tool skips its checks and says so at the end (ctest
# shows the test as skipped); a failed check fails at once.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(appId example.vexlo.TexteVersPdb)
set(programs texte-vers-pdb texte-vers-pdb-cli)
set(manPages)
foreach(program IN LISTS programs)
    list(APPEND manPages share/man/man1/${program}.1.gz)
endforeach()
set(metainfo share/metainfo/${appId}.metainfo.xml)
foreach(installed
        bin/texte-vers-pdb
        bin/texte-vers-pdb-cli
        share/applications/${appId}.desktop
        share/icons/hicolor/32x32/apps/${appId}.png
        share/icons/hicolor/32x32@2/apps/${appId}.png
        share/icons/hicolor/scalable/apps/${appId}.svg
        ${metainfo}
        ${manPages}
        share/doc/texte-vers-pdb/copyright
        share/doc/texte-vers-pdb/changelog.gz)
    if(NOT EXISTS ${PREFIX}/${installed})
        message(FATAL_ERROR "not installed: ${installed}")
    endif()
endforeach()

set(skipped)
function(require_tool variable name)
    find_program(${variable} ${name})
    if(NOT ${variable})
        set(skipped "${skipped} ${name}" PARENT_SCOPE)
    endif()
endfunction()

# Runs a checker that must succeed and print nothing on the given stream.
function(expect_silent what stream)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(stream STREQUAL "stdout")
        set(noise "${out}")
    elseif(stream STREQUAL "stderr")
        set(noise "${err}")
    else()
        set(noise "${out}${err}")
    endif()
    if(failed OR NOT noise STREQUAL "")
        message(FATAL_ERROR "${what} (exit ${failed}):\n${noise}")
    endif()
endfunction()

require_tool(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
    expect_silent("desktop file" both ${DESKTOP_FILE_VALIDATE} ${PREFIX}/share/applications/${appId}.desktop)
endif()

# The metainfo on its own, then in the installed tree, where its launchable
# must name a desktop file that is really there.
require_tool(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
    foreach(validation "validate;${PREFIX}/${metainfo}" "validate-tree;${PREFIX}")
        execute_process(COMMAND ${APPSTREAMCLI} ${validation} --no-net
                        RESULT_VARIABLE invalid OUTPUT_VARIABLE report ERROR_VARIABLE report)
        if(invalid)
            string(REPLACE ";" " " validation "${validation}")
            message(FATAL_ERROR "appstreamcli ${validation}:\n${report}")
        endif()
    endforeach()
endif()

# The desktop opens texts with the window: the entry names the MIME types
# and passes every file chosen to one window on its Exec line (%F: with %f a
# launcher starts one window per file), and the software centre lists the
# same types.
file(READ ${PREFIX}/share/applications/${appId}.desktop desktopEntry)
if(NOT desktopEntry MATCHES "\nExec=texte-vers-pdb %F\n")
    message(FATAL_ERROR "the desktop entry does not pass the files to open (Exec=texte-vers-pdb %F):\n${desktopEntry}")
endif()
if(NOT desktopEntry MATCHES "\nMimeType=([^\n]*)\n")
    message(FATAL_ERROR "the desktop entry names no MimeType")
endif()
set(desktopTypes ${CMAKE_MATCH_1})
list(FILTER desktopTypes EXCLUDE REGEX "^$")
file(READ ${PREFIX}/${metainfo} metainfoText)
string(REGEX MATCHALL "<mediatype>[^<]*</mediatype>" metainfoTypes "${metainfoText}")
list(TRANSFORM metainfoTypes REPLACE "</?mediatype>" "")
list(SORT desktopTypes)
list(SORT metainfoTypes)
if(NOT "text/plain" IN_LIST desktopTypes OR NOT desktopTypes STREQUAL metainfoTypes)
    message(FATAL_ERROR "MIME types: the desktop entry has \"${desktopTypes}\", the metainfo \"${metainfoTypes}\"; "
                        "both must list text/plain and the same types")
endif()

# Debian wants manual pages compressed by gzip -9n: no file name and no time
# stamp in the header, so that builds give the same bytes.
foreach(page IN LISTS manPages)
    file(READ ${PREFIX}/${page} header LIMIT 8 HEX)
    if(NOT header MATCHES "^1f8b08(..)00000000$")
        message(FATAL_ERROR "${page}: not gzip, or with a name or time stamp: ${header}")
    endif()
    math(EXPR nameFlag "0x${CMAKE_MATCH_1} & 8")
    if(nameFlag)
        message(FATAL_ERROR "${page}: the gzip header keeps a file name")
    endif()
endforeach()

# Each page renders without a groff warning and has a NAME line that
# whatis/apropos can index.
require_tool(MAN man)
require_tool(LEXGROG lexgrog)
foreach(program IN LISTS programs)
    set(page ${PREFIX}/share/man/man1/${program}.1.gz)
    if(MAN)
        expect_silent("man --warnings ${program}.1" stderr
                      ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80
                      ${MAN} --warnings -E UTF-8 -l ${page})
    endif()
    if(LEXGROG)
        execute_process(COMMAND ${LEXGROG} ${page} RESULT_VARIABLE failed OUTPUT_VARIABLE whatis)
        if(failed OR NOT whatis MATCHES ": \"${program} - [^\"]+\"")
            message(FATAL_ERROR "lexgrog ${program}.1 (exit ${failed}): ${whatis}")
        endif()
    endif()
endforeach()

# Every long option that the installed command's help lists is in its page.
execute_process(COMMAND ${PREFIX}/bin/texte-vers-pdb-cli --help RESULT_VARIABLE helpFailed OUTPUT_VARIABLE help ERROR_QUIET)
if(helpFailed)
    message(FATAL_ERROR "texte-vers-pdb-cli --help exits with ${helpFailed}")
elseif(MAN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=200
                            ${MAN} -E UTF-8 -l ${PREFIX}/share/man/man1/texte-vers-pdb-cli.1.gz
                    OUTPUT_VARIABLE rendered COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${help}")
    list(REMOVE_DUPLICATES options)
    if(options STREQUAL "")
        message(FATAL_ERROR "texte-vers-pdb-cli --help lists no long option:\n${help}")
    endif()
    foreach(option IN LISTS options)
        string(FIND "${rendered}" "${option}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "texte-vers-pdb-cli.1 does not document ${option}, which --help lists")
        endif()
    endforeach()
endif()

file(REMOVE_RECURSE ${PREFIX})
if(skipped)
    message(NOTICE "SKIPPED: missing${skipped}; install them with scripts/install-deps")
endif()

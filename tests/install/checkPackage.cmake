# Builds the Debian package from the build, installs it into a scratch root
# with dpkg -x, and checks it the way a user's machine and the archive would:
# its name and control fields, its dependencies against dpkg-shlibdeps run on
# the installed programs, a conversion by the installed command, and lintian.
#   cmake -DBUILD=build -DWORK=scratch -DVERSION=1.0.0 -DREFERENCE=essai-2024-01-01.pdb
#         [-DSANITIZED=ON] -P checkPackage.cmake
cmake_minimum_required(VERSION 3.25)

# Sanitized programs are for testing, not for shipping: their package would
# depend on the sanitizers' libraries and say nothing about the real one.
if(SANITIZED)
    message(NOTICE "SKIPPED: a sanitized build is not packaged")
    return()
endif()

set(skipped)
foreach(tool dpkg dpkg-deb dpkg-shlibdeps cpack)
    string(MAKE_C_IDENTIFIER ${tool} variable)
    find_program(${variable} ${tool})
    if(NOT ${variable})
        list(APPEND skipped ${tool})
    endif()
endforeach()
if(skipped)
    string(JOIN " " skipped ${skipped})
    message(NOTICE "SKIPPED: missing ${skipped}; install them with scripts/install-deps")
    return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${cpack} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK}/out
                RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
    message(FATAL_ERROR "cpack -G DEB failed:\n${log}")
endif()

execute_process(COMMAND ${dpkg} --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(deb ${WORK}/out/texte-vers-pdb_${VERSION}_${arch}.deb)
if(NOT EXISTS ${deb})
    file(GLOB made ${WORK}/out/*.deb)
    message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
endif()

function(control_field field variable)
    execute_process(COMMAND ${dpkg_deb} --field ${deb} ${field} OUTPUT_VARIABLE value
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${value}" PARENT_SCOPE)
endfunction()
foreach(expected "Package=texte-vers-pdb" "Version=${VERSION}" "Architecture=${arch}")
    string(REPLACE "=" ";" expected ${expected})
    list(GET expected 0 field)
    list(GET expected 1 value)
    control_field(${field} actual)
    if(NOT actual STREQUAL value)
        message(FATAL_ERROR "${field}: \"${actual}\", expected \"${value}\"")
    endif()
endforeach()
foreach(field Maintainer Section Priority Homepage Description)
    control_field(${field} actual)
    if(actual STREQUAL "")
        message(FATAL_ERROR "the package has no ${field}")
    endif()
endforeach()

# Everything lands under /usr, nothing under /usr/local or the build tree.
execute_process(COMMAND ${dpkg_deb} --contents ${deb} OUTPUT_VARIABLE contents COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\\./[^\n]*" paths "${contents}")
foreach(path IN LISTS paths)
    if(NOT path MATCHES "^\\./usr/" OR path MATCHES "^\\./usr/local/")
        message(FATAL_ERROR "the package installs ${path}")
    endif()
endforeach()

set(root ${WORK}/root)
execute_process(COMMAND ${dpkg} -x ${deb} ${root} COMMAND_ERROR_IS_FATAL ANY)
foreach(installed
        usr/bin/texte-vers-pdb
        usr/bin/texte-vers-pdb-cli
        usr/share/applications/example.vexlo.TexteVersPdb.desktop
        usr/share/metainfo/example.vexlo.TexteVersPdb.metainfo.xml
        usr/share/man/man1/texte-vers-pdb.1.gz
        usr/share/man/man1/texte-vers-pdb-cli.1.gz
        usr/share/doc/texte-vers-pdb/copyright
        usr/share/doc/texte-vers-pdb/changelog.gz)
    if(NOT EXISTS ${root}/${installed})
        message(FATAL_ERROR "not in the package: ${installed}")
    endif()
endforeach()

# Depends is what dpkg-shlibdeps finds the installed programs need, and so
# names the C library and Qt Widgets.
control_field(Depends depends)
file(WRITE ${WORK}/shlibdeps/debian/control "Source: texte-vers-pdb\n\nPackage: texte-vers-pdb\nArchitecture: any\n")
execute_process(COMMAND ${dpkg_shlibdeps} -O -e${root}/usr/bin/texte-vers-pdb -e${root}/usr/bin/texte-vers-pdb-cli
                WORKING_DIRECTORY ${WORK}/shlibdeps
                OUTPUT_VARIABLE substvars ERROR_VARIABLE warnings COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=([^\n]*)\n?$" "\\1" needed "${substvars}")
string(REPLACE ", " ";" needed "${needed}")
string(REPLACE ", " ";" declared "${depends}")
list(SORT needed)
list(SORT declared)
if(NOT needed STREQUAL declared)
    message(FATAL_ERROR "Depends: ${depends}\ndpkg-shlibdeps: ${substvars}${warnings}")
endif()
foreach(library libc6 libqt6widgets6)
    if(NOT depends MATCHES "(^|, )${library} \\(>= [^)]+\\)")
        message(FATAL_ERROR "Depends does not name ${library} with its version: ${depends}")
    endif()
endforeach()

# The installed command, run from the scratch root, converts a text into the
# reference book (the dates aside: the book carries today's date).
set(cli ${root}/usr/bin/texte-vers-pdb-cli)
file(MAKE_DIRECTORY ${WORK}/books)
file(WRITE ${WORK}/source.txt "Bonjour\r\n")
execute_process(COMMAND ${cli} ${WORK}/source.txt Essai ${WORK}/books
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed OR NOT err STREQUAL "")
    message(FATAL_ERROR "installed texte-vers-pdb-cli (exit ${failed}):\n${out}${err}")
endif()
function(book_without_dates path variable)
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" length)
    if(length LESS 88)
        message(FATAL_ERROR "${path}: only ${length} hex digits")
    endif()
    string(SUBSTRING "${hex}" 0 72 head)
    string(SUBSTRING "${hex}" 88 -1 tail)
    set(${variable} "${head}${tail}" PARENT_SCOPE)
endfunction()
book_without_dates(${WORK}/books/Essai.pdb made)
book_without_dates(${REFERENCE} expected)
if(NOT made STREQUAL expected)
    message(FATAL_ERROR "the installed command's book differs from ${REFERENCE}:\n${made}\n${expected}")
endif()

execute_process(COMMAND ${cli} --version RESULT_VARIABLE failed OUTPUT_VARIABLE version ERROR_QUIET)
if(failed OR NOT version STREQUAL "texte-vers-pdb-cli ${VERSION}\n")
    message(FATAL_ERROR "installed texte-vers-pdb-cli --version printed: ${version}")
endif()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
    message(NOTICE "SKIPPED: missing lintian; install it with scripts/install-deps")
    return()
endif()
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 --fail-on error ${deb}
                RESULT_VARIABLE failed OUTPUT_VARIABLE report ERROR_VARIABLE noise)
message(STATUS "lintian:\n${report}")
if(failed OR report MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian finds errors (exit ${failed}):\n${report}${noise}")
endif()
file(REMOVE_RECURSE ${WORK})

# What `cmake --install` puts beside the tool, and the packages CPack makes of it: on Linux a
# Debian package (the manual page and the documents gzipped as Debian wants them, the licence in
# Debian's machine-readable copyright file, dependencies found by dpkg-shlibdeps, and libssl3 and
# ca-certificates named), on Windows a zip of the .exe with a README for Windows users, the licence
# and the manual as text, all with CR LF line ends.

# The one name and address that the packages, the changelog and the copyright file carry. The
# address is in the reserved .invalid domain: the project has no mail host of its own, and an
# address there can reach nobody else.
set(QUINDRALOTEX_MAINTAINER "Quindralotex developers <quindralotex@quindralotex.invalid>")
set(CPACK_PACKAGE_NAME quindralotex)
set(CPACK_PACKAGE_VENDOR "Quindralotex developers")
set(CPACK_PACKAGE_CONTACT "${QUINDRALOTEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list of the regional subsites of the Craigslist site")
set(CPACK_PACKAGE_DESCRIPTION
  "Quindralotex downloads the geo page of each of 246 countries from the\n\
Craigslist classifieds site, over HTTPS where the site moves there, and\n\
writes every regional subsite it finds (country, city name and address) to\n\
CLcitylist.csv in the current directory. It asks for one key before it\n\
starts, unless --yes is given; --yes --quiet runs it without a terminal\n\
and prints nothing but what went wrong, on standard error, as a cron job\n\
wants.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

configure_file(doc/quindralotex.1.in quindralotex.1 @ONLY)

if(WIN32)
  find_program(GROFF_PROGRAM groff)
  if(GROFF_PROGRAM)
    add_custom_command(OUTPUT quindralotex.txt
      COMMAND sh -c "'${GROFF_PROGRAM}' -man -Tascii -P-cbou -rcR=1 quindralotex.1 | cat -s | sed 's/$/\\r/' \
>quindralotex.txt"
      DEPENDS ${CMAKE_BINARY_DIR}/quindralotex.1
      COMMENT "The manual as text for Windows"
      VERBATIM)
  endif()
  # The zip's README is a text of its own: README.md speaks of apt, cron and a shell, and links
  # to documents that the zip does not hold.
  configure_file(packaging/README-windows.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  add_custom_command(OUTPUT LICENSE.txt
    COMMAND sh -c "sed 's/$/\\r/' '${CMAKE_SOURCE_DIR}/LICENSE' >LICENSE.txt"
    DEPENDS LICENSE
    COMMENT "The licence with Windows line ends"
    VERBATIM)
  add_custom_target(windows_documents ALL DEPENDS LICENSE.txt
    $<$<BOOL:${GROFF_PROGRAM}>:${CMAKE_BINARY_DIR}/quindralotex.txt>)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
  if(GROFF_PROGRAM)
    install(FILES ${CMAKE_BINARY_DIR}/quindralotex.txt DESTINATION .)
  else()
    install(CODE "message(FATAL_ERROR \"groff is needed for the manual as text\")")
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  include(CPack)
  return()
endif()

# Debian's form: gzip at its best compression, without a name or time stamp in the header, so
# that the same page gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(packaging/changelog.in changelog @ONLY)
# Debian's machine-readable copyright file, its licence paragraph the permission text of LICENSE
# (what follows the copyright line) in the form that the format asks for: each line indented by
# one blank, an empty line written as " .".
file(READ LICENSE license_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" license_text "${license_text}")
string(REGEX REPLACE "\n$" "" license_text "${license_text}")
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(LICENSE_PARAGRAPH " ${license_text}")
configure_file(packaging/copyright.in copyright @ONLY)
set(gzipped)
foreach(file quindralotex.1 changelog README.md)
  if(file STREQUAL "README.md")
    set(from ${CMAKE_SOURCE_DIR}/README.md)
  else()
    set(from ${CMAKE_BINARY_DIR}/${file})
  endif()
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${from} >${file}.gz
    DEPENDS ${from}
    COMMENT "gzip ${file}")
  list(APPEND gzipped ${CMAKE_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(gzipped_documents ALL DEPENDS ${gzipped})

install(FILES ${CMAKE_BINARY_DIR}/quindralotex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/README.md.gz ${CMAKE_BINARY_DIR}/changelog.gz
  ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool loads libssl.so.3 itself at its first TLS connection, so dpkg-shlibdeps cannot see it;
# and it verifies the host against the system's trust store, which only ca-certificates fills on
# a minimal Debian. CPack adds both to what dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0), ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

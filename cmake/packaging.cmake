# What `cmake --install` puts beside the tool, and the packages CPack makes of it: on Linux a
# Debian package (the manual page and the documents gzipped as Debian wants them, dependencies
# found by dpkg-shlibdeps, and libssl3 named), on Windows a zip of the .exe with the README and the
# manual as text with CR LF line ends.

set(CPACK_PACKAGE_NAME quindralotex)
set(CPACK_PACKAGE_VENDOR "Quindralotex maintainers")
set(CPACK_PACKAGE_CONTACT
  "Quindralotex maintainers <maintainers@users.noreply.c-seed-894091f4.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list of the regional subsites of the Craigslist site")
set(CPACK_PACKAGE_DESCRIPTION
  "Quindralotex downloads the geo page of each of 246 countries from the\n\
Craigslist classifieds site, over HTTPS where the site moves there, and\n\
writes every regional subsite it finds (country, city name and address) to\n\
CLcitylist.csv in the current directory. It asks for one key before it\n\
starts.")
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
  add_custom_command(OUTPUT README.txt
    COMMAND sh -c "sed 's/$/\\r/' '${CMAKE_SOURCE_DIR}/README.md' >README.txt"
    DEPENDS README.md
    COMMENT "The README with Windows line ends"
    VERBATIM)
  add_custom_target(windows_documents ALL DEPENDS README.txt
    $<$<BOOL:${GROFF_PROGRAM}>:${CMAKE_BINARY_DIR}/quindralotex.txt>)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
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
  packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool loads libssl.so.3 itself at its first TLS connection, so dpkg-shlibdeps cannot see it;
# CPack adds this to what dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# nasfinder_deb_package(COMPONENT <install component> PACKAGE <Debian package name>
#                       SECTION <section> DESCRIPTION <text> [DEPENDS <Depends field>]
#                       [RECOMMENDS <Recommends field>] [CONTROL_EXTRA <file>...])
#
# Declares one Debian package of the CPack run (scripts/package makes every declared
# package, one .deb each). The package holds what the install rules of COMPONENT put in
# place, and gets what every package of the project carries, so that lintian passes it:
#   /usr/share/doc/<package>/copyright          machine-readable, from LICENSE
#   /usr/share/doc/<package>/changelog.gz       packaging/debian/changelog
#   /usr/share/lintian/overrides/<package>      the overrides every package needs, with
#                                               their reasons (debian/lintian-overrides.in)
# DESCRIPTION: the summary line, then the extended description, lines of at most 79
# characters (lintian's limit counts the leading space of the control file). Library
# dependencies come from dpkg-shlibdeps; DEPENDS adds what the programs run without
# linking to it; RECOMMENDS what they use when it is there. CONTROL_EXTRA: maintainer scripts and conffiles of the package.
#
# Install rules without a COMPONENT belong to the package "nasfinder"; a second package
# names its component in each of its install rules and calls this function once.
include(GNUInstallDirs)
set(NASFINDER_DEB_MAINTAINER "NAS finder developers <nasfinder@localhost>")

function(nasfinder_deb_package)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "COMPONENT;PACKAGE;SECTION;DESCRIPTION;DEPENDS;RECOMMENDS"
                        "CONTROL_EXTRA")
  foreach(required COMPONENT PACKAGE SECTION DESCRIPTION)
    if(NOT arg_${required})
      message(FATAL_ERROR "nasfinder_deb_package: ${required} is missing")
    endif()
  endforeach()
  string(REPLACE "\n" ";" lines "${arg_DESCRIPTION}")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length GREATER 79)
      message(FATAL_ERROR "nasfinder_deb_package(${arg_PACKAGE}): description line longer than 79 characters:\n${line}")
    endif()
  endforeach()

  set(debian "${PROJECT_SOURCE_DIR}/packaging/debian")
  # The newest changelog entry names the version being packaged.
  file(STRINGS "${debian}/changelog" head LIMIT_COUNT 1)
  if(NOT head MATCHES "^nasfinder \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version ${PROJECT_VERSION}:\n${head}")
  endif()
  set(out "${PROJECT_BINARY_DIR}/packaging/deb/${arg_PACKAGE}")
  file(MAKE_DIRECTORY "${out}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${debian}/changelog" "${debian}/copyright.in" "${debian}/lintian-overrides.in"
               "${PROJECT_SOURCE_DIR}/LICENSE")

  # The licence's terms (from "Permission", after its title and copyright line) as a
  # copyright-format paragraph: each line indented, blank lines ".".
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
  string(FIND "${license}" "Permission is hereby granted" terms)
  if(terms LESS 0)
    message(FATAL_ERROR "LICENSE: no MIT terms (\"Permission is hereby granted\") found")
  endif()
  string(SUBSTRING "${license}" ${terms} -1 license)
  string(STRIP "${license}" license)
  string(REPLACE ";" "\\;" license "${license}")
  string(REPLACE "\n" ";" license_lines "${license}")
  set(NASFINDER_DEB_LICENSE "")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND NASFINDER_DEB_LICENSE " .\n")
    else()
      string(APPEND NASFINDER_DEB_LICENSE " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" NASFINDER_DEB_LICENSE "${NASFINDER_DEB_LICENSE}")
  set(NASFINDER_DEB_PACKAGE "${arg_PACKAGE}")
  string(REGEX REPLACE "^.*<(.*)>$" "\\1" NASFINDER_DEB_MAIL "${NASFINDER_DEB_MAINTAINER}")
  configure_file("${debian}/copyright.in" "${out}/copyright" @ONLY)
  configure_file("${debian}/lintian-overrides.in" "${out}/${arg_PACKAGE}" @ONLY)
  # -n keeps the archive free of a time stamp, so that equal sources give equal packages.
  execute_process(COMMAND gzip -9 -n -c "${debian}/changelog" OUTPUT_FILE "${out}/changelog.gz"
                  RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "nasfinder_deb_package: gzip failed (${gzip_status})")
  endif()

  install(FILES "${out}/copyright" "${out}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${arg_PACKAGE}" COMPONENT ${arg_COMPONENT})
  install(FILES "${out}/${arg_PACKAGE}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" COMPONENT ${arg_COMPONENT})

  set_property(GLOBAL APPEND PROPERTY NASFINDER_DEB_COMPONENTS ${arg_COMPONENT})
  foreach(field PACKAGE SECTION DESCRIPTION DEPENDS RECOMMENDS CONTROL_EXTRA)
    set_property(GLOBAL PROPERTY "NASFINDER_DEB_${arg_COMPONENT}_${field}" "${arg_${field}}")
  endforeach()
endfunction()

# Turns every declared package into the CPack variables of its component; called by
# packaging/CMakeLists.txt right before include(CPack), in the same scope.
macro(nasfinder_deb_cpack_components)
  get_property(CPACK_COMPONENTS_ALL GLOBAL PROPERTY NASFINDER_DEB_COMPONENTS)
  foreach(_nf_component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${_nf_component}" _nf_upper)
    get_property(CPACK_DEBIAN_${_nf_upper}_PACKAGE_NAME GLOBAL PROPERTY "NASFINDER_DEB_${_nf_component}_PACKAGE")
    get_property(CPACK_DEBIAN_${_nf_upper}_PACKAGE_SECTION GLOBAL PROPERTY "NASFINDER_DEB_${_nf_component}_SECTION")
    get_property(CPACK_DEBIAN_${_nf_upper}_DESCRIPTION GLOBAL PROPERTY "NASFINDER_DEB_${_nf_component}_DESCRIPTION")
    get_property(CPACK_DEBIAN_${_nf_upper}_PACKAGE_DEPENDS GLOBAL PROPERTY "NASFINDER_DEB_${_nf_component}_DEPENDS")
    get_property(CPACK_DEBIAN_${_nf_upper}_PACKAGE_RECOMMENDS GLOBAL PROPERTY
                 "NASFINDER_DEB_${_nf_component}_RECOMMENDS")
    get_property(CPACK_DEBIAN_${_nf_upper}_PACKAGE_CONTROL_EXTRA GLOBAL PROPERTY
                 "NASFINDER_DEB_${_nf_component}_CONTROL_EXTRA")
  endforeach()
  set(CPACK_DEB_COMPONENT_INSTALL ON)
endmacro()

# Install rules and packages. Everything an administrator installs goes into the component
# "agent": the module in the agent's own directory under the platform's home (which is also the
# marker directory the agent needs), the tools in its bin directory, the README. On Linux the
# README and the pages under docs/ go to /usr/share/doc/yondra as they lie in the source tree,
# so that every link between them works on a node too, with the manual pages of the tools.
#
# What runs the agent on Pacemaker goes into the component "pacemaker", a .deb of its own that
# depends on Pacemaker, on the agent's package and on the libraries it links (dpkg-shlibdeps);
# it is made only when such parts are built (YONDRA_PACEMAKER). Its upgrade and removal end the
# session holders of the build it replaces, its purge removes the state (cmake/debian/).
# Further parts join it with install(... COMPONENT pacemaker).
#
# The .deb files are built for the distribution they are built on: the libraries they link are
# that distribution's (Pacemaker's change their names between releases), and so their version
# says which, from /etc/os-release: 0.1.0-1~deb12 on Debian 12, 0.1.0-1~deb13 on Debian 13. The
# "~" sorts each below a plain 0.1.0-1, and the build for 12 below the one for 13, which a
# system upgraded from 12 to 13 therefore takes as an upgrade.

include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)

if(WIN32)
  set(YONDRA_PLATFORM_HOME "C:/Program Files/MORVITH/Corvane")
else()
  set(YONDRA_PLATFORM_HOME /opt/MORVITH/Corvane)
endif()
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${YONDRA_PLATFORM_HOME} CACHE PATH "Installation prefix" FORCE)
endif()

# The DLL's import library is of no use to anyone: the framework loads the module by name.
install(TARGETS yondra
  RUNTIME DESTINATION bin/Yondra COMPONENT agent
  LIBRARY DESTINATION bin/Yondra COMPONENT agent
  ARCHIVE DESTINATION lib COMPONENT agent-import EXCLUDE_FROM_ALL)
install(TARGETS yondra-password yondra-markers RUNTIME DESTINATION bin COMPONENT agent)
if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION bin/Yondra COMPONENT agent)
endif()
# The tools on every administrator's PATH; outside the home, so only in the package (and with
# cmake --install BUILD --component agent).
if(NOT WIN32)
  set(tool_links ${CMAKE_BINARY_DIR}/packaging-tool-links)
  file(MAKE_DIRECTORY ${tool_links})
  foreach(tool yondra-password yondra-markers)
    file(CREATE_LINK ${YONDRA_PLATFORM_HOME}/bin/${tool} ${tool_links}/${tool} SYMBOLIC)
    install(FILES ${tool_links}/${tool} DESTINATION /usr/sbin COMPONENT agent EXCLUDE_FROM_ALL)
  endforeach()
  # The pages, where Debian keeps a package's documents; the Pacemaker package's folder names
  # the same one (it depends on this package's exact version).
  set(YONDRA_DOC_DIR /usr/share/doc/yondra)
  file(GLOB doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.svg)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${YONDRA_DOC_DIR}
    COMPONENT agent EXCLUDE_FROM_ALL)
  install(FILES ${doc_pages} DESTINATION ${YONDRA_DOC_DIR}/docs COMPONENT agent EXCLUDE_FROM_ALL)
  yondra_man_pages(agent yondra-password.8 yondra-markers.8)
endif()

# Linux hosts the agent on Pacemaker through the OCF program: it, the framework and the cluster
# API built for Pacemaker lie side by side in one folder (the program loads what lies beside it)
# with the module linked in from the agent's package, and the OCF tree names the program.
set(YONDRA_OCF_HOME /usr/lib/yondra)
set(YONDRA_OCF_PROVIDER_DIR /usr/lib/ocf/resource.d/yondra)
function(yondra_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    yondra_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
if(NOT WIN32 AND TARGET yondra-ocf)
  # The platform libraries built for Pacemaker: same file names as the stand-ins, other targets.
  yondra_collect_targets(${CMAKE_SOURCE_DIR} YONDRA_ALL_TARGETS)
  set(YONDRA_OCF_LIBRARIES)
  set(YONDRA_OCF_API)
  foreach(t ${YONDRA_ALL_TARGETS})
    get_target_property(type ${t} TYPE)
    get_target_property(name ${t} OUTPUT_NAME)
    if(type STREQUAL "SHARED_LIBRARY" AND name MATCHES "^(hrxagfw|hrxapi_mt)$"
       AND NOT t MATCHES "^(hrxagfw|hrxapi_mt)$")
      list(APPEND YONDRA_OCF_LIBRARIES ${t})
      if(name STREQUAL "hrxapi_mt")
        set(YONDRA_OCF_API ${t})
      endif()
    endif()
  endforeach()
  # The cluster API on Pacemaker runs each connection in this helper, found beside it; the OCF
  # program's query of the local configuration lies beside the program.
  foreach(t yondra-cib-proxy yondra_ocf_cib)
    if(TARGET ${t})
      list(APPEND YONDRA_OCF_LIBRARIES ${t})
    endif()
  endforeach()
endif()
# Without the cluster API on Pacemaker (YONDRA_PACEMAKER) the OCF program would have nothing to
# talk to, so there is no package for it; its manual pages are still made, and tested.
if(TARGET yondra-ocf AND NOT YONDRA_OCF_API)
  yondra_man_pages(none ocf_yondra_RemoteGroup.7 yondra-ocf.8)
endif()
if(YONDRA_OCF_API)
  # Outside the prefix, so only on request: cmake --install BUILD --component pacemaker.
  install(TARGETS yondra-ocf ${YONDRA_OCF_LIBRARIES}
    RUNTIME DESTINATION ${YONDRA_OCF_HOME} COMPONENT pacemaker EXCLUDE_FROM_ALL
    LIBRARY DESTINATION ${YONDRA_OCF_HOME} COMPONENT pacemaker EXCLUDE_FROM_ALL)
  set(links ${CMAKE_BINARY_DIR}/packaging-links)
  file(MAKE_DIRECTORY ${links})
  # Relative, as Debian wants a link within /usr: from the OCF tree to the program.
  file(RELATIVE_PATH ocf_program ${YONDRA_OCF_PROVIDER_DIR} ${YONDRA_OCF_HOME}/yondra-ocf)
  file(CREATE_LINK ${ocf_program} ${links}/RemoteGroup SYMBOLIC)
  file(CREATE_LINK ${YONDRA_PLATFORM_HOME}/bin/Yondra/libyondra.so ${links}/libyondra.so SYMBOLIC)
  install(FILES ${links}/RemoteGroup DESTINATION ${YONDRA_OCF_PROVIDER_DIR}
    COMPONENT pacemaker EXCLUDE_FROM_ALL)
  install(FILES ${links}/libyondra.so DESTINATION ${YONDRA_OCF_HOME}
    COMPONENT pacemaker EXCLUDE_FROM_ALL)
  file(CREATE_LINK yondra ${links}/yondra-pacemaker SYMBOLIC)
  install(FILES ${links}/yondra-pacemaker DESTINATION /usr/share/doc
    COMPONENT pacemaker EXCLUDE_FROM_ALL)
  yondra_man_pages(pacemaker ocf_yondra_RemoteGroup.7 yondra-ocf.8)
endif()

set(CPACK_PACKAGE_NAME yondra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Yondra maintainers <yondra@example.org>")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

get_cmake_property(YONDRA_INSTALL_COMPONENTS COMPONENTS)

if(WIN32)
  # Unpacked into the platform's home, as is.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Resource agent for a service group of another cluster")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME yondra-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${YONDRA_PLATFORM_HOME})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  # The distribution built on (see the top of this file).
  set(YONDRA_DEB_REVISION 1 CACHE STRING "The Debian revision of the packages' version, before ~debNN")
  set(os_release)
  if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME|PRETTY_NAME)=")
  endif()
  foreach(field ID VERSION_ID VERSION_CODENAME PRETTY_NAME)
    set(os_${field})
    foreach(line ${os_release})
      if(line MATCHES "^${field}=\"?([^\"]*)\"?$")
        set(os_${field} ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  if(os_ID STREQUAL "debian")
    set(os_ID deb)
  endif()
  if(os_VERSION_ID)
    set(os_build "${os_ID}${os_VERSION_ID}")
  else() # testing and unstable have no number
    set(os_build "${os_ID}${os_VERSION_CODENAME}")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.+]" "" os_build "${os_build}")
  if(os_build AND os_VERSION_CODENAME)
    set(CPACK_DEBIAN_PACKAGE_RELEASE "${YONDRA_DEB_REVISION}~${os_build}")
    set(YONDRA_DEB_DISTRIBUTION ${os_VERSION_CODENAME})
  else()
    message(WARNING "/etc/os-release names no distribution and release: the packages' version "
      "will not say what they were built for")
    set(CPACK_DEBIAN_PACKAGE_RELEASE "${YONDRA_DEB_REVISION}")
    set(YONDRA_DEB_DISTRIBUTION UNRELEASED)
    set(os_PRETTY_NAME "a system that does not name itself")
  endif()
  set(YONDRA_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  # Debian's documents of the package beside the pages: the copyright, the changelog of the
  # packages (its latest entry this build's version), and the lintian findings the agent's
  # package carries on purpose, each with its reason.
  set(YONDRA_DEB_BUILT_FOR "${os_PRETTY_NAME}")
  set(debian_build ${CMAKE_BINARY_DIR}/debian)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debian_build}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${debian_build}/changelog.Debian.gz
    COMMAND gzip -9 -n -c ${debian_build}/changelog.Debian > ${debian_build}/changelog.Debian.gz
    DEPENDS ${debian_build}/changelog.Debian VERBATIM)
  add_custom_target(debian-changelog ALL DEPENDS ${debian_build}/changelog.Debian.gz)
  install(FILES ${debian_build}/changelog.Debian.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    DESTINATION ${YONDRA_DOC_DIR} COMPONENT agent EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/yondra.lintian-overrides
    DESTINATION /usr/share/lintian/overrides RENAME yondra COMPONENT agent EXCLUDE_FROM_ALL)
  # The binaries stripped, their debug information in yondra-dbgsym and yondra-pacemaker-dbgsym
  # (.ddeb files, found by build id under /usr/lib/debug/.build-id).
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  # /opt is base-files' folder, and no package's: out of the data of ours; the -dbgsym
  # packages mended where the generator leaves them short (cmake/debian/finish-packages.cmake).
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish-packages.cmake)
  set(CPACK_COMPONENTS_ALL agent)
  set(CPACK_DEBIAN_AGENT_PACKAGE_NAME yondra)
  # The module needs the platform's own libraries, which no Debian package provides, so the
  # dependencies are written out rather than computed.
  set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
  set(CPACK_DEBIAN_AGENT_DESCRIPTION
    "resource agent for a service group of another cluster
The agent module that the cluster's agent framework loads for each resource
of type Yondra: such a resource stands for a service group in another
cluster, which it brings online, takes offline and monitors there. With the
tools yondra-password (encodes the Password attribute) and yondra-markers
(lists the resource's markers).")
  if(pacemaker IN_LIST YONDRA_INSTALL_COMPONENTS)
    list(APPEND CPACK_COMPONENTS_ALL pacemaker)
    set(CPACK_DEBIAN_PACEMAKER_PACKAGE_NAME yondra-pacemaker)
    # The libraries it links are found by dpkg-shlibdeps on the binaries it ships, so the
    # package names the ones of the Pacemaker it was built with; the daemons that run the agent
    # are not among them: Pacemaker itself, with no version beyond that.
    set(CPACK_DEBIAN_PACEMAKER_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACEMAKER_PACKAGE_DEPENDS "yondra (= ${YONDRA_DEB_VERSION}), pacemaker")
    # Scripts of its own, so no ldconfig either (CPack writes scripts that call it only for a
    # package that brings none): the libraries lie in a folder the loader never searches.
    set(CPACK_DEBIAN_PACEMAKER_PACKAGE_CONTROL_EXTRA ${debian_build}/pacemaker/prerm
      ${debian_build}/pacemaker/postinst ${debian_build}/pacemaker/postrm)
    set(CPACK_DEBIAN_PACEMAKER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # The maintainer scripts share the routine that ends the session holders.
    set(YONDRA_HOLDER ${YONDRA_OCF_HOME}/yondra-cib-proxy)
    file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/end-holders.sh YONDRA_END_HOLDERS)
    string(CONFIGURE "${YONDRA_END_HOLDERS}" YONDRA_END_HOLDERS @ONLY)
    foreach(script prerm postinst postrm)
      configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in ${debian_build}/pacemaker/${script}
        @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    endforeach()
    set(CPACK_DEBIAN_PACEMAKER_DESCRIPTION
      "OCF resource agent ocf:yondra:RemoteGroup for Pacemaker
Runs the Yondra agent module under Pacemaker as the OCF resource agent
ocf:yondra:RemoteGroup: the OCF program yondra-ocf with the framework and the
cluster API built on Pacemaker's libraries, and the session holder
yondra-cib-proxy that keeps one sign-on per remote cluster.
.
Built for one distribution: its dependencies are the libraries of the
Pacemaker it was built with.")
  endif()
endif()

include(CPack)

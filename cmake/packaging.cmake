# Install rules and packages. Everything an administrator installs goes into the component
# "agent": the module in the agent's own directory under the platform's home (which is also the
# marker directory the agent needs), the tools in its bin directory, the README.
#
# Parts that run the agent on Pacemaker install themselves with COMPONENT pacemaker; when any
# such rule exists, a second .deb carries them and depends on Pacemaker's packages and on the
# agent's package. Destinations relative to the prefix land under the platform's home.

if(WIN32)
  set(YONDRA_PLATFORM_HOME "C:/Program Files/MORVITH/Corvane")
  set(YONDRA_DOC_DIR bin/Yondra)
else()
  set(YONDRA_PLATFORM_HOME /opt/MORVITH/Corvane)
  set(YONDRA_DOC_DIR share/doc/yondra)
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
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${YONDRA_DOC_DIR} COMPONENT agent)

set(CPACK_PACKAGE_NAME yondra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Resource agent for a service group of another cluster, with its administration tools")
set(CPACK_PACKAGE_CONTACT "Yondra maintainers <yondra@example.org>")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

get_cmake_property(YONDRA_INSTALL_COMPONENTS COMPONENTS)

if(WIN32)
  # Unpacked into the platform's home, as is.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME yondra-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${YONDRA_PLATFORM_HOME})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_COMPONENTS_ALL agent)
  set(CPACK_DEBIAN_AGENT_PACKAGE_NAME yondra)
  # The module needs the platform's own libraries, which no Debian package provides, so the
  # dependencies are written out rather than computed.
  set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
  set(CPACK_COMPONENT_AGENT_DESCRIPTION
    "The agent module and the tools yondra-password and yondra-markers.")
  if(pacemaker IN_LIST YONDRA_INSTALL_COMPONENTS)
    list(APPEND CPACK_COMPONENTS_ALL pacemaker)
    set(CPACK_DEBIAN_PACEMAKER_PACKAGE_NAME yondra-pacemaker)
    set(CPACK_DEBIAN_PACEMAKER_PACKAGE_DEPENDS
      "yondra (= ${PROJECT_VERSION}), pacemaker (>= 2.1), pacemaker-cli-utils (>= 2.1), libc6 (>= 2.34), libstdc++6 (>= 12)")
    set(CPACK_COMPONENT_PACEMAKER_DESCRIPTION
      "The platform libraries on Pacemaker and the OCF agent that hosts the module.")
  endif()
endif()

include(CPack)

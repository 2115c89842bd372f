# What differs between Pacemaker's versions lives in one unit, picked by the version that
# pkg-config reports: PCMK_VERSION_UNIT (its sources) and PCMK_RULES (the rule library's
# pkg-config name).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PACEMAKER_VERSION REQUIRED pacemaker)
if(PACEMAKER_VERSION_VERSION VERSION_LESS 2.1.5)
  message(FATAL_ERROR "Pacemaker ${PACEMAKER_VERSION_VERSION}: 2.1.5 or later is needed")
elseif(PACEMAKER_VERSION_VERSION VERSION_LESS 3.0)
  set(PCMK_VERSION_UNIT ${CMAKE_CURRENT_LIST_DIR}/pcmk_version_2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pcmk_rule_facts.cpp)
  set(PCMK_RULES pacemaker-pe_rules)
else()
  set(PCMK_VERSION_UNIT ${CMAKE_CURRENT_LIST_DIR}/pcmk_version_3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pcmk_rule_facts.cpp)
  set(PCMK_RULES pacemaker)
endif()
if(NOT PCMK_VERSION_REPORTED)
  message(STATUS "Pacemaker ${PACEMAKER_VERSION_VERSION}: ${PCMK_VERSION_UNIT}")
  set(PCMK_VERSION_REPORTED ON CACHE INTERNAL "")
endif()

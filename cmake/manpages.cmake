# Manual pages, compressed as Debian ships them: the tools' pages are written by hand under
# docs/man, the agent's page is made from its own meta-data with xsltproc, so that it says what
# pcs resource describe says.
#   yondra_man_pages(COMPONENT PAGE...)   PAGE: a file of docs/man, or of the build's man folder;
#                                         COMPONENT none: built, not installed
set(YONDRA_MAN_BUILD ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${YONDRA_MAN_BUILD})

function(yondra_man_pages component)
  foreach(page ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/docs/man/${page})
      set(source ${CMAKE_SOURCE_DIR}/docs/man/${page})
    else()
      set(source ${YONDRA_MAN_BUILD}/${page})
    endif()
    string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
    add_custom_command(OUTPUT ${YONDRA_MAN_BUILD}/${page}.gz
      COMMAND gzip -9 -n -c ${source} > ${YONDRA_MAN_BUILD}/${page}.gz
      DEPENDS ${source} VERBATIM)
    add_custom_target(man-${page} ALL DEPENDS ${YONDRA_MAN_BUILD}/${page}.gz)
    if(NOT component STREQUAL "none")
      install(FILES ${YONDRA_MAN_BUILD}/${page}.gz DESTINATION /usr/share/man/man${section}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
    endif()
  endforeach()
endfunction()

# The agent's page, from what `yondra-ocf meta-data` prints.
if(TARGET yondra-ocf)
  find_program(YONDRA_XSLTPROC xsltproc)
  if(NOT YONDRA_XSLTPROC)
    message(FATAL_ERROR "the manual of ocf:yondra:RemoteGroup needs xsltproc (package xsltproc)")
  endif()
  add_custom_command(OUTPUT ${YONDRA_MAN_BUILD}/ocf_yondra_RemoteGroup.7
    COMMAND sh -c "\"$1\" meta-data > \"$2\"" sh $<TARGET_FILE:yondra-ocf>
      ${YONDRA_MAN_BUILD}/RemoteGroup.xml
    COMMAND ${YONDRA_XSLTPROC} --nonet --novalid -o ${YONDRA_MAN_BUILD}/ocf_yondra_RemoteGroup.7
      ${CMAKE_SOURCE_DIR}/docs/man/ocf-agent.xsl ${YONDRA_MAN_BUILD}/RemoteGroup.xml
    DEPENDS yondra-ocf ${CMAKE_SOURCE_DIR}/docs/man/ocf-agent.xsl VERBATIM)
endif()

# Include folders by layer. A view is a folder of the build tree that holds links to the
# headers or folders a target may include, under the names they have from the repository's
# root ("args/args.h"); the target gets the view instead of the root, so that an include
# across layers fails to compile.
#   yondra_include_view(TARGET PUBLIC|PRIVATE|INTERFACE ENTRY...)
# ENTRY is a folder or a file, relative to the repository's root. One call per target and
# scope: the view is made anew at each configure, so a removed entry does not linger.
function(yondra_include_view target scope)
  string(TOLOWER "${scope}" kind)
  set(view ${CMAKE_BINARY_DIR}/include-views/${target}-${kind})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(entry ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${entry})
      message(FATAL_ERROR "include view of ${target}: no ${entry} in the source tree")
    endif()
    get_filename_component(parent ${view}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${entry} ${view}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()

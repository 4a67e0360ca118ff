# lockout_markdown_html(<target> <guide.md> <title> <out_var>): a target of
# the default build that writes <guide.md> as a page of HTML in
# <build>/generated-html/, for a reader without a Markdown viewer (Debian:
# python3-markdown); <out_var> is set to the page's path, or to "" when
# Python-Markdown is missing and the kit goes without it. The kits ship the
# page beside the guide it comes from, so the guide's relative links hold
# in both.
include_guard(GLOBAL)

find_program(LOCKOUT_MARKDOWN NAMES markdown_py DOC "Python-Markdown, which writes the guides' HTML")

function(lockout_markdown_html target markdown title out_var)
  if(NOT LOCKOUT_MARKDOWN)
    if(LOCKOUT_REQUIRE_TEST_TOOLS)
      message(FATAL_ERROR "markdown_py not found, which writes ${markdown} as HTML (Debian: python3-markdown)")
    endif()
    message(WARNING "markdown_py not found: the kit ships ${markdown} without its HTML (Debian: python3-markdown)")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(_name "${markdown}" NAME_WE)
  set(_html "${PROJECT_BINARY_DIR}/generated-html/${_name}.html")
  add_custom_command(OUTPUT "${_html}"
    COMMAND "${LOCKOUT_MARKDOWN}" -x tables -x fenced_code -x toc -f "${_html}.body" "${markdown}"
    COMMAND "${CMAKE_COMMAND}" "-DBODY=${_html}.body" "-DTITLE=${title}" "-DOUTPUT=${_html}"
      -P "${PROJECT_SOURCE_DIR}/cmake/HtmlPage.cmake"
    DEPENDS "${markdown}" "${PROJECT_SOURCE_DIR}/cmake/HtmlPage.cmake"
    COMMENT "Writing ${_name}.html"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${_html}")
  set(${out_var} "${_html}" PARENT_SCOPE)
endfunction()

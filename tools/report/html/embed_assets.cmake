# Writes OUT, a C++ header holding the page's style sheet and script as
# string constants, from CSS and JS; run at build time so that the page
# always carries the files as they are in the source tree.
#   cmake -DCSS=page.css -DJS=page.js -DOUT=html_page_assets.h -P embed_assets.cmake
set(delim "dvmuxpage")
file(READ "${CSS}" css)
file(READ "${JS}" js)
foreach(text css js)
  string(FIND "${${text}}" ")${delim}\"" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${text} holds the raw string delimiter )${delim}\"")
  endif()
endforeach()
set(body "// Made by embed_assets.cmake from page.css and page.js; do not edit.\n")
string(APPEND body "#pragma once\n\nnamespace dvreport::html {\n\n")
string(APPEND body "inline constexpr char kPageCss[] = R\"${delim}(${css})${delim}\";\n\n")
string(APPEND body "inline constexpr char kPageScript[] = R\"${delim}(${js})${delim}\";\n\n")
string(APPEND body "}  // namespace dvreport::html\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")

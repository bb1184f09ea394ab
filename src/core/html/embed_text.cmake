# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DHEADER=<include> -DNAMESPACE=<ns>
#       [-DFORBID=<text>] -P embed_text.cmake
#
# Turns a text file (a style sheet, a script) into a C++ source defining
# `const std::string_view SYMBOL` in NAMESPACE with the file's exact contents, so the file stays
# readable and checkable as what it is and still ends up inside the module. FORBID names a text
# that must not occur in the file, ASCII case ignored (the end tag of the element the text goes
# into): the build stops instead of writing a page that breaks out of its element.
foreach(var INPUT OUTPUT SYMBOL HEADER NAMESPACE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake: ${var} is not set")
  endif()
endforeach()
file(READ "${INPUT}" content)
set(delimiter "qv_embed")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()
if(DEFINED FORBID AND NOT FORBID STREQUAL "")
  string(TOLOWER "${content}" lowered)
  string(TOLOWER "${FORBID}" forbid)
  string(FIND "${lowered}" "${forbid}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains \"${FORBID}\", which would end its element early")
  endif()
endif()
get_filename_component(name "${INPUT}" NAME)
set(text "// Generated from ${name} at build time; edit ${name}, not this file.\n")
string(APPEND text "#include \"${HEADER}\"\n\n")
string(APPEND text "namespace ${NAMESPACE} {\n\n")
string(APPEND text "const std::string_view ${SYMBOL} = R\"${delimiter}(${content})${delimiter}\";\n\n")
string(APPEND text "}  // namespace\n")
# Rewrite only on change, so an unchanged file does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")

# Writes a header that holds every presets/*.json file as a string, so the binary needs no files.
# Usage: cmake -DPRESET_DIR=... -DOUT=... -P embed_presets.cmake
file(GLOB files RELATIVE ${PRESET_DIR} ${PRESET_DIR}/*.json)
list(SORT files)
set(body "")
foreach(f ${files})
  file(READ ${PRESET_DIR}/${f} text)
  if(text MATCHES "\\)vemo_preset\"")
    message(FATAL_ERROR "${f} contains the string delimiter )vemo_preset\"")
  endif()
  string(APPEND body "    {\"${f}\", R\"vemo_preset(${text})vemo_preset\"},\n")
endforeach()
set(header "// Generated from presets/*.json at build time; do not edit.
#pragma once

struct EmbeddedPreset {
    const char *file;
    const char *text;
};

inline constexpr EmbeddedPreset EMBEDDED_PRESETS[] = {
${body}};
")
# Rewrite only on change, so that an unchanged preset set rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE ${OUT} "${header}")

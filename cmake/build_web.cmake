# Builds the web interface with Vite and writes a C++ source that carries every output file
# (assembled in with .incbin, so large bundles cost no compile time).
# Inputs: WEB_DIR, OUT_DIR, CPP.
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "web/node_modules is missing: run scripts/setup.sh (it runs npm ci in web/)")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SKYVANE_WEB_OUT=${OUT_DIR} node node_modules/vite/bin/vite.js build --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the web interface failed (exit ${rc})")
endif()

# Compressed copies (gzip, Brotli) are made once here and served as they are.
set(ZDIR "${OUT_DIR}-compressed")
execute_process(
  COMMAND node "${CMAKE_CURRENT_LIST_DIR}/compress_assets.mjs" "${OUT_DIR}" "${ZDIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compressing the web interface failed (exit ${rc})")
endif()

file(GLOB_RECURSE files RELATIVE "${OUT_DIR}" "${OUT_DIR}/*")
list(SORT files)
set(asm "")
set(decls "")
set(entries "")
set(i 0)
# embed(<file> <symbol> <out-var>): assembles the file in and sets <out-var> to a
# string_view expression over it.
function(embed path sym out)
  # The digest makes the source change with the file's bytes (compiler caches do not see .incbin).
  file(SHA256 "${path}" digest)
  string(APPEND asm "// ${path} ${digest}\n")
  string(APPEND asm "__asm__(\".section .rodata\\n.balign 16\\n.global ${sym}\\n.hidden ${sym}\\n${sym}:\\n.incbin \\\"${path}\\\"\\n.global ${sym}_end\\n.hidden ${sym}_end\\n${sym}_end:\\n.byte 0\\n.previous\");\n")
  string(APPEND decls "extern \"C\" const char ${sym}[], ${sym}_end[];\n")
  set(asm "${asm}" PARENT_SCOPE)
  set(decls "${decls}" PARENT_SCOPE)
  set(${out} "std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym}))" PARENT_SCOPE)
endfunction()
foreach(f IN LISTS files)
  embed("${OUT_DIR}/${f}" "skyvane_ui_asset_${i}" body)
  set(gz "{}")
  set(br "{}")
  if(EXISTS "${ZDIR}/${f}.gz")
    embed("${ZDIR}/${f}.gz" "skyvane_ui_asset_${i}_gz" gz)
  endif()
  if(EXISTS "${ZDIR}/${f}.br")
    embed("${ZDIR}/${f}.br" "skyvane_ui_asset_${i}_br" br)
  endif()
  string(APPEND entries "      {\"${f}\", ${body}, ${gz}, ${br}},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  message(FATAL_ERROR "the web build produced no files in ${OUT_DIR}")
endif()

file(WRITE "${CPP}.tmp" "// Generated from web/ by cmake/build_web.cmake. Do not edit.
#include \"ui/assets.hpp\"

#include <cstddef>

${asm}
${decls}
namespace skyvane::ui {

const std::vector<Asset>& Assets() {
  static const std::vector<Asset> assets = {
${entries}  };
  return assets;
}

}  // namespace skyvane::ui
")
# Always replace: the .incbin contents may have changed even when the file list did not.
file(RENAME "${CPP}.tmp" "${CPP}")

# One static library per component directory under src/.
#
#   skyvane_component(<dir> [SUBDIRS d...] [DEPS component...] [LIBS target...] [SOURCES file...])
#
# The target is skyvane_<dir> ("/" becomes "_"). Its sources are the .cpp files of src/<dir>
# and the listed sub-directories. Headers are included as "<dir>/file.hpp" from an include
# view that holds only the component itself: a component sees the headers of the components
# it declares in DEPS (and theirs), and nothing above it, so an upward include fails to
# compile instead of linking by luck.
function(skyvane_component dir)
  cmake_parse_arguments(C "" "" "SUBDIRS;DEPS;LIBS;SOURCES" ${ARGN})
  string(REPLACE "/" "_" name "${dir}")
  set(target skyvane_${name})

  set(globs ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  foreach(sub IN LISTS C_SUBDIRS)
    list(APPEND globs ${CMAKE_SOURCE_DIR}/src/${dir}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  add_library(${target} STATIC ${sources} ${C_SOURCES})

  set(view ${CMAKE_BINARY_DIR}/include-view/${name})
  get_filename_component(parent "${view}/${dir}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT EXISTS "${view}/${dir}")
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${dir} ${view}/${dir} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${view})

  list(TRANSFORM C_DEPS REPLACE "/" "_")
  list(TRANSFORM C_DEPS PREPEND skyvane_)
  target_link_libraries(${target} PUBLIC ${C_DEPS} ${C_LIBS})
  if(SKYVANE_PCH)
    target_precompile_headers(${target} REUSE_FROM skyvane_pch)
  endif()
  set_property(GLOBAL APPEND PROPERTY SKYVANE_COMPONENTS ${target})
endfunction()

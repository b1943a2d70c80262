# Install rules and the Debian package: `cmake --build <dir> --target package` writes
# skyvane_<version>_<arch>.deb and, beside it, skyvane-dbgsym_<version>_<arch>.ddeb with the
# debug information split off the executable and the window module (CPack strips the
# installed copies and links them to it by build id).
#
# The packaged program finds out that it is installed from the layout (bin/ beside
# share/skyvane/, see shell::InstalledLayout) and then keeps its configuration and data in
# the XDG directories instead of the working directory.

include(GNUInstallDirs)

set(SKYVANE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS skyvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program looks for its window in <exe_dir>/../lib/skyvane/ (src/shell/window.cpp), not in
# the multiarch library directory.
if(TARGET skyvane_window)
  install(TARGETS skyvane_window LIBRARY DESTINATION lib/skyvane)
endif()

install(FILES ${SKYVANE_PACKAGING_DIR}/installed-layout DESTINATION ${CMAKE_INSTALL_DATADIR}/skyvane)
install(FILES ${SKYVANE_PACKAGING_DIR}/io.github.skyvane.Skyvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${SKYVANE_PACKAGING_DIR}/skyvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The unit names /usr/bin/skyvane: it is meant for the package's prefix.
install(FILES ${SKYVANE_PACKAGING_DIR}/skyvane.service DESTINATION lib/systemd/user)

# The commented configuration template, written out by a small program from the same string
# the executable carries, so the two cannot drift apart.
add_executable(skyvane_write_config_template EXCLUDE_FROM_ALL ${SKYVANE_PACKAGING_DIR}/write_config_template.cpp
               ${CMAKE_SOURCE_DIR}/src/config/config_template.cpp)
target_include_directories(skyvane_write_config_template PRIVATE ${CMAKE_SOURCE_DIR}/src)
set(SKYVANE_CONFIG_EXAMPLE ${CMAKE_BINARY_DIR}/packaging/config.yaml.example)
add_custom_command(
  OUTPUT ${SKYVANE_CONFIG_EXAMPLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND skyvane_write_config_template ${SKYVANE_CONFIG_EXAMPLE}
  DEPENDS skyvane_write_config_template
  COMMENT "Writing the configuration template"
  VERBATIM)
add_custom_target(skyvane_config_example ALL DEPENDS ${SKYVANE_CONFIG_EXAMPLE})
install(FILES ${SKYVANE_CONFIG_EXAMPLE} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skyvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Skyvane developers <dev@skyvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop media assistant: live recording, danmaku, short videos")
set(CPACK_PACKAGE_DESCRIPTION "Records live streamers the moment they go live, captures their live chat, \
converts recordings and burns the chat into them, saves short videos and downloads \
on-demand HLS video. It serves its web interface on 127.0.0.1:8099 and opens it in its \
own window when a display is present; the systemd user unit runs it headless.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME skyvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Conversion, burn-in and recording run the ffmpeg program; the bridge runs under Node.js,
# which the program can otherwise download once for itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nodejs")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# zstd (read by dpkg since Debian 12, which the library dependencies tie the package to anyway):
# xz takes minutes over the debug information, zstd seconds.
set(CPACK_DEBIAN_COMPRESSION_TYPE zstd)

include(CPack)

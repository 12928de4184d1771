# Where an installation puts things, relative to the install prefix. The
# core finds its plugins in the folder "plugins" beside its executable, so
# both live in one private folder; the bundled examples sit beside them,
# to be enabled by copying or linking them into plugins/.
include(GNUInstallDirs)

set(ZIZUVAVIZAV_INSTALL_DIR lib/zizuvavizav)
set(ZIZUVAVIZAV_INSTALL_PLUGIN_DIR ${ZIZUVAVIZAV_INSTALL_DIR}/plugins)
set(ZIZUVAVIZAV_INSTALL_EXAMPLE_DIR ${ZIZUVAVIZAV_INSTALL_DIR}/examples)
# The plugin interface is one header for both i386 and x86_64, so its
# package files are architecture-independent.
set(ZIZUVAVIZAV_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/zizuvavizav)
set(ZIZUVAVIZAV_INSTALL_PKGCONFIG_DIR ${CMAKE_INSTALL_DATADIR}/pkgconfig)
set(ZIZUVAVIZAV_INSTALL_UNIT_DIR lib/systemd/system)

# Where an installation puts things, relative to the install prefix. The
# core finds its plugins in the folder "plugins" beside its executable, so
# both live in one private folder; the bundled examples sit beside them,
# to be enabled by copying or linking them into plugins/.
include(GNUInstallDirs)

set(ZIZUVAVIZAV_INSTALL_DIR lib/zizuvavizav)
set(ZIZUVAVIZAV_INSTALL_PLUGIN_DIR ${ZIZUVAVIZAV_INSTALL_DIR}/plugins)
set(ZIZUVAVIZAV_INSTALL_EXAMPLE_DIR ${ZIZUVAVIZAV_INSTALL_DIR}/examples)
# Production plugins shipped with the core, none enabled by default.
set(ZIZUVAVIZAV_INSTALL_AVAILABLE_DIR ${ZIZUVAVIZAV_INSTALL_DIR}/available)
# Plugins' configuration files: <prefix>/etc/zizuvavizav for a build-tree
# install, /etc/zizuvavizav in the package (which sets the system
# configuration folder to /etc).
set(ZIZUVAVIZAV_INSTALL_CONFIG_DIR ${CMAKE_INSTALL_SYSCONFDIR}/zizuvavizav)
# The plugin interface is one header for both i386 and x86_64, so its
# package files are architecture-independent.
set(ZIZUVAVIZAV_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/zizuvavizav)
set(ZIZUVAVIZAV_INSTALL_PKGCONFIG_DIR ${CMAKE_INSTALL_DATADIR}/pkgconfig)
# The plugins' linker version script, for the CMake package and pkg-config.
set(ZIZUVAVIZAV_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/zizuvavizav)
set(ZIZUVAVIZAV_INSTALL_SDK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zizuvavizav-dev)
# Debian 12 keeps packaged units in /lib/systemd/system, which its package
# build gives here; a build-tree install puts the unit under the prefix.
set(ZIZUVAVIZAV_INSTALL_UNIT_DIR lib/systemd/system CACHE STRING
  "Where the systemd unit is installed (relative: under the prefix)")

# Dependencies from the distribution's packages, found the standard way, as
# imported targets under zv::.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# wxWidgets: the base library only (no GUI).
find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
add_library(zv::wxbase INTERFACE IMPORTED)
set(_zv_wx_defs ${wxWidgets_DEFINITIONS})
target_compile_definitions(zv::wxbase INTERFACE ${_zv_wx_defs})
target_include_directories(zv::wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_options(zv::wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(zv::wxbase INTERFACE ${wxWidgets_LIBRARIES})

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_DAEMON REQUIRED IMPORTED_TARGET libdaemon)
pkg_check_modules(ZV_TINYXML REQUIRED IMPORTED_TARGET tinyxml)
add_library(zv::daemon ALIAS PkgConfig::ZV_DAEMON)
add_library(zv::tinyxml INTERFACE IMPORTED)
# Built with standard-library strings; the distribution's header says so too.
target_compile_definitions(zv::tinyxml INTERFACE TIXML_USE_STL)
target_link_libraries(zv::tinyxml INTERFACE PkgConfig::ZV_TINYXML)

# 32-bit x86 build on an x86_64 Debian host through multiarch: the host's
# gcc with -m32 (g++-multilib), the :i386 development packages under
# /usr/lib/i386-linux-gnu, and their pkg-config files and wx-config only.
# The results run on the build machine, so tests run as usual.
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-m32")
endforeach()

# Only the i386 .pc files; the default search path would also offer the
# x86_64 ones, which link but do not load.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# /usr/bin/wx-config is an alternative that normally points at the x86_64
# build; name the i386 one directly.
set(wxWidgets_CONFIG_EXECUTABLE /usr/lib/i386-linux-gnu/wx/config/gtk3-unicode-3.2
  CACHE FILEPATH "wx-config of the i386 wxWidgets build")


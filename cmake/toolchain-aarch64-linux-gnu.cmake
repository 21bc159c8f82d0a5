# Cross-compiling for arm64 Linux on a Debian host with its cross compiler
# (g++-aarch64-linux-gnu) and arm64 libraries installed beside the host's through multiarch
# (libc6-dev, libssl-dev and zlib1g-dev of architecture arm64, in /usr/lib/aarch64-linux-gnu).
# Used by scripts/build-static.sh --arch arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The cross compiler's own glibc (libc6-dev-arm64-cross) is an older build of the same 2.36
# without Debian's later security updates; -B links the startup files and libc.a of the updated
# libc6-dev:arm64 instead, as the amd64 build links its host's.
set(CMAKE_CXX_FLAGS_INIT -B/usr/lib/aarch64-linux-gnu/)

# Libraries only from the arm64 directories, never the host's /usr/lib/x86_64-linux-gnu (where
# pkg-config hints from the host's .pc files would otherwise point); headers and CMake package
# files (nlohmann/json) are shared.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu)

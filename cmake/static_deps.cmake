# KELO_STATIC: CURL::libcurl and LibArchive::LibArchive as static archives from
# KELO_STATIC_PREFIX (built by scripts/build-static.sh), with OpenSSL and zlib static from the
# system. The executable is then linked with -static.
#
# The linker warns that getaddrinfo, getpwuid_r and getgrgid_r (and OpenSSL's dlopen and
# gethostbyname) "require at runtime the shared libraries from the glibc version used for
# linking": glibc would dlopen() NSS modules for services other than its built-in "files" and
# "dns". src/static/nss_builtin.cc, linked into the static executables, pins the lookups to
# those built-in services so that never happens; OpenSSL's dlopen is only reached for engines
# and providers named in a configuration file, which the static libcurl does not load.
if(NOT KELO_STATIC_PREFIX)
  message(FATAL_ERROR "KELO_STATIC=ON needs KELO_STATIC_PREFIX (see scripts/build-static.sh)")
endif()
if(KELO_SANITIZE)
  message(FATAL_ERROR "KELO_STATIC and KELO_SANITIZE cannot be combined")
endif()

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
set(ZLIB_USE_STATIC_LIBS TRUE)
find_package(ZLIB REQUIRED)

# Plain paths rather than find_library(): its cached results would outlive a change of
# KELO_STATIC_PREFIX (the prefix names the library versions).
set(KELO_STATIC_INCLUDE_DIR ${KELO_STATIC_PREFIX}/include)
set(KELO_STATIC_CURL_LIBRARY ${KELO_STATIC_PREFIX}/lib/libcurl.a)
set(KELO_STATIC_ARCHIVE_LIBRARY ${KELO_STATIC_PREFIX}/lib/libarchive.a)
foreach(file ${KELO_STATIC_CURL_LIBRARY} ${KELO_STATIC_ARCHIVE_LIBRARY}
        ${KELO_STATIC_INCLUDE_DIR}/curl/curl.h ${KELO_STATIC_INCLUDE_DIR}/archive.h)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "KELO_STATIC_PREFIX: ${file} is missing (see scripts/build-static.sh)")
  endif()
endforeach()

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${KELO_STATIC_CURL_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${KELO_STATIC_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")

add_library(LibArchive::LibArchive STATIC IMPORTED)
set_target_properties(LibArchive::LibArchive PROPERTIES
  IMPORTED_LOCATION ${KELO_STATIC_ARCHIVE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${KELO_STATIC_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB")

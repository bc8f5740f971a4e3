# Third-party libraries, all from Debian packages. Imported targets are named halvex::<lib>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(ZLIB REQUIRED)

# cpp-httplib is a compiled library in Debian; its pkg-config file carries the CPPHTTPLIB_* defines.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(halvex::httplib ALIAS PkgConfig::HTTPLIB)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_library(halvex::sqlite3 ALIAS PkgConfig::SQLITE3)

pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBZIP IMPORTED_TARGET libzip)
pkg_check_modules(STB IMPORTED_TARGET stb)
pkg_check_modules(LIBPNG IMPORTED_TARGET libpng)
pkg_check_modules(ODBC IMPORTED_TARGET odbc)
pkg_check_modules(LIBXCRYPT IMPORTED_TARGET libxcrypt)
pkg_check_modules(APPINDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(LIBNOTIFY IMPORTED_TARGET libnotify)

find_library(HPDF_LIBRARY NAMES hpdf)
find_path(HPDF_INCLUDE_DIR hpdf.h)
if(HPDF_LIBRARY AND HPDF_INCLUDE_DIR)
  add_library(halvex::hpdf UNKNOWN IMPORTED)
  set_target_properties(halvex::hpdf PROPERTIES IMPORTED_LOCATION ${HPDF_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${HPDF_INCLUDE_DIR})
endif()

# SOCI 4.0.3 ships no CMake config; import core and backends by hand (headers need Boost).
find_package(Boost REQUIRED)
find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
find_library(SOCI_CORE_LIBRARY NAMES soci_core REQUIRED)
add_library(halvex::soci_core UNKNOWN IMPORTED)
set_target_properties(halvex::soci_core PROPERTIES IMPORTED_LOCATION ${SOCI_CORE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES "${SOCI_INCLUDE_DIR};${Boost_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS};Threads::Threads")
foreach(backend sqlite3 postgresql mysql odbc)
  find_library(SOCI_${backend}_LIBRARY NAMES soci_${backend})
  if(SOCI_${backend}_LIBRARY)
    add_library(halvex::soci_${backend} UNKNOWN IMPORTED)
    set_target_properties(halvex::soci_${backend} PROPERTIES IMPORTED_LOCATION ${SOCI_${backend}_LIBRARY}
      INTERFACE_LINK_LIBRARIES halvex::soci_core)
  endif()
endforeach()

if(HALVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(HALVEX_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()

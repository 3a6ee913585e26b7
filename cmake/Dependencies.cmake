# Third-party libraries, all from Debian 12 packages (installed by scripts/setup).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(tomlplusplus 3.3 REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

if(LUMO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(LUMO_BENCH)
  find_package(benchmark REQUIRED)
endif()
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# GDBus (the file manager's interface for showing a file); GLib comes with libsecret already.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

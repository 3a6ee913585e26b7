# Third-party libraries, all from Debian 12 packages (installed by scripts/setup).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# The record reader's tokeniser.
find_package(simdjson 3.0 REQUIRED)
find_package(fmt REQUIRED)
# Crypto for digests and Base64; SSL for the live voice's wss socket.
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(tomlplusplus 3.3 REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# The HTTP client of the backend group.
find_package(CURL 7.85 REQUIRED)
# Time zones by their IANA names, from the system's tzdata (date::date-tz, built with USE_OS_TZDB).
find_package(date 3.0 REQUIRED CONFIG)
# Screenshots are stored as PNG files, and read back for the JPEG the live model is shown.
find_package(PNG REQUIRED)

if(LUMO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(LUMO_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The credential vault's keyring (the Secret Service). libsecret is not linked: the platform layer
# loads it the first time the vault reaches the keyring (a helper's turn, which never does, maps
# neither it nor the GLib chain it brings), so the layer compiles against its headers alone.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(lumo_secret_headers INTERFACE)
target_include_directories(lumo_secret_headers SYSTEM INTERFACE ${LIBSECRET_INCLUDE_DIRS})
target_compile_options(lumo_secret_headers INTERFACE ${LIBSECRET_CFLAGS_OTHER})

# The shell: Asio and Beast (header-only) for the runtime and the loopback bridge, brotli for the
# embedded front end (encoder at build time, decoder at run time), GTK 3 and WebKitGTK 4.1 for the
# desktop windows.
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS headers)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# Boost.Asio's own deprecated interfaces stay out, so nothing new depends on them.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED)
# GLib, GObject and GIO (GDBus: logind's sleep and shutdown, the file manager, rtkit; the loops of
# the wake notices and of the notifier's thread). They are not linked: the platform layer loads
# them at its first bus call or GLib loop (a start that makes none, such as lumo --version or a
# helper tool, maps none of them or of their chain), so the layer compiles against their headers
# alone; the tests that stand up peers on the bus link them.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(lumo_gio_headers INTERFACE)
target_include_directories(lumo_gio_headers SYSTEM INTERFACE ${GIO_INCLUDE_DIRS})
target_compile_options(lumo_gio_headers INTERFACE ${GIO_CFLAGS_OTHER})
# The sound server's client library (devices, their notices, capture and playback streams) and
# the in-process echo canceller. libpulse is not linked: the platform layer loads it at its first
# connection to the sound server (a start that never reaches the server maps none of its many
# libraries), so the layer compiles against its headers alone.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
add_library(lumo_pulse_headers INTERFACE)
target_include_directories(lumo_pulse_headers SYSTEM INTERFACE ${PULSE_INCLUDE_DIRS})
target_compile_options(lumo_pulse_headers INTERFACE ${PULSE_CFLAGS_OTHER})
pkg_check_modules(WEBRTC_AUDIO REQUIRED IMPORTED_TARGET webrtc-audio-processing)
# The desktop on X11: Xlib (also for what GDK does not reach, the desktop shell's window hints),
# RandR for the monitors, XInput 2 for the pointer hook and raw pointer events, the shape
# extension for windows that let the pointer through, shared-memory images for the screen's
# pixels and the screen saver's state.
# The platform layer loads them when it first opens the display (a start without one maps none of
# them), so it compiles against their headers alone; the desktop shell's module and the tests link
# them.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xrandr xi xext xscrnsaver)
add_library(lumo_x11_headers INTERFACE)
target_include_directories(lumo_x11_headers SYSTEM INTERFACE ${X11_INCLUDE_DIRS})
target_compile_options(lumo_x11_headers INTERFACE ${X11_CFLAGS_OTHER})
# Desktop notifications (the notification server on the session bus). libnotify is not linked:
# the platform layer loads it when the first notification is shown, so the layer compiles against
# its headers alone.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
add_library(lumo_notify_headers INTERFACE)
target_include_directories(lumo_notify_headers SYSTEM INTERFACE ${LIBNOTIFY_INCLUDE_DIRS})
target_compile_options(lumo_notify_headers INTERFACE ${LIBNOTIFY_CFLAGS_OTHER})

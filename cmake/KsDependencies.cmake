# Every third-party library the modules use is found here, once.
# Each one's Debian package is installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
# The web client (libcurl built with OpenSSL).
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(pugixml REQUIRED)

# FFmpeg: its headers; the decoder opens its libraries itself at run time.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# The analysis: FFTs and the EBU R128 loudness meter.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# D-Bus: the desktop's file manager (and later MPRIS, the tray and portals).
pkg_check_modules(SDBUSCPP REQUIRED IMPORTED_TARGET sdbus-c++)
# Dear ImGui 1.86 (its static library also holds the GLFW and OpenGL 3
# backends), GLFW 3.3 and OpenGL for the window.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# stb_image and stb_image_resize (libstb-dev) decode and reduce cover pictures.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# QR codes of the phone remote's address (libqrcodegencpp-dev).
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
# JPEG pictures (covers) decode with libjpeg-turbo, which can stop a decode part-way.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
# Xlib: the window reads pictures off the clipboard itself.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
# The stream: the station's Opus codec, and SRTP and SCTP of its own WebRTC peer.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
pkg_check_modules(USRSCTP REQUIRED IMPORTED_TARGET usrsctp)
# The radio server's HTTP side.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
# The reading order of right-to-left text and Arabic's joined forms.
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
# CJK fonts are found through fontconfig.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

if(KS_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KS_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

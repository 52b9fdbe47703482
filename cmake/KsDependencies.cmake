# Every third-party library the modules use is found here, once.
# Each one's Debian package is installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)

if(KS_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KS_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

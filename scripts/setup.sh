#!/usr/bin/env bash
# Installs every Debian package that building, running and testing
# KestrunePlayer needs. Quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # a fast linker (CMakeLists.txt links with it when installed)
  mold
  # libraries
  libfmt-dev libspdlog-dev
  # FFmpeg: the headers, and the libraries the decoder opens at run time
  # by these sonames (not linked: see src/core/ffmpeg_library.hpp)
  libavformat-dev libavcodec-dev libavutil-dev
  libavformat59 libavcodec59 libavutil57
  libfftw3-dev libebur128-dev
  libsqlite3-dev libtomlplusplus-dev nlohmann-json3-dev libssl-dev zlib1g-dev
  libcurl4-openssl-dev
  libtag1-dev librubberband-dev libpugixml-dev librtaudio-dev libpulse-dev
  # the stream: the station's Opus codec, and SRTP and SCTP (data channels)
  # of the program's own WebRTC peer
  libopus-dev libsrtp2-dev libusrsctp-dev
  # the radio server's HTTP side
  libmicrohttpd-dev
  # MIDI ports: the ALSA sequencer, else JACK MIDI
  librtmidi-dev
  libicu-dev
  # the reading order of right-to-left titles and names (Hebrew, Arabic)
  # and Arabic's joined letter forms
  libfribidi-dev
  # D-Bus for the desktop services (file manager, later media keys, tray)
  libsdbus-c++-dev libsystemd-dev
  # opening links and folders, and the program chosen for a file type
  # (xdg-open, xdg-mime)
  xdg-utils
  # the window and its UI: Dear ImGui 1.86 (with its GLFW and OpenGL 3
  # backends), GLFW 3.3, OpenGL
  libimgui-dev libglfw3-dev libgl-dev libstb-dev libjpeg62-turbo-dev
  # QR codes of the phone remote's address, and the reader its tests check them with
  libqrcodegencpp-dev zbar-tools
  # fonts: Inter, JetBrains Mono, DejaVu Sans for symbols, Noto Sans CJK
  # for Japanese, Chinese and Korean text, Noto Sans Hebrew and Noto Sans
  # Arabic (fonts-noto-core) for right-to-left text (found through fontconfig)
  libfontconfig-dev fonts-inter fonts-jetbrains-mono fonts-dejavu-core fonts-noto-cjk
  fonts-noto-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop integration tests: the desktop-entry checker and database
  # builder, GLib's launcher, and a private session bus
  desktop-file-utils libglib2.0-bin dbus-daemon
  ffmpeg sox python3 python3-mido unzip python3-mutagen python3-numpy python3-venv
  # tests that open the window: a private X server with Mesa's software
  # OpenGL, xdotool to drive it, and Xlib for the tests that read its windows
  xvfb xauth x11-apps xdotool libgl1-mesa-dri libx11-dev
  # a clipboard owner for the tests that paste pictures
  xclip
  # a window manager, for the tests that close a plugin's window with the
  # close button of its title bar
  openbox
  # chords rendered for the key tests (a small General MIDI sound font), and
  # aubio's tempo detection that the analysis benchmark compares with
  fluidsynth timgm6mb-soundfont aubio-tools
  # private sound servers of the device output tests (JACK below)
  pulseaudio pulseaudio-utils
  # Linux VST2 and VST3 plugins made by others, which the plugin host's
  # tests open, run, save and restore
  lsp-plugins-vst dpf-plugins-vst dragonfly-reverb-vst zam-plugins
  # fuzz targets (scripts/fuzz.sh)
  clang-16 libclang-rt-16-dev
  # a real TURN relay for the stream's relay tests, run by the tests in a
  # network namespace that has only loopback
  coturn
  # the browser the stream's end-to-end tests connect, headless, in that
  # same namespace
  chromium
  # the phone pages' script tests (node --test)
  nodejs
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# JACK, for the tests' private servers and the build's JACK MIDI: on a new
# machine JACK 1 (jackd2 would replace the libjack0 that librtaudio-dev
# builds against). A machine that already has JACK 2 keeps it: its
# libjack-jackd2-dev serves the build and its jackd the tests, where JACK 1's
# packages would make apt remove it.
if installed libjack-jackd2-0; then
  packages+=(libjack-jackd2-dev jackd2)
else
  packages+=(jackd1 libjack-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

# Services that installing these packages switched on, where this run
# installed them (what was there before is left as it was): the tests start
# their own servers. coturn's would run an open TURN relay, which anyone may
# use, from every boot on; FluidSynth's a synthesizer holding the sound
# output from every login on; PulseAudio's would take the sound socket from
# a desktop's PipeWire at the next login.
just_installed() {
  [[ " ${missing[*]} " == *" $1 "* ]]
}
if command -v systemctl >/dev/null 2>&1; then
  if just_installed coturn; then
    "${sudo_cmd[@]}" systemctl disable --now coturn.service >/dev/null 2>&1 ||
      "${sudo_cmd[@]}" systemctl disable coturn.service >/dev/null 2>&1 || true
  fi
  if just_installed fluidsynth; then
    "${sudo_cmd[@]}" systemctl --global disable fluidsynth.service >/dev/null 2>&1 || true
  fi
  if just_installed pulseaudio && installed pipewire-pulse; then
    "${sudo_cmd[@]}" systemctl --global disable pulseaudio.service pulseaudio.socket >/dev/null 2>&1 || true
  fi
fi

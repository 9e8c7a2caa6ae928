#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the program need.
# This is the one list of the project's packages; nothing else installs any.
# "setup.sh fuzz" also installs what scripts/fuzz.sh needs (not part of every build).
set -euo pipefail

PACKAGES=(
    # toolchain
    g++ cmake ninja-build pkg-config
    # media libraries (loaded at run time, headers for typed binding)
    libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev libswscale-dev libswresample-dev
    libsdl2-dev libxi-dev libsoundtouch-dev zlib1g-dev libmfx-dev
    # UI drawing
    libcairo2-dev libpango1.0-dev libfontconfig-dev librsvg2-dev libxml2-dev fonts-dejavu-core
    # JSON: the theme writer and the application's format catalogue
    nlohmann-json3-dev
    # picture files
    libgdk-pixbuf-2.0-dev
    # window layer loop
    libglib2.0-dev
    # application: HTTP
    libcurl4-openssl-dev
    # window layer's X11 side (SDL's X connection, input, window-manager hints, the compositor's selection,
    # pictures through shared memory; RandR 1.5's monitors, which SDL 2.26 reads as one display per X screen)
    libx11-dev libxext-dev libxfixes-dev libxrandr-dev
    # desktop services: dialogs, screen capture, the web view
    libgtk-3-dev libwebkit2gtk-4.1-dev
    # tests (the HTTP tests run a server of their own, TLS included; the desktop tests a private D-Bus);
    # x11 tests: XTEST input, typed keys, screenshots; a window manager and a compositor for the desktop runs
    libgtest-dev xvfb xauth locales libcpp-httplib-dev libssl-dev dbus libxtst-dev xdotool gdb imagemagick desktop-file-utils
    openbox xcompmgr
    # GNOME's window manager as a second desktop for the x11 tests (an X11 compositor: Xvfb needs GLX and Mesa)
    mutter dbus-x11 libgl1-mesa-dri
    # KDE's window manager (X11) as a third desktop for the x11 tests (an OpenGL compositor as well)
    kwin-x11
    # XFCE's window manager (X11) as a fourth desktop for the x11 tests
    xfwm4
    # a tiling window manager (X11), which sizes windows below their smallest size, for one x11 test
    i3-wm
    # media files made by the writers users meet (streamed WAV and AIFF headers, FLAC from a stream, WebM recordings,
    # ASF, AU), for the whole-or-cut tests
    sox alsa-utils gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad flac lame mkvtoolnix
    # GStreamer's libav encoders (WMA for its ASF muxer)
    gstreamer1.0-libav
    # more writers for the merge and whole-or-cut fixtures: raw H.264/HEVC, Ogg Vorbis/Opus/Speex, MP2, WavPack,
    # and Debian's ffmpeg tool (its Speex in Ogg, GIF, screen recordings; bench/priority_bench runs beside it)
    x264 x265 vorbis-tools opus-tools speex twolame wavpack ffmpeg
    # every target is also compiled with clang, so the code stays portable between compilers
    clang
)

# clang's libFuzzer and sanitizer run-times, for scripts/fuzz.sh only
FUZZ_PACKAGES=(libclang-rt-14-dev)

for group in "$@"; do
    case "$group" in
        fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
        *) echo "Unknown package group: $group" >&2; exit 2 ;;
    esac
done

# One question to dpkg for every package: a package it does not know is missing too.
declare -A installed=()
while read -r name status; do
    [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then
        SUDO="sudo"
    else
        echo "Missing packages and no root rights: ${missing[*]}" >&2
        exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

# The Debian packages of the project, sourced by ./run and ./test.
# shellcheck shell=bash
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libxcb1-dev
                libfontconfig-dev libcdio-dev libcdio-paranoia-dev libpulse-dev
                libcue-dev libflac-dev libmpg123-dev libavformat-dev libavcodec-dev libswresample-dev libdiscid-dev
                nlohmann-json3-dev)
# lame: the MP3 rips of the tests and benchmarks, with the LAME header that states their length.
# python3: the check that holds the includes to the map (scripts/check_layers.py).
TEST_PACKAGES=(python3 libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool clang libclang-rt-dev
               sox lame pulseaudio pulseaudio-utils)
# The sound is proven on both servers a desktop may run: PulseAudio, and PipeWire with its
# PulseAudio service and its session manager.
TEST_PACKAGES+=(pipewire pipewire-pulse wireplumber)
# qt6-wayland: the window system plug-in of Wayland sessions; ca-certificates: the album
# lookups reach MusicBrainz over HTTPS; xdg-utils: xdg-open shows its page for a new disc;
# libmpg123-0: the decoder of MP3 rips.
RUN_PACKAGES=(sox qt6-wayland ca-certificates xdg-utils libmpg123-0)
# bench/play_cpu.sh: the peer player it is compared with, and the sound server it plays to;
# bench/play_rip.sh also samples the players' memory with pgrep; bench/startup.sh installs fonts
# for a run with fontconfig's tools.
BENCH_PACKAGES=(libbenchmark-dev sox lame pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
                mpv time procps strace fontconfig)
# The desktop tests: a private session bus, playerctl, the checkers of the desktop entry and
# the metainfo, the icon cache tool.
TEST_PACKAGES+=(dbus-daemon dbus-bin playerctl desktop-file-utils appstream gtk-update-icon-cache)
# The Wayland test: a headless compositor, and Qt's Wayland platform for the player.
TEST_PACKAGES+=(weston qt6-wayland)
# The screen reader test: the accessibility bus and its registry, and the Python client of it.
TEST_PACKAGES+=(at-spi2-core python3-pyatspi)
# The drive tests: umockdev makes the emulated CD drive's device node and hands its requests
# to the tests (its preload library, and the library the tests link).
TEST_PACKAGES+=(umockdev libumockdev-dev)

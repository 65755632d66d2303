# The Debian packages of the project, sourced by ./run and ./test.
# shellcheck shell=bash
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev
                libcdio-dev libcdio-paranoia-dev libpulse-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool clang libclang-rt-dev)
RUN_PACKAGES=()
# The desktop tests: a private session bus, playerctl, the desktop entry checker.
TEST_PACKAGES+=(dbus-daemon dbus-bin playerctl desktop-file-utils)

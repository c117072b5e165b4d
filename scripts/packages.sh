# Debian packages, sourced by scripts/run and scripts/test.
# The page's WOFF2 fonts are made at build time from fonts-inter and
# fonts-jetbrains-mono with woff2_compress.
# jackd2 and libjack-jackd2-dev go in one apt command with the rest: jackd2
# conflicts with libjack-dev and apt would otherwise remove packages.
# iproute2's ip tool builds the test network of the multicast tests.
# pipewire, pipewire-pulse, wireplumber and dbus make the private PipeWire
# stack that the audio tests compare a monitor on.
# gdb takes the stacks of a window test's program that never answers its
# launch, into the test's kept log.

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev
  liboscpack-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libpulse-dev librtmidi-dev libjack-jackd2-dev
  fonts-inter fonts-jetbrains-mono woff2
)

RUN_PACKAGES=(
  xdg-utils
)

TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libkissfft-dev
  clang libclang-rt-14-dev
  xvfb x11-utils x11-apps xdotool libx11-dev webkit2gtk-driver
  pulseaudio pulseaudio-utils sox
  pipewire pipewire-pulse wireplumber dbus
  jackd2
  nodejs
  iproute2
  gdb
)

# Installs whatever is missing; runs `apt-get update` at most once.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

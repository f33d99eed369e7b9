# shellcheck shell=bash
# shellcheck disable=SC2034 # the lists are read by the scripts that source this
# Sourced by ./vx, .ci/run and the check scripts of tests/ (checks.sh): the
# Debian packages each part of the project needs, and the number of parallel
# build jobs.

# Parallel jobs: VX_JOBS, or one per core.
vx_jobs="${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# The build's own (./vx installs them when missing).
vx_build_packages=(cmake g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev
                   libfftw3-dev libcairo2-dev nlohmann-json3-dev libtinyxml2-dev puredata puredata-dev)
# The Windows builds (MinGW-w64; googletest: their test programs) and their
# checks under Wine (the i386 architecture for wine32).
vx_windows_packages=(mingw-w64 googletest)
vx_wine_packages=(wine64 wine32:i386)
# The macOS build (LLVM 19's tools; python3: its bundle signature); macholib:
# its checks.
vx_macos_packages=(clang-19 lld-19 llvm-19 libc++-19-dev python3)
vx_macos_check_packages=(python3-macholib)
# The browser build (./vx build --target web, ./vx serve); node and Chromium:
# its checks.
vx_web_packages=(clang-19 lld-19 wasi-libc libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32)
vx_web_check_packages=(nodejs chromium)

# What CI installs: all of the above, and clang and lld (the second compiler
# and the fuzzer); the arm64 Linux libraries and qemu-user (the arm64
# render); sox and SciPy, which read the rendered files back; xvfb, xauth and
# imagemagick (the help patches opened in Pd's GUI on a virtual display, with
# screenshots); shellcheck and clang-format 14 (the checks of the scripts and
# of the sources' format).
vx_ci_packages=("${vx_build_packages[@]}" clang lld "${vx_windows_packages[@]}" "${vx_wine_packages[@]}"
                "${vx_macos_packages[@]}" "${vx_macos_check_packages[@]}" g++-aarch64-linux-gnu qemu-user
                sox python3-scipy xvfb xauth imagemagick "${vx_web_packages[@]}" "${vx_web_check_packages[@]}"
                shellcheck clang-format)

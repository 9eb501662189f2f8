# Front door. `make run` and `make test` do all set-up on a fresh machine.
SHELL := /bin/bash
BUILD ?= build
APT_PACKAGES := build-essential cmake ninja-build ccache pkg-config \
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libssl-dev \
  libsqlite3-dev sqlite3 libpcre2-dev libicu-dev libgtest-dev libgmock-dev \
  ripgrep wrk fd-find tree hyperfine inotify-tools time curl python3 git file desktop-file-utils iproute2 util-linux nodejs chromium \
  clang libclang-rt-14-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# The Windows build: the MinGW-w64 cross compiler, Wine to run its programs, NSIS for the
# installer, and what building the libraries from Debian's sources takes.
WINDOWS_APT_PACKAGES := g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis unzip dpkg-dev tcl \
  perl make cmake ninja-build pkg-config libboost1.81-dev debian-archive-keyring
WIN_BUILD ?= build-windows

# Sanitizer builds, each in a folder of its own. AddressSanitizer and UndefinedBehaviorSanitizer
# with GCC, the compiler of the shipped program (its coroutine faults show there as double frees);
# ThreadSanitizer with Clang, since GCC's does not model the atomic fences Asio and libstdc++ use.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan

.PHONY: deps build run dev test test-asan test-tsan test-sanitize fuzz bench install package clean windows-deps windows-configure windows test-windows \
  package-windows

# Installs only the packages of $(1) that are missing, so repeated runs are quick.
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi
endef

deps:
	$(call install_missing,$(APT_PACKAGES))
	@command -v npm >/dev/null || $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q npm
	@# Installed again whenever the lockfile is newer than the last install.
	@if [ -f frontend/package.json ] && { [ ! -f frontend/node_modules/.package-lock.json ] || \
	    [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; }; then \
	  (cd frontend && npm ci --ignore-scripts --no-audit --no-fund); fi

build: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)

run: build
	./$(BUILD)/ai-drovale

dev: build
	./scripts/dev.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 900

# Every unit and integration test under ASan + UBSan, then under TSan; any report fails the run.
# The browser tests are left to `make test`.
test-sanitize: test-asan test-tsan

test-asan: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=g++ \
	  -DDROVALE_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD)
	cd $(ASAN_BUILD) && ctest --output-on-failure --timeout 900

test-tsan: deps
	@[ -f $(TSAN_BUILD)/build.ninja ] || cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
	  -DDROVALE_SANITIZE=thread
	cmake --build $(TSAN_BUILD)
	cd $(TSAN_BUILD) && ctest --output-on-failure --timeout 900

# Every fuzz target for FUZZ_SECONDS (default 120) each, Clang + libFuzzer in build-fuzz/ (scripts/fuzz.sh).
fuzz: deps
	./scripts/fuzz.sh

# Runs the browser tests and keeps their screenshots as the README's pictures.
screenshots: build
	cd frontend && DROVALE_BUILD_DIR=$(abspath $(BUILD)) DROVALE_SCREENSHOT_DIR=$(abspath docs/screenshots) \
	  ../tests/support/isolated.sh npm run --silent test:e2e

bench: build
	./bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $${PREFIX:-$$HOME/.local}

# A Debian package in $(BUILD)/ (ai-drovale_<version>_<arch>.deb): apt install ./that-file.deb
package: build
	cd $(BUILD) && cpack -G DEB

# Windows programs and tests, cross-compiled; the libraries are built once into a cache folder.
windows-deps:
	$(call install_missing,$(WINDOWS_APT_PACKAGES))

windows-configure: windows-deps
	@deps=$$(./scripts/windows_deps.sh | tail -n 1) && \
	  { [ -f $(WIN_BUILD)/build.ninja ] || cmake -S . -B $(WIN_BUILD) -G Ninja \
	      -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mingw-w64-x86_64.cmake) -DDROVALE_WINDOWS_DEPS=$$deps; }

windows: windows-configure
	cmake --build $(WIN_BUILD)

# Every Windows test program under Wine, headless, in a Wine prefix of the build folder's own.
test-windows: windows
	@[ -d $(WIN_BUILD)/wineprefix ] || WINEPREFIX=$(abspath $(WIN_BUILD))/wineprefix WINEDEBUG=-all DISPLAY= wineboot -i
	cd $(WIN_BUILD) && ctest --output-on-failure --timeout 900

# The Windows packages in $(WIN_BUILD)/: ai-drovale-<version>-win64.zip (unpack anywhere, start
# ai-drovale.exe) and ai-drovale-<version>-win64-setup.exe (a per-user installer). The front end
# they carry is the one the Linux build makes (frontend/dist).
package-windows: deps windows-configure
	@# Configured again: a build folder made before the npm packages were there has no front end target.
	cmake -S . -B $(BUILD) -G Ninja >/dev/null
	cmake --build $(BUILD) --target frontend
	cmake --build $(WIN_BUILD) --target ai-drovale ai-drovale-tool
	cd $(WIN_BUILD) && cpack

clean:
	rm -rf $(BUILD) $(WIN_BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

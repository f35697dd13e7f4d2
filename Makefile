# kmard: thin wrapper over CMake.
#   make demo      build, then run the demonstration on a private bus
#   make test      build, then run every test
#   make ppc       build libdbus and every program for 32-bit big-endian PowerPC (build-ppc/bin)
#   make test-ppc  ... then run the unit tests and the multi-process tests on those programs under qemu
#   make test-ppc-system  ... and the multi-process tests built for the target, run on a
#                  32-bit big-endian PowerPC kernel booted under qemu-system-ppc
#                  (tests/ppc-system/run; the kernel is cached in $(BUILD_PPC)/ppc-system)
#   make test-2038 build every program for 32-bit x86 ($(BUILD_I386)) and run the
#                  multi-process tests on them, the year-2038 rollover among them
#   make test-asan build everything with AddressSanitizer and UndefinedBehaviorSanitizer
#                  ($(BUILD_ASAN)) and run every test; any sanitizer report fails it
#   make bench     build, then print one table of the speed and size figures, each beside its
#                  baseline of the same run (bench/table.py); BENCH_BIN="LABEL=DIR ..." measures
#                  other builds' programs instead, side by side, e.g.
#                  make bench BENCH_BIN="before=/path/to/old/build/bin now=build/bin"
#   make bench-smoke  a short run of the same table that fails on a grossly off figure
#   make bench-micro  the micro-benchmarks of the writers, the flush and dlfdump
#   make bench-fleet  the Python reader on a fleet of files against Dask and dlfdump
#   make package   Debian packages kmard, kmard-tools and python3-kmard for the host (checked with
#                  lintian), in $(BUILD)/packages
#   make package-ppc  the same for powerpc, in $(BUILD_PPC)/packages
#   make test-vm   the packages on a booted Debian 12 machine under qemu-system-x86_64:
#                  systemd, the system bus, logrotate, power cuts (tests/vm/run)
#   make fuzz-smoke  build the fuzz targets (clang) and run each for 30 s
#   make fuzz      the same for FUZZ_SECONDS each (default 600)
#   make format    format every C++ source with clang-format (.clang-format)

BUILD     ?= build
BUILD_PPC ?= build-ppc
BUILD_FUZZ ?= build-fuzz
BUILD_ASAN ?= build-asan
FUZZ_SECONDS ?= 600
JOBS      ?= $(shell nproc)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

HOST_PKGS := libdbus-1-dev pkg-config dbus-daemon dbus-bin cmake g++ libgtest-dev libbenchmark-dev gnuplot-nox libfaketime
# Packages, man pages and the install test: lintian, mandoc, dpkg-shlibdeps,
# systemd-analyze/-sysusers/-tmpfiles.
HOST_PKGS += lintian mandoc dpkg-dev systemd
# The Python reader (package python3-kmard) and its tests with pandas and Dask.
HOST_PKGS += python3-dev pybind11-dev python3-numpy python3-pandas python3-dask python3-distributed
# Install paths of a build from this Makefile: those of the Debian packages.
PREFIX    ?= /usr
PPC_PKGS  := g++-12-powerpc-linux-gnu qemu-user googletest dpkg-dev pkg-config make xz-utils
PPC_SYSROOT := $(BUILD_PPC)/sysroot
PPC_DBUS    := $(PPC_SYSROOT)/usr/lib/libdbus-1.a
PPC_EMULATOR ?= qemu-ppc
# The booted target system: the kernel's source and cross compiler (and its build's
# tools), the emulator, the initramfs.
PPC_SYSTEM_PKGS := $(PPC_PKGS) gcc-powerpc-linux-gnu linux-source-6.1 flex bison bc cpio xz-utils qemu-system-ppc
FUZZ_PKGS := clang libclang-rt-dev
BUILD_I386  ?= build-i386
I386_PKGS   := g++-12-i686-linux-gnu binutils-i686-linux-gnu googletest dpkg-dev pkg-config make xz-utils
I386_SYSROOT := $(BUILD_I386)/sysroot
I386_DBUS    := $(I386_SYSROOT)/usr/lib/libdbus-1.a
# The VM test: the root file system (mmdebstrap, mkfs.ext4 -d), the emulator,
# reading files out of the image (debugfs).
VM_PKGS   := mmdebstrap qemu-system-x86 e2fsprogs python3

missing = $(strip $(foreach p,$(1),$(if $(shell dpkg-query -W -f='$${Status}' $(p) 2>/dev/null | grep -q 'ok installed' && echo y),,$(p))))

.PHONY: all deps deps-ppc deps-ppc-system test-ppc-system deps-fuzz deps-i386 deps-vm test-vm build test demo ppc test-ppc i386 test-2038 bench bench-smoke bench-micro bench-fleet fuzz-build fuzz-smoke fuzz asan test-asan clean format package package-host package-ppc

all: build

deps:
	@m="$(call missing,$(HOST_PKGS))"; if [ -n "$$m" ]; then \
	  echo "installing: $$m"; $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq $$m; fi

deps-ppc:
	@m="$(call missing,$(PPC_PKGS))"; if [ -n "$$m" ]; then \
	  echo "installing: $$m"; $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq $$m; fi

deps-ppc-system:
	@m="$(call missing,$(PPC_SYSTEM_PKGS))"; if [ -n "$$m" ]; then \
	  echo "installing: $$m"; $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq --no-install-recommends $$m; fi

deps-i386:
	@m="$(call missing,$(I386_PKGS))"; if [ -n "$$m" ]; then \
	  echo "installing: $$m"; $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq $$m; fi

deps-fuzz:
	@m="$(call missing,$(FUZZ_PKGS))"; if [ -n "$$m" ]; then \
	  echo "installing: $$m"; $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq $$m; fi

deps-vm:
	@m="$(call missing,$(VM_PKGS))"; if [ -n "$$m" ]; then \
	  echo "installing: $$m"; $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq --no-install-recommends $$m; fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DKMARD_BENCH=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the programs the demo runs: a first run need not build every test.
demo: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kmard_programs
	tools/demo.sh $(BUILD)

# libdbus for the target, from Debian's own source package (again when the
# script changed).
$(PPC_DBUS): cmake/target-libdbus.sh | deps-ppc
	cmake/target-libdbus.sh $(BUILD_PPC)/libdbus $(PPC_SYSROOT)

# Every program for the target in $(BUILD_PPC)/bin, and the unit tests.
PPC_CONFIGURE := cmake -S . -B $(BUILD_PPC) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/powerpc-linux-gnu.cmake \
  -DKMARD_TARGET_SYSROOT=$(CURDIR)/$(PPC_SYSROOT) -DKMARD_CORE_ONLY=OFF

ppc: deps-ppc $(PPC_DBUS)
	$(PPC_CONFIGURE)
	cmake --build $(BUILD_PPC) -j $(JOBS)

# Unit tests built for the target run under the emulator; the multi-process tests
# are the host's, starting the target's programs under the emulator.
test-ppc: ppc build
	cd $(BUILD_PPC) && ctest --output-on-failure -j $(JOBS) -L unit
	cd $(BUILD) && KMARD_PROGRAM_DIR=$(CURDIR)/$(BUILD_PPC)/bin KMARD_PROGRAM_EMULATOR="$(PPC_EMULATOR)" \
	  ctest --output-on-failure -j $(JOBS) -L integration

# The multi-process tests built for the target too, and run with its programs on
# a booted PowerPC kernel (tests/ppc-system/run), each test case in its own process.
test-ppc-system: deps-ppc-system $(PPC_DBUS)
	$(PPC_CONFIGURE) -DKMARD_INTEGRATION_TESTS=ON
	cmake --build $(BUILD_PPC) -j $(JOBS)
	tests/ppc-system/run $(BUILD_PPC)

# The programs built for 32-bit x86 with 64-bit time, run natively: libdbus as for
# the target, linked in; the C and C++ libraries of the cross compiler linked
# dynamically, so that the clock stand-in (bin/libclock_shift.so) can be
# preloaded. Only the programs: the tests are the host's.
$(I386_DBUS): cmake/target-libdbus.sh | deps-i386
	cmake/target-libdbus.sh $(BUILD_I386)/libdbus $(I386_SYSROOT) i686-linux-gnu

i386: deps-i386 $(I386_DBUS)
	cmake -S . -B $(BUILD_I386) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i686-linux-gnu.cmake \
	  -DKMARD_TARGET_SYSROOT=$(CURDIR)/$(I386_SYSROOT) -DKMARD_STATIC=OFF -DKMARD_INTEGRATION_TESTS=OFF
	cmake --build $(BUILD_I386) -j $(JOBS) --target kmard_programs
	cmake/check-time64.sh i686-linux-gnu-nm $(addprefix $(BUILD_I386)/bin/,kmard kmardctl dlfdump rumbad-standin gresd-standin)

# The host's multi-process tests on the 32-bit programs; year_2038_test moves
# their wall clock to a few seconds before 2038-01-19 03:14:07 UTC and checks
# every format, the diagnostic log and the job's status answer after it.
test-2038: i386 build
	cd $(BUILD) && KMARD_PROGRAM_DIR=$(CURDIR)/$(BUILD_I386)/bin \
	  ctest --output-on-failure -j $(JOBS) -L integration

# This build's packages installed on a Debian 12 machine booted under
# qemu-system-x86_64 (KVM when it works): the unit under systemd, the bus policy,
# logrotate, restart and stop, then power cuts while static jobs log. The root
# file system image is cached in $(BUILD)/vm, keyed by what goes into it.
test-vm: package deps-vm
	$(SUDO) tests/vm/run $(BUILD)

BENCH_BIN    ?=
BENCH_ROUNDS ?= 5
bench: build
	bench/table.py --bench $(BUILD)/bench --rounds $(BENCH_ROUNDS) $(addprefix --bin ,$(BENCH_BIN))

bench-smoke: build
	bench/table.py --bench $(BUILD)/bench --rounds 3 --smoke $(addprefix --bin ,$(BENCH_BIN))

bench-micro: build
	@for b in bench_logger bench_dlf_flush bench_dlfdump; do $(BUILD)/bench/$$b || exit 1; done

# A fleet's hourly mean through read_many, kmard.dask (threads, distributed) and
# dlfdump | read_csv, and the reader's MB/s per format (FILES=200 DATASETS=20000).
bench-fleet: build
	bench/python_fleet $(BUILD)

# The sanitizer build (clang): every library, program and test instrumented (KMARD_SANITIZE).
$(BUILD_ASAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DKMARD_SANITIZE=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

asan: deps deps-fuzz $(BUILD_ASAN)/CMakeCache.txt
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# Every process of the run (tests, kmard, its job processes, the tools, the
# stand-ins) writes a sanitizer report to $(ASAN_LOGS)/report.<pid> and ends. A
# job process or tool whose end no test looks at would go unseen: any report
# left after the tests fails the target and is printed. Only leaks of libdbus's
# own caches may be suppressed, in $(LSAN_SUPPRESSIONS), each with its reason.
ASAN_LOGS := $(abspath $(BUILD_ASAN))/asan-logs
LSAN_SUPPRESSIONS := $(CURDIR)/tests/data/lsan.supp
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:log_path=$(ASAN_LOGS)/report \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(ASAN_LOGS)/report \
  LSAN_OPTIONS=suppressions=$(LSAN_SUPPRESSIONS):print_suppressions=0

test-asan: asan
	rm -rf $(ASAN_LOGS) && mkdir -p $(ASAN_LOGS)
	cd $(BUILD_ASAN) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS); status=$$?; \
	  reports=$$(find $(ASAN_LOGS) -type f | sort); \
	  for r in $$reports; do echo "==== $$r"; cat "$$r"; \
	    [ -s "$$r" ] || echo "(empty: the process could not write its report, e.g. under a file-size limit)"; done; \
	  if [ -n "$$reports" ]; then echo "test-asan: $$(echo $$reports | wc -w) sanitizer report(s)"; exit 1; fi; \
	  exit $$status

$(BUILD_FUZZ)/CMakeCache.txt:
	cmake -S . -B $(BUILD_FUZZ) -DKMARD_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

fuzz-build: deps deps-fuzz $(BUILD_FUZZ)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target kmard_fuzzers

fuzz-smoke: fuzz-build
	fuzz/run $(BUILD_FUZZ) 30

fuzz: fuzz-build
	fuzz/run $(BUILD_FUZZ) $(FUZZ_SECONDS)

# The style is kept by the tool: Google's, 120 columns, pointers bound to the type.
format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD_PPC) $(BUILD_FUZZ) $(BUILD_ASAN) $(BUILD_I386)

# Packages are built from builds configured for /usr (configuration in /etc),
# compiled and linked with Debian's hardening flags (dpkg-buildflags; the build
# folder keeps them for later builds); make package-ppc builds the target's.
package: package-host

package-host: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DKMARD_DPKG_BUILDFLAGS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kmard_packaged
	rm -rf $(BUILD)/packages
	cd $(BUILD) && cpack -G DEB -B $(abspath $(BUILD))/packages
	lintian --fail-on error $(BUILD)/packages/*.deb

package-ppc: deps-ppc $(PPC_DBUS)
	$(PPC_CONFIGURE) -DCMAKE_INSTALL_PREFIX=/usr -DKMARD_DPKG_BUILDFLAGS=ON >/dev/null
	cmake --build $(BUILD_PPC) -j $(JOBS)
	@if [ ! -f $(BUILD_PPC)/CPackConfig.cmake ]; then \
	  echo "$(BUILD_PPC) builds only the core: no powerpc packages"; exit 1; fi
	rm -rf $(BUILD_PPC)/packages
	cd $(BUILD_PPC) && cpack -G DEB -B $(abspath $(BUILD_PPC))/packages

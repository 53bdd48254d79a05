# The two everyday commands (see README.md): `make run` and `make test`. Each goal first installs
# the Debian packages it needs (`packages`, below).
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
ARGS       ?=

# A build folder keeps the generator it was configured with (CMake refuses another); a new one
# gets Ninja where it is installed, looked up as the configure step's recipe is expanded, after
# the packages are in place.
cached_generator = $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(1)/CMakeCache.txt 2>/dev/null)
generator_option = $(if $(call cached_generator,$(1)),-G "$(call cached_generator,$(1))",\
                   $(if $(shell command -v ninja 2>/dev/null),-G Ninja))
# The file the generator writes into a configured build folder.
GEN_FILE   := $(if $(filter Ninja,$(call cached_generator,$(BUILD))),build.ninja,Makefile)

# The Debian packages the goals on the command line need (.ci/packages.sh has the lists):
# installed where missing when make runs as root, otherwise the one command that installs them
# is printed and make stops.
PACKAGES       := .ci/packages.sh
TEST_GOALS     := test test-linux test-sanitize test-windows bench-windows
WINDOWS_GOALS  := windows package
PACKAGE_GROUPS := run $(if $(filter $(TEST_GOALS) $(WINDOWS_GOALS),$(MAKECMDGOALS)),windows) \
                  $(if $(filter $(TEST_GOALS),$(MAKECMDGOALS)),test)

.PHONY: all tool run test test-linux test-sanitize test-windows windows bench bench-windows \
        package bench-report bench-deadcard coverage report-demo packages clean

all: $(BUILD)/$(GEN_FILE)
	cmake --build $(BUILD) -j $(JOBS)

# What one pass and its report need: the tool, linked with the simulated card, and kv7report.
tool: $(BUILD)/$(GEN_FILE)
	cmake --build $(BUILD) -j $(JOBS) --target kv7memtest kv7report

$(BUILD)/$(GEN_FILE): | packages
	cmake -S . -B $(BUILD) $(call generator_option,$(BUILD)) -DCMAKE_BUILD_TYPE=Release

packages:
	@$(PACKAGES) install $(PACKAGE_GROUPS)

# One pass on a healthy simulated card (set KV7SIM for another card, ARGS for options).
run: tool | packages
	./$(BUILD)/kv7memtest $(ARGS)

# Every test: the Linux tests, then the Windows build under Wine where Wine is present.
test: test-linux test-windows

test-linux: all | packages
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: | packages
	cmake -S . -B $(BUILD_ASAN) $(call generator_option,$(BUILD_ASAN)) \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV7_SANITIZE=ON -DKV7_BUILD_BENCH=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# The Windows build under Wine (docs/windows.md, "Tests under Wine"); skipped where Wine or
# MinGW-w64 is missing.
test-windows: | packages
	BUILD=$(BUILD) tests/wine/run.sh

# Kv7Memtest.exe for the card's Windows PC (32-bit, bound to KV7Service.dll at run time, no
# MinGW runtime DLLs needed): build-win32/Kv7Memtest.exe, with Kv7Probe.exe and Kv7Report.exe
# beside it. KV7Service.dll goes beside them.
windows: | packages
	cmake -S . -B build-win32 $(call generator_option,build-win32) \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
	cmake --build build-win32 -j $(JOBS) --target kv7memtest kv7probe kv7report
	@echo "Built build-win32/Kv7Memtest.exe, build-win32/Kv7Probe.exe and build-win32/Kv7Report.exe"

# The release zip of Kv7Memtest.exe: dist/kv7memtest-<version>-win32.zip, the same bytes for
# every build of one commit (time from SOURCE_DATE_EPOCH or the commit).
package: | packages
	cmake -S . -B build-package $(call generator_option,build-package) \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DKV7_BUILD_TESTS=OFF -DKV7_BUILD_BENCH=OFF
	cmake --build build-package -j $(JOBS) --target release_zip

bench: all
	./$(BUILD)/bench/kv7memtest_bench

# The chunk checks of the shipped 32-bit build under Wine beside the Linux build's; the last line
# is their ratio (bench/windows.sh).
bench-windows: | packages
	BUILD=$(BUILD) JOBS=$(JOBS) bench/windows.sh

# One full pass per fault class on the simulated card through kv7report, and the table of what
# each pattern reported and what the report diagnosed (several minutes: dead lines print tens of GB).
coverage: all
	./$(BUILD)/tools/kv7report/kv7report_coverage ./$(BUILD)/kv7memtest ./$(BUILD)/kv7report 2

# kv7report's report page of a healthy card, a faulty one and two cards, with screenshots where
# chromium is installed, into $(BUILD)/report-demo/ for a person to look at (about 30 s).
report-demo: tool
	BUILD=$(BUILD) tests/report_demo.sh

# kv7report against wc -l on a generated log of over 1 GB (made in $$TMPDIR or /tmp, then removed).
bench-report: all
	./$(BUILD)/bench/kv7report_bench

# One dead-card pass (805 million mismatch lines) of the tool against its floor, through
# kv7report's run mode and as the shipped build under Wine; the last lines are three ratios
# (bench/deadcard.sh; several minutes).
bench-deadcard: | packages
	BUILD=$(BUILD) JOBS=$(JOBS) bench/deadcard.sh

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) build-win32 build-package build-fuzz dist

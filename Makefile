# Entry points for people: `make demo`, `make test`, `make bench`.
BUILD       ?= build
BUILD_REL   ?= build-release
BUILD_PKG   ?= build-package
BUILD_WIN   ?= build-windows
BUILD_SAN   ?= build-san
# The test programs run under AddressSanitizer and UndefinedBehaviorSanitizer:
# every GoogleTest program (the window's Qt tests are not built there). The
# plain-path enhancement tests repeat test_filters' cases and are left out.
SAN_TESTS   ?= test_core test_curve test_io test_filters test_app test_cli test_update
FUZZ_SECONDS ?= 60
BUILD_NOVEC ?= build-novector
CMAKE_FLAGS ?=
JOBS        ?= $(shell nproc)
ifeq ($(CI),true)
  CMAKE_FLAGS += -DSILBRIX_WERROR=ON
endif

.PHONY: deps configure build test test-novector demo bench clean run screenshots package check-windows san-build test-sanitize fuzz fuzz-ci

deps:
	@echo "== Checking the Debian packages Silbrix needs"
	@bash scripts/install-deps.sh

configure: deps
	@echo "== Configuring in $(BUILD)/"
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) $(QUIET_CONFIGURE)

build: configure
	@echo "== Compiling everything in $(BUILD)/ (programs and tests)"
	@cmake --build $(BUILD) -j $(JOBS) $(VERBOSE_BUILD)

test: build
	@echo "== Running the tests"
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The core and filter tests once more with every vector path off, so the
# plain paths stay tested on any machine (the results must be the same).
test-novector: deps
	@echo "== Compiling the core and filter tests in $(BUILD_NOVEC)/ with every vector path off"
	@mkdir -p $(BUILD_NOVEC)
	@cmake -S . -B $(BUILD_NOVEC) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSILBRIX_NO_SIMD=ON -DSILBRIX_BUILD_UI=OFF $(CMAKE_FLAGS) > $(BUILD_NOVEC)/configure.log 2>&1 || { cat $(BUILD_NOVEC)/configure.log; exit 1; }
	@cmake --build $(BUILD_NOVEC) -j $(JOBS) --target test_core test_filters
	@echo "== Running the core and filter tests without vector paths"
	@$(BUILD_NOVEC)/tests/test_core --gtest_brief=1
	@$(BUILD_NOVEC)/tests/test_filters --gtest_brief=1

demo: configure
	@echo "== Compiling silbrix-cli in $(BUILD)/"
	@cmake --build $(BUILD) -j $(JOBS) $(VERBOSE_BUILD) --target silbrix-cli
	@echo "== Converting the sample photo"
	@bash scripts/demo.sh $(BUILD)
	@echo "The command-line tool is $(BUILD)/cli/silbrix-cli; 'make run' builds and starts the window ($(BUILD)/ui/silbrix)."

run: configure
	@cmake --build $(BUILD) -j $(JOBS) $(VERBOSE_BUILD) --target silbrix
	$(BUILD)/ui/silbrix tests/data/ladybird.jpg

screenshots: build
	@bash scripts/screenshots.sh $(BUILD)

bench: deps
	@bash scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD_REL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSILBRIX_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_REL) -j $(JOBS)
	@bash bench/run.sh $(BUILD_REL)

# The Debian package, built with Debian's hardening flags, its file list
# checked against the install rules' list, then lintian.
package: deps
	@bash scripts/install-deps.sh --package
	cmake -S . -B $(BUILD_PKG) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSILBRIX_BUILD_TESTS=OFF $(CMAKE_FLAGS) \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
	cmake --build $(BUILD_PKG) -j $(JOBS)
	cd $(BUILD_PKG) && cpack
	bash scripts/check-packaging.sh deb $(BUILD_PKG)/silbrix_*.deb
	lintian --info $(BUILD_PKG)/silbrix_*.deb
	@ls $(BUILD_PKG)/silbrix_*.deb

# The image code (core/, filters/, curve/) and its tests cross-compiled for
# Windows with mingw-w64 and run under wine64.
check-windows:
	@bash scripts/install-deps.sh --windows
	cmake -S . -B $(BUILD_WIN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSILBRIX_IMAGE_ONLY=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(CMAKE_FLAGS)
	cmake --build $(BUILD_WIN) -j $(JOBS)
	cd $(BUILD_WIN) && WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$(CURDIR)/$(BUILD_WIN)/wineprefix ctest --output-on-failure


# One clang build at -O1 with AddressSanitizer and UndefinedBehaviorSanitizer
# serves both the sanitizer tests and the fuzz targets; it builds only those.
san-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" \
	  -DSILBRIX_SANITIZE=address,undefined -DSILBRIX_BUILD_FUZZ=ON -DSILBRIX_BUILD_UI=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_SAN) -j $(JOBS) --target $(SAN_TESTS) fuzz_all

test-sanitize: san-build
	@cd $(BUILD_SAN) && for t in $(SAN_TESTS); do \
	  echo "== $$t under ASan+UBSan"; \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  QT_QPA_PLATFORM=offscreen ./tests/$$t --gtest_brief=1 || exit 1; done

fuzz: san-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh $(BUILD_SAN)

fuzz-ci: san-build
	bash scripts/fuzz.sh $(BUILD_SAN) --ci

clean:
	rm -rf $(BUILD) $(BUILD_REL) $(BUILD_PKG) $(BUILD_WIN) $(BUILD_SAN) $(BUILD_NOVEC)

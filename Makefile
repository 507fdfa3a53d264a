# Entry points for people: `make demo`, `make test`, `make bench`.
BUILD       ?= build
BUILD_REL   ?= build-release
CMAKE_FLAGS ?=
JOBS        ?= $(shell nproc)
ifeq ($(CI),true)
  CMAKE_FLAGS += -DSILBRIX_WERROR=ON
endif

# `make demo` and `make test` share one build folder and one configuration,
# so what the demo compiled is not compiled again for the tests. Each step
# prints one line (the compiler one line per file); V=1 shows everything.
V ?= 0
ifeq ($(V),0)
  QUIET_CONFIGURE = > $(BUILD)/configure.log 2>&1 || { cat $(BUILD)/configure.log; exit 1; }
  VERBOSE_BUILD =
else
  QUIET_CONFIGURE =
  VERBOSE_BUILD = -v
endif

.PHONY: deps configure build test demo bench clean run screenshots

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

clean:
	rm -rf $(BUILD) $(BUILD_REL)

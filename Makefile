# Entry points for people: `make demo`, `make test`, `make bench`.
BUILD       ?= build
BUILD_REL   ?= build-release
CMAKE_FLAGS ?=
JOBS        ?= $(shell nproc)
ifeq ($(CI),true)
  CMAKE_FLAGS += -DSILBRIX_WERROR=ON
endif

.PHONY: deps build test demo bench clean run screenshots

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

demo: deps
	cmake -S . -B $(BUILD_REL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSILBRIX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_REL) -j $(JOBS) --target silbrix-cli
	@bash scripts/demo.sh $(BUILD_REL)

run: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target silbrix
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

// Collector micro-benchmarks: allocation rate for a mix of small sizes (with
// the system malloc as a baseline), and the time to collect a heap full of
// live objects, per KiB of heap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/support/kel_test_vm.h"

namespace {

alignas(16) uint8_t heap_mem[256 * 1024];

// Mixed small sizes, as objects, tuples and short strings request them.
constexpr size_t SIZES[] = {16, 32, 16, 48, 8, 64, 24, 16, 96, 12, 32, 16};
constexpr size_t N_SIZES = sizeof(SIZES) / sizeof(SIZES[0]);

void start_heap(size_t bytes) {
    kel_test::vm_start({.heap = heap_mem, .heap_bytes = bytes});
}

// Short-lived objects: every allocation becomes garbage at once, so the
// heap fills and is collected over and over, as a running program does.
void BM_GcAllocMixedSmall(benchmark::State &state) {
    start_heap(static_cast<size_t>(state.range(0)) * 1024);
    size_t i = 0;
    for (auto _ : state) {
        void *p = gc_alloc(SIZES[i++ % N_SIZES], 0);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    kel_test::vm_stop();
}
BENCHMARK(BM_GcAllocMixedSmall)->Arg(16)->Arg(64)->Arg(256);

// The same sequence with the system allocator (allocate, then free), as a baseline.
void BM_SystemMallocMixedSmall(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        void *p = std::malloc(SIZES[i++ % N_SIZES]);
        benchmark::DoNotOptimize(p);
        std::memset(p, 0, 8);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SystemMallocMixedSmall);

// A heap filled with a linked structure of live 32-byte objects (one pointer
// to the next, one to a plain 16-byte buffer), reachable from one root.
void BM_GcCollectFullHeap(benchmark::State &state) {
    size_t kib = static_cast<size_t>(state.range(0));
    start_heap(kib * 1024);
    kel_state_ctx.mem.gc_auto_collect_enabled = 0;
    // Fill the first area only: an allocation that lands in a newly borrowed
    // area is left unlinked, so the first collection gives that area back.
    const kel_state_mem_area_t &area = kel_state_ctx.mem.area;
    auto in_first_area = [&](void *p) {
        return p != nullptr && static_cast<uint8_t *>(p) >= area.gc_pool_start &&
            static_cast<uint8_t *>(p) < area.gc_pool_end;
    };
    void **head = nullptr;
    for (;;) {
        void **node = static_cast<void **>(gc_alloc(32, 0));
        if (!in_first_area(node)) {
            break;
        }
        node[0] = head;
        head = node;
        kel_state_ctx.vm.cwd_path = static_cast<kel_obj_t>(reinterpret_cast<uintptr_t>(head));
        void *data = gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        if (!in_first_area(data)) {
            break;
        }
        node[1] = data;
    }
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    for (auto _ : state) {
        gc_collect();
    }
    state.counters["heap_KiB"] = static_cast<double>(kib);
    state.counters["used_pct"] = 100.0 * static_cast<double>(info.used) / static_cast<double>(info.total);
    state.counters["KiB_per_s"] =
        benchmark::Counter(static_cast<double>(kib), benchmark::Counter::kIsIterationInvariantRate);
    kel_test::vm_stop();
}
BENCHMARK(BM_GcCollectFullHeap)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

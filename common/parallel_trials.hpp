#pragma once
// run_in_parallel: runs work(i) for every index below count on `threads` threads, each index
// once, taking indices in increasing order as threads become free. Work writes its result into
// a slot of its own index, so results do not depend on which thread ran what. An exception
// from work stops the taking of new indices; after every thread has finished, the exception of
// the lowest index that threw is rethrown on the calling thread.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace study {

template <class Work>
void run_in_parallel(std::size_t count, unsigned int threads, Work work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::size_t failed_index = count;
    std::exception_ptr failure;

    const auto worker = [&] {
        for (;;) {
            if (failed.load()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_mutex);
                if (i < failed_index) {
                    failed_index = i;
                    failure = std::current_exception();
                }
                failed.store(true);
            }
        }
    };

    const unsigned int helpers = std::max(1u, threads) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (unsigned int t = 0; t < helpers; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

// All hardware threads, or one where the platform does not tell.
inline unsigned int hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

} // namespace study

// Slice threads: a fixed set of named workers that run the bands of one picture in parallel.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zm::detail {

class SliceThreads {
public:
    using Job = void (*)(void *arg, int band);

    SliceThreads() = default;
    SliceThreads(const SliceThreads &) = delete;
    SliceThreads &operator=(const SliceThreads &) = delete;
    ~SliceThreads();

    // Starts `count` - 1 workers (the caller is the last). 0 or a negative error code.
    int start(int count);
    int count() const { return static_cast<int>(workers_.size()) + 1; }
    // Runs job(arg, 0..bands-1) over the workers and the caller; returns when all are done.
    void run(Job job, void *arg, int bands);

private:
    void work();
    bool take(int *band);

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    Job job_ = nullptr;
    void *arg_ = nullptr;
    int bands_ = 0, next_ = 0, finished_ = 0;
    unsigned generation_ = 0;
    bool stop_ = false;
};

} // namespace zm::detail

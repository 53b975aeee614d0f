// The one way the mesh library (and the scene library over it) runs a loop on several threads:
// chunks of work taken in turn by the calling thread and its helpers, each chunk writing only what
// it owns, so that the result is the same bits on any number of threads, one included.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

#include "XelRmaPreparedCall.h"

namespace xelrma
{
// Runs work(k) for every chunk k below `chunks` on at most `threads` threads, the calling thread
// among them: each thread takes the lowest chunk not yet taken until none is left, and the call
// returns once every chunk has run and every helper has stopped.
// - work(k) and work(j) may run at the same time for k != j: each writes only what its chunk owns.
// - A helper that cannot be started (std::thread throws: a limit on processes, little address
//   space) is not waited for: the threads that did start take its chunks, down to the calling
//   thread alone, and the results are the same.
// - An exception thrown by a chunk (std::bad_alloc among them) stops the taking of new chunks and
//   is rethrown on the calling thread once the helpers have stopped; of several, the one of the
//   lowest chunk.
// - The helpers are threads kept between calls, waiting for the next (a fan-out that finds them
//   busy with another starts its own for its length).
// chunks of 0 runs nothing; threads of 0 or 1 runs every chunk on the calling thread, in order.
void FanOut(std::size_t chunks, std::size_t threads, const std::function<void(std::size_t chunk)>& work);

// The fan-out as a prepared call's task runner: its tasks (the normal sum's chunks of the
// normal-projection and adaptive types) taken as chunks on at most `threads` threads.
class FanOutTasks : public XelRmaTaskRunner
{
public:
  explicit FanOutTasks(int threads) : _Threads(threads) {}
  void Run(int count, void (*task)(void*, int), void* context) const override
  {
    FanOut(static_cast<std::size_t>(std::max(0, count)), static_cast<std::size_t>(std::max(1, _Threads)),
           [task, context](std::size_t k) { task(context, static_cast<int>(k)); });
  }

private:
  int _Threads;
};
}  // namespace xelrma

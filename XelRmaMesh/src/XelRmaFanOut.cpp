// The chunked fan-out, with its fault injection for the tests: XELRMA_TEST_FANOUT_FAULT set to
// "start=N" lets only the first N helpers of each fan-out start (the others fail as std::thread
// fails when the system has no thread left), and to "alloc" makes every helper throw std::bad_alloc
// as it begins. No real input makes a thread fail to start or run out of memory on demand.

#include "XelRmaFanOut.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace xelrma
{
namespace
{
struct InjectedFault
{
  std::size_t helpersThatStart = static_cast<std::size_t>(-1);
  bool helpersRunOutOfMemory = false;
};

InjectedFault FaultToInject()
{
  InjectedFault fault;
  const char* text = std::getenv("XELRMA_TEST_FANOUT_FAULT");
  if (text == nullptr)
    return fault;
  if (std::strncmp(text, "start=", 6) == 0)
    fault.helpersThatStart = static_cast<std::size_t>(std::strtoull(text + 6, nullptr, 10));
  else if (std::strcmp(text, "alloc") == 0)
    fault.helpersRunOutOfMemory = true;
  return fault;
}

// What the threads of one fan-out share: the next chunk to take and the first failure.
class Chunks
{
public:
  Chunks(std::size_t count, const std::function<void(std::size_t)>& work) : _Count(count), _Work(work) {}

  // Takes and runs chunks until none is left or one has failed.
  void Run() noexcept
  {
    for (;;)
    {
      if (_Failed.load(std::memory_order_relaxed))
        return;
      const std::size_t chunk = _Next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= _Count)
        return;
      try
      {
        _Work(chunk);
      }
      catch (...)
      {
        Fail(chunk, std::current_exception());
        return;
      }
    }
  }

  void Fail(std::size_t chunk, std::exception_ptr failure) noexcept
  {
    const std::lock_guard<std::mutex> lock(_Mutex);
    if (!_Failure || chunk < _FailedChunk)
    {
      _Failure = failure;
      _FailedChunk = chunk;
    }
    _Failed.store(true, std::memory_order_relaxed);
  }

  void RethrowFailure() const
  {
    if (_Failure)
      std::rethrow_exception(_Failure);
  }

private:
  const std::size_t _Count;
  const std::function<void(std::size_t)>& _Work;
  std::atomic<std::size_t> _Next{0};
  std::atomic<bool> _Failed{false};
  std::mutex _Mutex;
  std::exception_ptr _Failure;
  std::size_t _FailedChunk = 0;
};
}  // namespace

void FanOut(std::size_t chunks, std::size_t threads, const std::function<void(std::size_t chunk)>& work)
{
  if (chunks == 0)
    return;
  const std::size_t helpersWanted = std::min(threads, chunks) > 1 ? std::min(threads, chunks) - 1 : 0;
  if (helpersWanted == 0)
  {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk)
      work(chunk);
    return;
  }
  const InjectedFault fault = FaultToInject();
  Chunks shared(chunks, work);
  std::vector<std::thread> helpers;
  try
  {
    helpers.reserve(helpersWanted);
  }
  catch (const std::bad_alloc&)
  {
    // No room even for the list of helpers: the calling thread maps alone.
  }
  for (std::size_t h = 0; h < helpersWanted && helpers.size() < helpers.capacity(); ++h)
  {
    try
    {
      if (h >= fault.helpersThatStart)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused by XELRMA_TEST_FANOUT_FAULT");
      if (fault.helpersRunOutOfMemory)
        helpers.emplace_back([&shared, chunks] { shared.Fail(chunks, std::make_exception_ptr(std::bad_alloc())); });
      else
        helpers.emplace_back([&shared] { shared.Run(); });
    }
    catch (...)
    {
      // A thread that cannot start (std::system_error, or std::bad_alloc for its state): the
      // threads that did start share its chunks.
      break;
    }
  }
  shared.Run();
  for (std::thread& helper : helpers)
    helper.join();
  shared.RethrowFailure();
}
}  // namespace xelrma

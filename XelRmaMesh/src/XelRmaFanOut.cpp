// The chunked fan-out, with its fault injection for the tests: XELRMA_TEST_FANOUT_FAULT set to
// "start=N" lets only the first N helpers of each fan-out take part (the others fail as std::thread
// fails when the system has no thread left), and to "alloc" makes every helper throw std::bad_alloc
// as it begins. No real input makes a thread fail to start or run out of memory on demand.
//
// The helpers are kept between fan-outs: starting a thread costs tens of microseconds, as much as
// a chunk of a small mesh takes to map, and a call makes a dozen fan-outs. They wait, holding no
// lock, for the next fan-out; a fan-out that finds them taken (one inside a chunk, or on another
// thread at the same time) starts helpers of its own for its length.

#include "XelRmaFanOut.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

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
  // Takes chunks until none is left, or, as a helper when `helpersFail`, fails as it begins.
  void Help() noexcept
  {
    if (helpersFail)
      Fail(_Count, std::make_exception_ptr(std::bad_alloc()));
    else
      Run();
  }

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

  bool helpersFail = false;

private:
  const std::size_t _Count;
  const std::function<void(std::size_t)>& _Work;
  std::atomic<std::size_t> _Next{0};
  std::atomic<bool> _Failed{false};
  std::mutex _Mutex;
  std::exception_ptr _Failure;
  std::size_t _FailedChunk = 0;
};
// The helpers kept between fan-outs, one fan-out at a time.
class KeptHelpers
{
public:
  // The process's helpers (a child of fork gets none of its parent's threads: it starts its own).
  static KeptHelpers& Get()
  {
    static std::once_flag once;
    std::call_once(once, [] {
      _Kept = new KeptHelpers;  // never destroyed: its threads wait in it until the process ends
#if defined(__unix__) || defined(__APPLE__)
      pthread_atfork(nullptr, nullptr, [] { _Kept = new KeptHelpers; });
#endif
    });
    return *_Kept;
  }

  // Runs `shared` on the calling thread and up to `wanted` kept helpers (started as needed: those
  // that cannot be started are not waited for). False, having run nothing, when another fan-out
  // holds the helpers.
  bool Run(Chunks& shared, std::size_t wanted)
  {
    std::unique_lock<std::mutex> lock(_Mutex);
    if (_Job != nullptr)
      return false;
    for (; _Threads < wanted; ++_Threads)
      try
      {
        std::thread([this] { Serve(); }).detach();
      }
      catch (...)
      {
        break;  // std::system_error, or std::bad_alloc for its state
      }
    _Job = &shared;
    _Open = std::min(wanted, _Threads);
    ++_Generation;
    const std::size_t open = _Open;
    lock.unlock();
    for (std::size_t h = 0; h < open; ++h)
      _Wake.notify_one();  // only as many as may join: the others sleep on
    shared.Run();
    lock.lock();
    _Open = 0;  // a helper that wakes now finds nothing left to take
    _Done.wait(lock, [this] { return _Running == 0; });
    _Job = nullptr;
    return true;
  }

private:
  void Serve()
  {
    std::uint64_t served = 0;
    std::unique_lock<std::mutex> lock(_Mutex);
    for (;;)
    {
      _Wake.wait(lock, [&] { return _Job != nullptr && _Open > 0 && _Generation != served; });
      served = _Generation;
      --_Open;
      ++_Running;
      Chunks* job = _Job;
      lock.unlock();
      job->Help();
      lock.lock();
      if (--_Running == 0)
        _Done.notify_all();
    }
  }

  static inline KeptHelpers* _Kept = nullptr;
  std::mutex _Mutex;
  std::condition_variable _Wake, _Done;
  Chunks* _Job = nullptr;         // the fan-out being run, or null
  std::size_t _Threads = 0;       // helpers started
  std::size_t _Open = 0;          // helpers that may still join the fan-out
  std::size_t _Running = 0;       // helpers in it
  std::uint64_t _Generation = 0;  // counts the fan-outs: a helper joins each at most once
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
  shared.helpersFail = fault.helpersRunOutOfMemory;
  if (KeptHelpers::Get().Run(shared, std::min(helpersWanted, fault.helpersThatStart)))
  {
    shared.RethrowFailure();
    return;
  }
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
      helpers.emplace_back([&shared] { shared.Help(); });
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

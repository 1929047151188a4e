#pragma once
// Locks the compiler keeps: fields name the mutex that guards them (KYN_GUARDED_BY), functions
// the locks they need held (KYN_REQUIRES), and clang's -Wthread-safety checks every access.
// libstdc++'s mutexes carry no such attributes, so these wrap them. Elsewhere than clang the
// macros are empty.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(__clang__)
#define KYN_THREAD_ATTR(x) __attribute__((x))
#else
#define KYN_THREAD_ATTR(x)
#endif

#define KYN_CAPABILITY(name) KYN_THREAD_ATTR(capability(name))
#define KYN_SCOPED_CAPABILITY KYN_THREAD_ATTR(scoped_lockable)
#define KYN_GUARDED_BY(mu) KYN_THREAD_ATTR(guarded_by(mu))
#define KYN_PT_GUARDED_BY(mu) KYN_THREAD_ATTR(pt_guarded_by(mu))
#define KYN_ACQUIRED_BEFORE(...) KYN_THREAD_ATTR(acquired_before(__VA_ARGS__))
#define KYN_ACQUIRED_AFTER(...) KYN_THREAD_ATTR(acquired_after(__VA_ARGS__))
#define KYN_REQUIRES(...) KYN_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define KYN_REQUIRES_SHARED(...) KYN_THREAD_ATTR(requires_shared_capability(__VA_ARGS__))
#define KYN_ACQUIRE(...) KYN_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define KYN_ACQUIRE_SHARED(...) KYN_THREAD_ATTR(acquire_shared_capability(__VA_ARGS__))
#define KYN_RELEASE(...) KYN_THREAD_ATTR(release_capability(__VA_ARGS__))
#define KYN_RELEASE_SHARED(...) KYN_THREAD_ATTR(release_shared_capability(__VA_ARGS__))
#define KYN_RELEASE_GENERIC(...) KYN_THREAD_ATTR(release_generic_capability(__VA_ARGS__))
#define KYN_TRY_ACQUIRE(...) KYN_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define KYN_TRY_ACQUIRE_SHARED(...) KYN_THREAD_ATTR(try_acquire_shared_capability(__VA_ARGS__))
#define KYN_EXCLUDES(...) KYN_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define KYN_ASSERT_CAPABILITY(x) KYN_THREAD_ATTR(assert_capability(x))
#define KYN_RETURN_CAPABILITY(x) KYN_THREAD_ATTR(lock_returned(x))
#define KYN_NO_THREAD_SAFETY_ANALYSIS KYN_THREAD_ATTR(no_thread_safety_analysis)

namespace kyn {

class KYN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KYN_ACQUIRE() { mu_.lock(); }
  void unlock() KYN_RELEASE() { mu_.unlock(); }
  bool try_lock() KYN_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

class KYN_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() KYN_ACQUIRE() { mu_.lock(); }
  void unlock() KYN_RELEASE() { mu_.unlock(); }
  bool try_lock() KYN_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() KYN_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() KYN_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its scope. It can be let go and taken again, and waited on with a
// condition variable; a wait's predicate runs with the lock held, so one that reads
// guarded fields says so: [&]() KYN_REQUIRES(mu_) { ... }.
class KYN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) KYN_ACQUIRE(mu) : lk_(mu.mu_) {}
  // Takes over a lock already held, as after a successful try_lock.
  MutexLock(Mutex& mu, std::adopt_lock_t) KYN_REQUIRES(mu) : lk_(mu.mu_, std::adopt_lock) {}
  // Holds nothing until TryLock or Lock.
  MutexLock(Mutex& mu, std::defer_lock_t) KYN_EXCLUDES(mu) : lk_(mu.mu_, std::defer_lock) {}
  ~MutexLock() KYN_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() KYN_RELEASE() { lk_.unlock(); }
  void Lock() KYN_ACQUIRE() { lk_.lock(); }
  bool TryLock() KYN_TRY_ACQUIRE(true) { return lk_.try_lock(); }

  // A std::condition_variable's wait, wait_for or wait_until on this lock, with the same
  // arguments after it (a condition_variable_any's stop_token too).
  template <class CV, class... Args>
  auto Wait(CV& cv, Args&&... args) {
    return cv.wait(lk_, std::forward<Args>(args)...);
  }
  template <class CV, class... Args>
  auto WaitFor(CV& cv, Args&&... args) {
    return cv.wait_for(lk_, std::forward<Args>(args)...);
  }
  template <class CV, class... Args>
  auto WaitUntil(CV& cv, Args&&... args) {
    return cv.wait_until(lk_, std::forward<Args>(args)...);
  }

 private:
  std::unique_lock<std::mutex> lk_;
};

// Holds two Mutexes for its scope, taken together so that no order of them can deadlock.
class KYN_SCOPED_CAPABILITY PairLock {
 public:
  PairLock(Mutex& a, Mutex& b) KYN_ACQUIRE(a, b) : a_(a), b_(b) { std::lock(a, b); }
  ~PairLock() KYN_RELEASE() {
    b_.unlock();
    a_.unlock();
  }
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;

 private:
  Mutex& a_;
  Mutex& b_;
};

// Holds a SharedMutex exclusively for its scope.
class KYN_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) KYN_ACQUIRE(mu) : mu_(mu) { mu.lock(); }
  // Takes over a lock already held, as after a successful try_lock.
  WriterLock(SharedMutex& mu, std::adopt_lock_t) KYN_REQUIRES(mu) : mu_(mu) {}
  ~WriterLock() KYN_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared for its scope.
class KYN_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) KYN_ACQUIRE_SHARED(mu) : mu_(mu) { mu.lock_shared(); }
  ~ReaderLock() KYN_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace kyn

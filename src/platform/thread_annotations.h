// Clang's thread-safety analysis (-Wthread-safety) for the little state the
// platform's helper threads share with the run: a mutex that the analysis
// knows, a scoped lock of it, and the attributes that say which mutex
// guards what. Other compilers see plain code.
#ifndef VOLKEN_PLATFORM_THREAD_ANNOTATIONS_H_
#define VOLKEN_PLATFORM_THREAD_ANNOTATIONS_H_

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VOLKEN_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VOLKEN_THREAD_ATTRIBUTE(x)
#endif

#define VOLKEN_CAPABILITY(x) VOLKEN_THREAD_ATTRIBUTE(capability(x))
#define VOLKEN_SCOPED_CAPABILITY VOLKEN_THREAD_ATTRIBUTE(scoped_lockable)
#define VOLKEN_GUARDED_BY(x) VOLKEN_THREAD_ATTRIBUTE(guarded_by(x))
#define VOLKEN_REQUIRES(...) VOLKEN_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define VOLKEN_EXCLUDES(...) VOLKEN_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define VOLKEN_ACQUIRE(...) VOLKEN_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define VOLKEN_RELEASE(...) VOLKEN_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace volken {

// std::mutex as a capability of the analysis.
class VOLKEN_CAPABILITY("mutex") Mutex {
 public:
  void Lock() VOLKEN_ACQUIRE() { m_.lock(); }
  void Unlock() VOLKEN_RELEASE() { m_.unlock(); }

  // Waits on `cv` (which unlocks the mutex while it waits and holds it again
  // when it returns). REQUIRES: the caller holds the mutex.
  void Wait(std::condition_variable_any& cv) VOLKEN_REQUIRES(this) { cv.wait(m_); }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope.
class VOLKEN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) VOLKEN_ACQUIRE(m) : m_(m) { m_.Lock(); }
  ~MutexLock() VOLKEN_RELEASE() { m_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace volken

#endif  // VOLKEN_PLATFORM_THREAD_ANNOTATIONS_H_

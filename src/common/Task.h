// A coroutine that computes one value: the shape of every conversation with
// the device. It starts only when awaited or started, runs until it waits
// for something (a reply, a deadline, the user) and hands control back to
// whoever resumed it, so nothing that talks to the device ever blocks a
// thread. Awaiting a task resumes the awaiter when the task ends.
//
// The Task object owns its coroutine: destroying it abandons the coroutine
// and every task it is awaiting, running their destructors.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace servoprog {

template <class T = void>
class Task;

namespace task_detail {

struct PromiseBase {
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      return self.promise().continuation;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T Take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void Take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace task_detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = task_detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  // Whether this holds a coroutine at all.
  explicit operator bool() const { return static_cast<bool>(handle_); }
  // Runs the coroutine from its start until it first waits or ends. For the
  // outermost task only; inner ones start by being awaited.
  void Start() {
    if (handle_ && !started_) {
      started_ = true;
      handle_.resume();
    }
  }
  bool Started() const { return started_; }
  bool Done() const { return handle_ && handle_.done(); }
  // The value once Done(); moves it out.
  T Take() { return handle_.promise().Take(); }
  // Abandons the coroutine (and what it awaits) where it stands.
  void Reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
    started_ = false;
  }

  // Awaiting a task starts it and resumes the awaiter with its value.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle.promise().continuation = awaiting;
        return handle;
      }
      T await_resume() { return handle.promise().Take(); }
    };
    started_ = true;
    return Awaiter{handle_};
  }

 private:
  Handle handle_{};
  bool started_ = false;
};

namespace task_detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace task_detail

}  // namespace servoprog

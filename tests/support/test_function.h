// std::function for the tests' own callbacks (a case's edit, a world's step). std::function
// compiles about a dozen functions for each type it holds (a fifth of a test program's code);
// this one holds every lambda through one wrapper type per signature instead. A lambda without
// captures becomes its plain function; one whose captures fit in a pointer and copy as bytes
// (`[this]`, `[&x]`) is kept inside the wrapper beside one plain function that calls it, so
// std::function stores it in place as it stored the lambda (a callback that clears itself
// while it runs keeps its captures); any other is copied to the heap, where std::function put
// it too, and reached through a table of three plain functions (call, copy, destroy). A
// trivially copied lambda of up to two pointers stays with std::function, which keeps it in
// place where the wrapper could not.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace pos::test {

namespace detail {

template <class T>
inline constexpr bool isStdFunction = false;
template <class Signature>
inline constexpr bool isStdFunction<std::function<Signature>> = true;

// A callable object on the heap and what to do with it; copies copy the object, as std::function
// copies what it holds.
template <class R, class... Args>
class HeldCall {
 public:
  struct Table {
    R (*call)(void*, Args&&...);
    void* (*copy)(const void*);
    void (*destroy)(void*) noexcept;
  };

  HeldCall(void* object, const Table* table) noexcept : object_(object), table_(table) {}
  HeldCall(const HeldCall& other)
      : object_(other.object_ ? other.table_->copy(other.object_) : nullptr),
        table_(other.table_) {}
  HeldCall(HeldCall&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), table_(other.table_) {}
  HeldCall& operator=(const HeldCall&) = delete;
  HeldCall& operator=(HeldCall&&) = delete;
  ~HeldCall() {
    if (object_) table_->destroy(object_);
  }

  R operator()(Args... args) const { return table_->call(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  const Table* table_;
};

// A lambda whose captures fit in a pointer and copy as bytes, kept in place: the wrapper copies
// as bytes too, so std::function stores it inside itself and never allocates or destroys it.
template <class R, class... Args>
struct InPlaceCall {
  alignas(void*) unsigned char object[sizeof(void*)];
  R (*call)(void*, Args&&...);

  R operator()(Args... args) const {
    return call(const_cast<unsigned char*>(object), std::forward<Args>(args)...);
  }
};

template <class F>
inline constexpr bool fitsInPlace = std::is_trivially_copyable_v<F> && sizeof(F) <= sizeof(void*) &&
                                    alignof(F) <= alignof(void*);
// What std::function itself keeps in place (its buffer of two pointers).
template <class F>
inline constexpr bool stdFunctionKeepsInPlace = std::is_trivially_copyable_v<F> &&
                                                sizeof(F) <= 2 * sizeof(void*) &&
                                                alignof(F) <= alignof(void*);

template <class F, class R, class... Args>
struct HeldTable {
  static R call(void* object, Args&&... args) {
    if constexpr (std::is_void_v<R>)
      (*static_cast<F*>(object))(std::forward<Args>(args)...);
    else
      return (*static_cast<F*>(object))(std::forward<Args>(args)...);
  }
  static void* copy(const void* object) { return new F(*static_cast<const F*>(object)); }
  static void destroy(void* object) noexcept { delete static_cast<F*>(object); }
  static constexpr typename HeldCall<R, Args...>::Table table{&call, &copy, &destroy};
};

}  // namespace detail

template <class Signature>
class TestFunction;

template <class R, class... Args>
class TestFunction<R(Args...)> : public std::function<R(Args...)> {
  using Base = std::function<R(Args...)>;
  using Held = detail::HeldCall<R, Args...>;
  using InPlace = detail::InPlaceCall<R, Args...>;

 public:
  TestFunction() noexcept = default;
  TestFunction(std::nullptr_t) noexcept {}
  TestFunction(const Base& other) : Base(other) {}
  TestFunction(Base&& other) noexcept : Base(std::move(other)) {}
  // `f = {}` and `f = nullptr` empty it in place, as on std::function.
  TestFunction& operator=(std::nullptr_t) noexcept {
    Base::operator=(nullptr);
    return *this;
  }

  template <class F>
  requires(!std::is_base_of_v<Base, std::decay_t<F>> &&
           !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) TestFunction(F&& f) {
    using Fn = std::decay_t<F>;
    if constexpr (std::is_convertible_v<Fn, R (*)(Args...)>) {
      Base::operator=(static_cast<R (*)(Args...)>(f));
    } else if constexpr (std::is_class_v<Fn> && detail::fitsInPlace<Fn>) {
      InPlace in{{}, &detail::HeldTable<Fn, R, Args...>::call};
      ::new (static_cast<void*>(in.object)) Fn(std::forward<F>(f));
      Base::operator=(std::move(in));
    } else if constexpr (std::is_class_v<Fn> && !detail::isStdFunction<Fn> &&
                         !detail::stdFunctionKeepsInPlace<Fn>) {
      // Another std::function keeps std::function's own rule that an empty one stays empty.
      Held held(new Fn(std::forward<F>(f)), &detail::HeldTable<Fn, R, Args...>::table);
      Base::operator=(std::move(held));
    } else {
      Base::operator=(std::forward<F>(f));
    }
  }
};

}  // namespace pos::test

// std::function for the tests' own callbacks (a case's edit, a world's step). Built from a lambda
// without captures it holds the lambda's plain function, so the tests' thousand small lambdas
// share one wrapper per signature instead of each compiling a std::function of its own (a fifth
// of a test program's code). A lambda with captures is held as std::function holds it.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace pos::test {

template <class Signature>
class TestFunction;

template <class R, class... Args>
class TestFunction<R(Args...)> : public std::function<R(Args...)> {
  using Base = std::function<R(Args...)>;

 public:
  TestFunction() noexcept = default;
  TestFunction(std::nullptr_t) noexcept {}
  TestFunction(const Base& other) : Base(other) {}
  TestFunction(Base&& other) noexcept : Base(std::move(other)) {}

  template <class F>
  requires(!std::is_base_of_v<Base, std::decay_t<F>> &&
           !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) TestFunction(F&& f) {
    if constexpr (std::is_convertible_v<std::decay_t<F>, R (*)(Args...)>)
      Base::operator=(static_cast<R (*)(Args...)>(f));
    else
      Base::operator=(std::forward<F>(f));
  }
};

}  // namespace pos::test

#pragma once
// The one shape for a failure that the caller is expected to handle: a value or an error, never both.
// Exceptions stay for what the caller cannot handle (database faults, bugs) and for text meant for
// the user (Refusal, core/refusal.h).
//
//   Expected<Response, Error> send(...) {
//     if (bad) return unexpected(Error{ErrorKind::Refused, "..."});
//     return response;
//   }
//   auto r = send(...);
//   if (!r) return log(r.error().message);
//   use(r->status);
//
// T and E may be the same type; construction from E always goes through unexpected().

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace veltora {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value when there is one: for callers that only care whether there is.
  std::optional<T> to_optional() const& { return ok() ? std::optional<T>(value()) : std::nullopt; }

  const E& error() const& { return std::get<1>(v_); }
  E& error() & { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace veltora

#pragma once
// One way to check a thrown exception's type and text, in place of try { …; FAIL(); } catch blocks.
// Kept apart from test_support.h, which files that include X11 headers use too.

#include <gtest/gtest.h>

#include <exception>
#include <string_view>
#include <utility>

namespace veltora::testing {

// Whether `fn` throws E (or a subclass) for which `check` holds; use as
//   EXPECT_TRUE(throws_if<DbError>([&] { pool.acquire(); }, [](auto& e) { return e.kind() == ...; }));
template <class E, class Fn, class Check>
::testing::AssertionResult throws_if(Fn&& fn, Check&& check) {
  try {
    fn();
  } catch (const E& e) {
    if (check(e)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "thrown, but not as expected: \"" << e.what() << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw another type: \"" << e.what() << "\"";
  }
  return ::testing::AssertionFailure() << "nothing was thrown";
}

// Whether `fn` throws E (or a subclass) whose what() is exactly `text`:
//   EXPECT_TRUE(throws_text<DbError>([&] { get_setting(pool, "x"); }, "no such table: app_settings"));
template <class E, class Fn>
::testing::AssertionResult throws_text(Fn&& fn, std::string_view text) {
  return throws_if<E>(std::forward<Fn>(fn), [text](const E& e) { return std::string_view(e.what()) == text; });
}

}  // namespace veltora::testing

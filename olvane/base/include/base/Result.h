// The one way code inside an olvane program says that something failed: a
// Result holds either the value or a Failure with its code and its text.
// Codes leave a program only at the C boundary and on the wire; exceptions
// only at start-up (docs/conventions.md).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace olvane {

// Why something failed. The code is what the caller acts on (an errno from
// the system, or the Olvane code where the library answers a call); the text
// is for a person and never holds a secret.
struct Failure {
    int code = 0;
    std::string text;
};

// A value of T, or the Failure that stands in its place.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T &value() & { return std::get<0>(state_); }
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    // Only when !ok().
    const Failure &failure() const { return std::get<1>(state_); }
    int code() const { return failure().code; }
    const std::string &text() const { return failure().text; }

private:
    std::variant<T, Failure> state_;
};

// Nothing on success, a Failure otherwise.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }

    // Only when !ok().
    const Failure &failure() const { return failure_; }
    int code() const { return failure_.code; }
    const std::string &text() const { return failure_.text; }

private:
    Failure failure_;
    bool ok_ = true;
};

} // namespace olvane

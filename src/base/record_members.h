#pragma once
// For large records copied and destroyed in many files: their copy, move and destruction are
// declared in the record and compiled once, in its .cpp, instead of inline in every file that
// uses it. The default constructor stays defaulted in the record, so `T{}` still zeroes every
// member without an initialiser. The moves are noexcept, as the implicit ones of such records
// are, so that vectors of them still move rather than copy.
#define KYN_RECORD_MEMBERS(T) \
  T() = default;              \
  T(const T&);                \
  T(T&&) noexcept;            \
  T& operator=(const T&);     \
  T& operator=(T&&) noexcept; \
  ~T()

// In the record's .cpp, in its namespace.
#define KYN_RECORD_MEMBERS_DEFAULT(T)      \
  T::T(const T&) = default;                \
  T::T(T&&) noexcept = default;            \
  T& T::operator=(const T&) = default;     \
  T& T::operator=(T&&) noexcept = default; \
  T::~T() = default

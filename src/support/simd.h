// Instruction-set tags. A loop with a vector form is written as a template on one of these:
// `Scalar` runs the portable code on every target, `Sse2` the vector form where the compiler
// offers it, and `Native` is the one the library runs, chosen here once at compile time. Both
// forms are compiled wherever SSE2 is, so the tests hold them to the same bits.
#pragma once

#include <type_traits>

namespace brontive::simd {

struct Scalar {};
struct Sse2 {};

#if defined(__SSE2__)
using Native = Sse2;
#else
using Native = Scalar;
#endif

// Whether a template instantiated on `Isa` takes its SSE2 form (always false where the compiler
// has no SSE2, so the vector code is never reached there).
template <class Isa>
inline constexpr bool kSse2 =
#if defined(__SSE2__)
    std::is_same_v<Isa, Sse2>;
#else
    false;
#endif

}  // namespace brontive::simd

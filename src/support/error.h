// The one exception type of the engine: an internal invariant that did not hold. Ordinary
// failures are values; this is caught at the C interface and reported as an internal failure.
#pragma once

#include <stdexcept>
#include <string>

namespace brontive {

class InternalError : public std::logic_error {
public:
    explicit InternalError(const std::string& what) : std::logic_error(what) {}
};

// Checks an invariant that the surrounding code guarantees; a failure is a bug, not bad input.
inline void ensure(bool condition, const char* what) {
    if (!condition) throw InternalError(what);
}

}  // namespace brontive

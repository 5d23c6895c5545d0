// One list of the four effort modes for explicit template instantiation.
//
// The mode families are templates over their traits record, but their bodies live in the .cpp
// files rather than the headers: every translation unit that includes a family's header would
// otherwise compile the whole family again for every mode, which costs more build time than any
// other choice in the tree. A template defined in a .cpp is only emitted where it is explicitly
// instantiated, and C++ wants the full signature of each explicit instantiation, so each family
// keeps a macro of its signatures over one mode record and hands it to this list once.
#pragma once

// X(kLow) X(kMedium) X(kHigh) X(kVeryHigh), for a family whose records are in scope unqualified.
#define BRONTIVE_EACH_MODE(X) X(kLow) X(kMedium) X(kHigh) X(kVeryHigh)

// The same with the records of namespace NS (e.g. `candidate_scanner`, an alias such as `cs`).
#define BRONTIVE_EACH_MODE_IN(NS, X) X(NS::kLow) X(NS::kMedium) X(NS::kHigh) X(NS::kVeryHigh)

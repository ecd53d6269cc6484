#include "fixture.h"

#include <algorithm>

namespace yarvel {

Fixture::~Fixture() = default;
int Fixture::call() { return marked() + unmarked() + counter_ + overridable() + Nested::helper(); }
int Fixture::for_subclasses() { return 1; }
int Fixture::marked() { return 2; }
int Fixture::unmarked() { return 3; }
int Fixture::counter_ = 4;
int Fixture::overridable() { return 5; }
int Fixture::Nested::helper() { return 6; }
int detail::helper() { return 7; }

}  // namespace yarvel

// A standard library instance exported beside the API: refused.
template const int& std::max<int>(const int&, const int&);

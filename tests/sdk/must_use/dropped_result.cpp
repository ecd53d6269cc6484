// Compiled twice by tests/sdk: dropping a Status or a Result must be refused by the compiler
// (-Werror=unused-result); the same calls with ignore() must compile.
#include <yarvel/core/result.h>

using namespace yarvel;

Status may_fail() { return {}; }
Result<int> may_give() { return 1; }

void caller() {
#ifdef DROP_STATUS
  may_fail();
#elif defined(DROP_RESULT)
  may_give();
#else
  may_fail().ignore();
  may_give().ignore();
#endif
}

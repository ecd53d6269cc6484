#include <unistd.h>

#include <yarvel/test/testing.h>

namespace {
void passes() { Y_ASSERT_CMPINT(1 + 1, ==, 2); }
#ifdef FAIL_A_CASE
void fails() { Y_ASSERT_CMPINT(1 + 1, ==, 3); }
#endif
#ifdef HANG_IN_A_CASE
// Never returns; the alarm only keeps the program from outliving a test that failed to end it.
void hangs() {
  ::alarm(120);
  for (;;) ::pause();
}
#endif
}  // namespace

int main(int argc, char** argv) {
  yarvel::test::init(&argc, &argv);
  yarvel::test::add("/sdk/passes", passes);
#ifdef FAIL_A_CASE
  yarvel::test::add("/sdk/fails", fails);
  return yarvel::test::run();
#elif defined(HANG_IN_A_CASE)
  yarvel::test::add("/sdk/hangs", hangs);
  return yarvel::test::run();
#else
  yarvel::test::run();
  return 3;
#endif
}

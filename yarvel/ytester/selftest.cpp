/*
 * Runs ytester's built-in test case, in which one fixture word passes through setup, test and
 * teardown, and hands the test run's status back to the driver.
 */
#include <cstdint>

#include <yarvel/test/testing.h>
#include "yarvel/ytester/ytester.h"

namespace yarvel {
namespace {

// Differs from the zero that setup expects, so the later checks fail unless setup has stored it.
constexpr uint32_t FIXTURE_MARKER = 0xdecaf00d;

void fixture_setup(uint32_t* word) {
  Y_ASSERT_CMPHEX(*word, ==, 0);
  *word = FIXTURE_MARKER;
}

void fixture_test(uint32_t* word) {
  Y_ASSERT_CMPHEX(*word, ==, FIXTURE_MARKER);
  test::message("This is a test message API test message.");
  test::bug_base("http://www.example.com/bugtracker/");
  test::bug("123");
  test::bug_base("http://www.example.com/bugtracker?bugnum=%s;cmd=showbug");
  test::bug("456");
}

void fixture_teardown(uint32_t* word) { Y_ASSERT_CMPHEX(*word, ==, FIXTURE_MARKER); }

}  // namespace

int main_selftest(int argc, char** argv) {
  test::init(&argc, &argv);
  test::add_fixture<uint32_t>("/ytester/fixture-test", fixture_setup, fixture_test,
                              fixture_teardown);
  return test::run();
}

}  // namespace yarvel

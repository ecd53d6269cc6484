// A public class as the libraries write one, with each kind of member that check-exports tells
// apart: what it must let through and what it must refuse.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

namespace yarvel {

class Fixture {
 public:
  virtual ~Fixture();
  int call();

 protected:
  int for_subclasses();  // reachable from an application's subclass: allowed

 private:
  YARVEL_INTERNAL int marked();  // hidden: allowed
  int unmarked();                // exported private member: refused
  static int counter_;           // exported private static: refused
  virtual int overridable();     // private virtual, named by subclasses' vtables: allowed
  struct Nested {
    static int helper();  // a member of a private nested type: refused
  };
};

namespace detail {
int helper();  // internal namespace: refused
}

}  // namespace yarvel

YARVEL_API_END

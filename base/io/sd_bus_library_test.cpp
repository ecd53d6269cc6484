#include "base/io/sd_bus_library.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace yarvel;

namespace {

TEST(SdBusLibrary, LibsystemdLoadsOnceAndItsFunctionsWork) {
  YError error;
  const SdBusLibrary* library = load_libsystemd(&error);
  ASSERT_NE(library, nullptr) << error.message;
  EXPECT_EQ(load_libsystemd(nullptr), library);
  EXPECT_EQ(&libsystemd(), library);

  // A message made through the table: the entries reach the right functions.
  int fds[2];
  // A socket pair gives the bus a connected descriptor to start on, so no bus daemon has to run.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  sd_bus* bus = nullptr;
  ASSERT_GE(library->sd_bus_new(&bus), 0);
  ASSERT_GE(library->sd_bus_set_fd(bus, fds[0], fds[0]), 0);
  ASSERT_GE(library->sd_bus_start(bus), 0);
  sd_bus_message* message = nullptr;
  ASSERT_GE(library->sd_bus_message_new_signal(bus, &message, "/a", "a.b", "M"), 0);
  EXPECT_STREQ(library->sd_bus_message_get_path(message), "/a");
  EXPECT_STREQ(library->sd_bus_message_get_member(message), "M");
  uint32_t value = 42;
  EXPECT_GE(library->sd_bus_message_append_basic(message, 'u', &value), 0);
  // The message holds a reference to its bus, so it is released first. Closing the bus also closes
  // fds[0], which leaves only fds[1] to close here.
  library->sd_bus_message_unref(message);
  library->sd_bus_close_unref(bus);
  close(fds[1]);
}

// A table without the library: every call fails the way sd-bus calls fail, so that the D-Bus
// code reports an error instead of the process ending.
TEST(SdBusLibrary, EntriesOfAMissingLibraryFail) {
  const SdBusLibrary missing(nullptr);
  EXPECT_FALSE(missing.missing().empty());
  sd_bus* bus = nullptr;
  EXPECT_EQ(missing.sd_bus_new(&bus), -ENOSYS);
  EXPECT_EQ(bus, nullptr);
  EXPECT_EQ(missing.sd_bus_get_fd(nullptr), -ENOSYS);
  EXPECT_EQ(missing.sd_bus_message_get_path(nullptr), nullptr);
  EXPECT_EQ(missing.sd_bus_message_unref(nullptr), nullptr);
  EXPECT_EQ(missing.sd_bus_message_new_signal(nullptr, nullptr, "/a", "a.b", "M"), -ENOSYS);
}

TEST(SdBusLibrary, OpenFailsNamingTheLibraryAndWhy) {
  struct Case {
    const char* soname;
    const char* reason;  // part of the message after "Failed to load SONAME: "
  };
  const Case cases[] = {
      {"libyarvel-no-such-library.so.0", "cannot open shared object file"},
      // A library that opens but is not libsystemd: the first missing function is named.
      {"libc.so.6", "it has no function sd_bus_add_filter"},
  };
  for (const Case& c : cases) {
    YError error;
    EXPECT_EQ(SdBusLibrary::open(c.soname, &error), nullptr) << c.soname;
    EXPECT_TRUE(error.is(BusError::Failed)) << c.soname;
    const std::string prefix = std::string("Failed to load ") + c.soname + ": ";
    EXPECT_EQ(error.message.rfind(prefix, 0), 0u) << error.message;
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << error.message;
  }
}

}  // namespace

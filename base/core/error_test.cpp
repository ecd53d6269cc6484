/*
 * Checks that an error is identified by its domain's name together with its code, also for an enum
 * defined outside core, and that errno values become the right FileError and message.
 */
#include <yarvel/core/error.h>

#include <gtest/gtest.h>

#include <string>

#include "base/core/markup.h"

namespace outside {

// A module of its own, unknown to core: its codes work the same as core's.
enum class PluginError { Broken, Missing };
// Stands in the namespace of PluginError so that argument-dependent lookup finds it from yarvel's
// code.
constexpr yarvel::ErrorDomain error_domain(PluginError) { return {"outside-plugin"}; }

}  // namespace outside

using namespace yarvel;
using outside::PluginError;

namespace {

TEST(ErrorDomain, ComparesByNameNotByAddress) {
  // The string has storage of its own, so comparing addresses would fail here.
  std::string copy = "yarvel-file";
  EXPECT_EQ(error_domain(FileError::NotFound), ErrorDomain{copy});
  EXPECT_FALSE(error_domain(FileError::NotFound) == error_domain(MarkupError::Parse));
}

TEST(YError, IsMatchesDomainAndCode) {
  YError error;
  EXPECT_TRUE(error.is(GeneralError::Failed));

  set_error(&error, PluginError::Missing, "no plug-in");
  EXPECT_EQ(error.domain.name, "outside-plugin");
  EXPECT_EQ(error.message, "no plug-in");
  EXPECT_TRUE(error.is(PluginError::Missing));
  EXPECT_FALSE(error.is(PluginError::Broken));
  // The same number in other domains is another error.
  EXPECT_FALSE(error.is(FileError::NotFound));
  EXPECT_FALSE(error.is(MarkupError::UnknownElement));

  YError copied;
  // Domain and code passed separately rebuild the error without naming its enum; the result is
  // false, as for every set_error here, even with a null error.
  EXPECT_FALSE(set_error(&copied, error.domain, error.code, "again"));
  EXPECT_TRUE(copied.is(PluginError::Missing));
  EXPECT_FALSE(set_error(nullptr, FileError::Exists, "dropped"));
}

TEST(YError, FromErrnoPicksTheFileCode) {
  struct Case {
    int err;
    FileError code;
  };
  // EROFS shares Access with EACCES and EPERM; EIO has no case and takes the default.
  for (const Case& c : {Case{ENOENT, FileError::NotFound}, Case{EROFS, FileError::Access},
                        Case{ENOTDIR, FileError::NotDirectory}, Case{EIO, FileError::Failed}}) {
    YError error;
    EXPECT_FALSE(set_error_from_errno(&error, c.err, "open x"));
    EXPECT_TRUE(error.is(c.code)) << c.err;
    // The reason comes from errno_text because strerror's wording varies between systems.
    EXPECT_EQ(error.message, "open x: " + errno_text(c.err));
  }
}

}  // namespace

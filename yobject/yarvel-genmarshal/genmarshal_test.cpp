/*
 * Exercises column padding and option parsing directly, without reading a marshaller list. Padding
 * is judged by three results: the returned string, the diagnostics passed to the handler and the
 * flags kept in the outcome. Parsing is judged by what remains in the argument vector and what
 * changed in the settings.
 */
#include "yobject/yarvel-genmarshal/genmarshal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace yarvel::genmarshal {
namespace {

// No C type of the tables reaches 12 characters, so the overfull case is only reachable here.
TEST(GenmarshalPad, FillsTwelveColumnsAndFlagsOverfullNames) {
  std::vector<std::string> warnings;
  // The handler holds `warnings` by reference, so the vector is declared first and outlives the
  // generator.
  Generator generator(Settings{}, stdout, [&](const Diagnostic& d) {
    EXPECT_EQ(d.kind, Diagnostic::Kind::Warning);
    warnings.push_back(d.message);
  });
  EXPECT_EQ(generator.pad("ypointer"), "ypointer    ");
  EXPECT_EQ(generator.pad("abcdefghijk"), "abcdefghijk ");
  EXPECT_FALSE(generator.outcome().pad_overflowed);
  EXPECT_TRUE(warnings.empty());

  // Exactly 12 characters already counts as overfull: one space still follows, whereas 11
  // characters fill up to 12 columns silently.
  EXPECT_EQ(generator.pad("YParamSpec**"), "YParamSpec** ");
  EXPECT_TRUE(generator.outcome().pad_overflowed);
  EXPECT_FALSE(generator.outcome().input_failed);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "overfull string (12 bytes) for padspace");
}

// Options are recognised only as spelled in the table; everything else is a file, in order.
TEST(GenmarshalOptions, TableSpellingsSetTheSettingsAndTheRestAreFiles) {
  // "-hv" stays a file because short options are not bundled, and the later "p2" replaces "p1".
  std::vector<std::string> args = {"--header", "a.list", "--prefix=p1", "--nostdinc", "-hv",
                                   "--prefix", "p2", "--body", "--bogus", "--y-fatal-warnings"};
  Settings settings;
  bool fatal = false;
  EXPECT_EQ(parse_args(args, settings, fatal), ArgsResult::Run);
  EXPECT_EQ(args, (std::vector<std::string>{"a.list", "-hv", "--bogus"}));
  EXPECT_TRUE(settings.gen_cheader && settings.gen_cbody && fatal);
  EXPECT_FALSE(settings.std_includes);
  EXPECT_EQ(settings.marshaller_prefix, "p2");

  for (const char* help : {"-h", "-?", "--help"}) {
    std::vector<std::string> one = {"--header", help, "--version"};
    EXPECT_EQ(parse_args(one, settings, fatal), ArgsResult::Help) << help;
  }
  // A last "--prefix" with no value is still removed, and the default prefix survives.
  std::vector<std::string> trailing = {"--prefix"};
  Settings kept;
  EXPECT_EQ(parse_args(trailing, kept, fatal), ArgsResult::Run);
  EXPECT_TRUE(trailing.empty());
  EXPECT_EQ(kept.marshaller_prefix, "y_cclosure_user_marshal");
}

}  // namespace
}  // namespace yarvel::genmarshal

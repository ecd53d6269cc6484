#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "tests/support/bus_daemon.h"
#include "tests/support/tool_run.h"

#include <yarvel/core/variant_text.h>
#include "yio/ydbus-tool/ydbus.h"

using namespace yarvel;
using namespace yarvel::ydbus;

namespace {

TEST(ParseArgument, WordsTakeTheExpectedTypeOrBecomeStrings) {
  struct Case {
    const char* word;
    const char* type;  // null: no expected type
    const char* annotated;
  } cases[] = {
      {"42", "u", "uint32 42"},
      {"42", nullptr, "42"},
      {"42", "d", "42.0"},
      {"hello world", "s", "'hello world'"},
      {"hello", nullptr, "'hello'"},
      {"'quoted'", "s", "'quoted'"},
      {"say \"hi\" now", nullptr, "'say \"hi\" now'"},
      {"it's", "s", "\"it's\""},
      {"[1, 2]", "ai", "[1, 2]"},
      {"<5>", "v", "<5>"},
      {"a\\tb", nullptr, "'a\\tb'"},  // the backslash reaches the parser: a tab
  };
  for (const Case& c : cases) {
    std::optional<VariantType> type;
    if (c.type) type = VariantType(c.type);
    std::string report;
    auto value = parse_argument(c.word, type ? &*type : nullptr, &report);
    ASSERT_TRUE(value) << c.word << ": " << report;
    EXPECT_EQ(variant_print(*value, true), c.annotated) << c.word;
  }
}

TEST(ParseArgument, FailureReportsTheFirstAttempt) {
  VariantType type("u");
  std::string report;
  EXPECT_FALSE(parse_argument("x1", &type, &report));
  // The report is about the word as given, not about the quoted fallback.
  EXPECT_NE(report.find("  x1\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("\"x1\""), std::string::npos) << report;
}

// A word that is a value, only nested deeper than values may be, is refused like any value the
// bus would refuse, not sent as the string of its text.
TEST(ParseArgument, ValuesNestedTooDeeplyAreNoStrings) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + "1" + std::string(depth, close);
  };
  VariantType string_type("s");
  struct Case {
    std::string word;
    const VariantType* type;
  } cases[] = {
      {nested(VARIANT_MAX_DEPTH + 1, '[', ']'), nullptr},
      {nested(1000, '(', ')'), nullptr},
      {nested(VARIANT_MAX_DEPTH + 1, '<', '>'), &string_type},
  };
  for (const Case& c : cases) {
    std::string report;
    EXPECT_FALSE(parse_argument(c.word, c.type, &report)) << c.word.size();
    EXPECT_NE(report.find("value nested too deeply"), std::string::npos) << report;
  }
  EXPECT_TRUE(parse_argument(nested(VARIANT_MAX_DEPTH, '[', ']'), nullptr, nullptr));
}

TEST(ParseMeHarder, QuotesTheWordEscapingOnlyDoubleQuotes) {
  YError error;
  auto value = _y_variant_parse_me_harder(nullptr, "a\"b", &error);
  ASSERT_TRUE(value) << error.message;
  // The added backslash is gone again after parsing.
  EXPECT_EQ(value->get_string(), "a\"b");
  // A trailing backslash escapes the closing quote: no string.
  EXPECT_FALSE(_y_variant_parse_me_harder(nullptr, "abc\\", &error));
}

TEST(CallTimeout, SecondsBecomeMilliseconds) {
  // Pairs of seconds and expected milliseconds, with the values on both sides of the cap.
  const int cases[][2] = {
      {5, 5000}, {0, 0}, {-1, -1}, {-7, -7}, {INT_MAX / 1000, INT_MAX / 1000 * 1000},
      {INT_MAX / 1000 + 1, INT_MAX}, {INT_MAX, INT_MAX},
  };
  for (auto& c : cases) EXPECT_EQ(call_timeout_ms(c[0]), c[1]) << c[0];
}

// A second output form needs no change to the handlers: this one keeps the values that "call"
// finds instead of printing them.
class RecordingRenderer final : public Renderer {
 public:
  std::vector<Variant> replies;
  bool call_reply(const Variant& reply) override {
    replies.push_back(reply);
    return true;
  }
  bool introspection_xml(std::string_view) override { return true; }
  bool introspection(const IntrospectedObject&, bool) override { return true; }
  bool monitor_started(const Word&, const Word&) override { return true; }
  bool name_owned(const std::string&, const std::string&) override { return true; }
  bool name_unowned(const std::string&) override { return true; }
  bool signal(const std::string&, const std::string&, const std::string&, const Variant&) override {
    return true;
  }
  YError write_error() const override { return {}; }
};

TEST(CallRenderer, TheReplyGoesToTheRendererGiven) {
  yarvel::testing::TempDir dir;
  yarvel::testing::TestBusDaemon daemon(dir.path());
  ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);

  struct Case {
    const char* method;
    const char* argument;
    int status;
    const char* recorded;  // annotated text of the reply, or null for none
  } cases[] = {
      {"NameHasOwner", "org.freedesktop.DBus", 0, "(true,)"},
      {"NameHasOwner", "org.yarvel.Nobody", 0, "(false,)"},
      {"GetNameOwner", "org.freedesktop.DBus", 0, "('org.freedesktop.DBus',)"},
      {"GetNameOwner", "org.yarvel.Nobody", 1, nullptr},  // an error reply: a message, no value
  };
  for (const Case& c : cases) {
    char *out_text = nullptr, *err_text = nullptr;
    size_t out_size = 0, err_size = 0;
    Streams streams{open_memstream(&out_text, &out_size), open_memstream(&err_text, &err_size)};
    RecordingRenderer recorder;
    Invocation invocation{{"ydbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus", "--method",
                           std::string("org.freedesktop.DBus.") + c.method, c.argument},
                          {},
                          streams,
                          &recorder};
    EXPECT_EQ(ydbus_run(invocation), c.status) << c.argument;
    std::fclose(streams.out);
    std::fclose(streams.err);
    EXPECT_EQ(std::string(out_text, out_size), "") << c.argument;
    EXPECT_EQ(err_size == 0, c.recorded != nullptr) << std::string(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    ASSERT_EQ(recorder.replies.size(), c.recorded ? 1u : 0u) << c.argument;
    if (c.recorded) {
      EXPECT_EQ(variant_print(recorder.replies[0], true), c.recorded);
    }
  }
}

}  // namespace

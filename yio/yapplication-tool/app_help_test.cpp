// The help's layout rules over every command; the exact texts are checked by running the tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "yio/yapplication-tool/yapplication.h"

using namespace yarvel;

namespace {

struct Captured {
  int status;
  std::string out, err;
};

// Runs app_help with both streams captured in memory.
Captured help(bool requested, const std::optional<std::string>& command) {
  char *out_data = nullptr, *err_data = nullptr;
  size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  Captured c;
  c.status = app_help(requested, command, out, err);
  // The buffers and sizes are dependable only after a flush or close, so closing comes before the
  // copies. The memory belongs to the caller and is freed below.
  std::fclose(out);
  std::fclose(err);
  c.out.assign(out_data, out_size);
  c.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return c;
}

// Collects the lines from the end of `heading` up to the first empty line or the end of the text.
// The heading must occur in `text`.
std::vector<std::string> lines_after(const std::string& text, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(text.substr(text.find(heading) + heading.size()));
  for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
  return lines;
}

// The expected text is built from the same tables the help uses, so a new command is covered
// without a change here. No catalog is bound, so texts appear as written in the tables.
TEST(AppHelp, ArgumentsAreTheSynopsisWordsAlignedOnTheLongest) {
  for (const HelpTopic& topic : app_help_topics()) {
    Captured c = help(true, std::string(topic.command));
    EXPECT_EQ(c.status, 0) << topic.command;
    EXPECT_EQ(c.err, "");
    std::string usage = "\n  yapplication " + std::string(topic.command) + " " +
                        (topic.synopsis ? topic.synopsis : "") + "\n\n";
    EXPECT_NE(c.out.find(usage), std::string::npos) << c.out;
    if (!topic.synopsis) {
      EXPECT_EQ(c.out.find("Arguments:"), std::string::npos) << c.out;
      continue;
    }
    std::vector<const HelpSubstvar*> used;
    size_t width = 0;
    for (const HelpSubstvar& s : app_help_substvars()) {
      if (!std::strstr(topic.synopsis, s.var)) continue;
      used.push_back(&s);
      width = std::max(width, std::strlen(s.var));
    }
    std::vector<std::string> rows = lines_after(c.out, "Arguments:\n");
    // Must stop the test on a mismatch, because the loop below uses the row number as an index
    // into `used`.
    ASSERT_EQ(rows.size(), used.size()) << c.out;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string var = used[i]->var;
      // For "action" the longest word is PARAMETER with 9 letters, so APPID gets 4 spaces of
      // padding and then the 3 between the columns.
      EXPECT_EQ(rows[i], "  " + var + std::string(width - var.size(), ' ') + "   " +
                             used[i]->description);
    }
  }
}

TEST(AppHelp, UnknownOrUnrequestedHelpGoesToStandardErrorWithStatusOne) {
  Captured general = help(true, std::nullopt);
  EXPECT_EQ(general.status, 0);

  Captured unrequested = help(false, std::nullopt);
  EXPECT_EQ(unrequested.status, 1);
  EXPECT_EQ(unrequested.out, "");
  // On `err` the same text ends with one newline more.
  EXPECT_EQ(unrequested.err, general.out + "\n");

  // Help was requested here, yet the unknown name alone moves everything to `err`, with the notice
  // ahead of the general help.
  Captured unknown = help(true, std::string("frobnicate"));
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unknown command frobnicate\n\n" + general.out + "\n");
}

}  // namespace

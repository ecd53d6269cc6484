// yapplication's texts go through the "yarvel20" text domain: the help and the messages are shown
// as a catalog translates them, the command words never are, and the help's columns are as wide
// as the longest translated placeholder word. The catalog here is a small one made by the test.
#include <gtest/gtest.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/core/i18n.h"
#include "yio/yapplication-tool/yapplication.h"

using namespace yarvel;

namespace {

namespace fs = std::filesystem;
using Catalog = std::vector<std::pair<std::string, std::string>>;

// The bytes of a GNU message catalog (".mo") holding `entries`, without a hash table.
std::string mo_file(Catalog entries) {
  // The entry with the empty original is the catalog's header, where gettext reads the character
  // set.
  entries.emplace_back("", "Content-Type: text/plain; charset=UTF-8\n");
  // Without a hash table gettext finds an original by binary search, so the originals must be in
  // byte order. The empty header key sorts first.
  std::sort(entries.begin(), entries.end());
  const uint32_t n = static_cast<uint32_t>(entries.size());
  std::string head, strings;
  // Appends a 32-bit value with its low byte first; 28 becomes the bytes 1c 00 00 00.
  auto word = [](std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  // Seven header words take 28 bytes, then come two tables with 8 bytes per entry, a length and an
  // offset each. With 2 entries the strings start at 60.
  const uint32_t strings_start = 28 + 16 * n;
  std::string originals, translations;
  for (const auto& [from, to] : entries) {
    word(originals, static_cast<uint32_t>(from.size()));
    // Offsets count from the start of the file, so this must be taken before the string is
    // appended, while the size of `strings` is still its start.
    word(originals, strings_start + static_cast<uint32_t>(strings.size()));
    // The terminator is stored after the text but not counted in the length written above.
    strings += from;
    strings.push_back('\0');
  }
  // Goes through the entries in the same order as before, since position i of one table belongs to
  // position i of the other. The translations follow the originals in the same string area.
  for (const auto& [from, to] : entries) {
    word(translations, static_cast<uint32_t>(to.size()));
    word(translations, strings_start + static_cast<uint32_t>(strings.size()));
    strings += to;
    strings.push_back('\0');
  }
  // In order: the magic number, whose byte order tells the reader that of the file, the revision,
  // the entry count, the offsets of the originals and translations tables, then the size and
  // offset of the hash table. Size 0 means there is none.
  for (uint32_t value : {0x950412deu, 0u, n, 28u, 28 + 8 * n, 0u, strings_start})
    word(head, value);
  // The parts must be joined in this order, as the offsets written above assume it.
  return head + originals + translations + strings;
}

// Each key must equal the program's text exactly, line ends included, or the lookup falls back to
// the original. Some texts have no entry, such as "FILE" and "APPID [FILE...]", so the tests also
// cover that fallback. Literals like "h\xc3\xb6" "chstens" are split because the "c" would
// otherwise be read as part of the hexadecimal escape.
const Catalog kCatalog = {
    {"Usage:\n", "Gebruik:\n"},
    {"Commands:\n", "Befehle:\n"},
    {"Arguments:\n", "Argumente:\n"},
    {"COMMAND", "BEFEHL"},
    {"[ARGS...]", "[ARGUMENTE...]"},
    {"APPID", "ANWENDUNGSKENNUNG"},
    {"ACTION", "AKTION"},
    // A placeholder word stays as it is where the translated synopsis spells it otherwise.
    {"APPID ACTION [PARAMETER]", "ANWENDUNGSKENNUNG AKTION [PARAM]"},
    {"Print help", "Hilfe ausgeben"},
    {"Launch an application", "Anwendung starten"},
    {"Invoke an action on the application", "Eine Aktion der Anwendung aufrufen"},
    {"The action name to invoke", "Name der Aktion"},
    {"Application identifier in D-Bus format (eg: org.example.viewer)",
     "Kennung im D-Bus-Format (z. B. org.example.viewer)"},
    {"Use '%s help COMMAND' to get detailed help.\n\n", "Mit '%s help BEFEHL' gibt es mehr.\n\n"},
    {"Unknown command %s\n\n", "Unbekannter Befehl %s\n\n"},
    // Command words are not translated, even where a catalog has them.
    {"launch", "starten"},
    {"help", "hilfe"},
    {"unrecognised command: %s\n\n", "unbekanntes Kommando: %s\n\n"},
    {"'%s' takes no arguments\n\n", "'%s' nimmt keine Argumente\n\n"},
    {"%s command requires an application id to directly follow\n\n",
     "%s braucht eine Anwendungskennung\n\n"},
    {"invalid application id: '%s'\n", "ung\xc3\xbcltige Anwendungskennung: '%s'\n"},
    {"action name must be given after application id\n", "Aktionsname fehlt\n"},
    {"invalid action name: '%s'\naction names must consist of only alphanumerics, '-' and '.'\n",
     "ung\xc3\xbcltiger Aktionsname: '%s'\n"},
    {"error parsing action parameter: %s\n", "Parameterfehler: %s\n"},
    {"actions accept a maximum of one parameter\n", "h\xc3\xb6" "chstens ein Parameter\n"},
    {"list-actions command takes only the application id", "list-actions nimmt nur die Kennung"},
    {"unable to find desktop file for application %s\n", "keine Desktop-Datei f\xc3\xbcr %s\n"},
    {"unable to connect to D-Bus: %s\n", "keine D-Bus-Verbindung: %s\n"},
};

// The left column is 12 wide, the length of "list-actions", because command words stay
// untranslated. Summaries that have no catalog entry remain in English.
const std::string kGeneralHelp =
    "Gebruik:\n"
    "\n"
    "  yapplication BEFEHL [ARGUMENTE...]\n"
    "\n"
    "Befehle:\n"
    "  help           Hilfe ausgeben\n"
    "  version        Print version\n"
    "  list-apps      List applications\n"
    "  launch         Anwendung starten\n"
    "  action         Activate an action\n"
    "  list-actions   List available actions\n"
    "\n"
    "Mit 'yapplication help BEFEHL' gibt es mehr.\n"
    "\n";

// The word has 17 letters and is the longest in each help that lists it, so this row needs no
// padding and can be shared.
const std::string kAppIdRow =
    "  ANWENDUNGSKENNUNG   Kennung im D-Bus-Format (z. B. org.example.viewer)\n";

// Uses kAppIdRow while being initialized, so it has to stay below it in this file.
const std::string kListActionsHelp =
    // The synopsis "APPID" is translated like the placeholder word it shares its text with.
    "Gebruik:\n\n  yapplication list-actions ANWENDUNGSKENNUNG\n\n"
    "List static actions for an application (from .desktop file)\n\n"
    "Argumente:\n" + kAppIdRow + "\n";

struct Captured {
  int status;
  std::string out, err;
};

// Runs yapplication in this process with both streams captured in memory.
Captured run(std::vector<std::string> args) {
  // app_main expects the program name at index 0, so the test cases list only the words after it.
  args.insert(args.begin(), "yapplication");
  char *out_data = nullptr, *err_data = nullptr;
  size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  Captured c;
  c.status = app_main(args, out, err);
  // Closing flushes the streams and fixes the buffers and sizes, so it must precede the copies.
  std::fclose(out);
  std::fclose(err);
  c.out.assign(out_data, out_size);
  c.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return c;
}

// The catalog installed for the language "xx" in a directory of the test, the text domain bound
// to it, no installed applications and no bus.
class AppTranslated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "yapplication-i18n-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real directory name only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/locale/xx/LC_MESSAGES");
    // The stream is a temporary, so the catalog is written out and closed at the end of this
    // statement, before the first lookup.
    std::ofstream(root_ + "/locale/xx/LC_MESSAGES/" + TEXT_DOMAIN + ".mo", std::ios::binary)
        << mo_file(kCatalog);
    // gettext takes the catalog language from LANGUAGE ahead of the locale's own name, so no
    // locale called "xx" has to be installed.
    setenv("LANGUAGE", "xx", 1);
    // Both variables name a directory that is not created, so the desktop files of the machine
    // running the test cannot affect the lookups.
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ + "/data").c_str(), 1);
    // No socket exists at this path, so connecting fails and the tests cannot reach a real session
    // bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root_ + "/no-bus").c_str(), 1);
    unsetenv("DESKTOP_STARTUP_ID");
    // Translations are not looked up in the "C" locale.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    bindtextdomain(TEXT_DOMAIN, (root_ + "/locale").c_str());
    // The expected texts are UTF-8 bytes, so the lookups must return that encoding.
    bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
  }
  static void TearDownTestSuite() {
    // With an error code passed in, a failed removal does not throw.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Stops each test before its body when the catalog is not picked up, which gives one clear
  // reason instead of a mismatch in every case.
  void SetUp() override {
    ASSERT_STREQ(_("Usage:\n"), "Gebruik:\n") << "the test catalog is not in use";
  }

  // Static because the suite's setup and teardown are static and share one directory among the
  // tests.
  static std::string root_;
};

std::string AppTranslated::root_;

TEST_F(AppTranslated, HelpIsTranslatedAndAlignedOnTheTranslatedWords) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // In the "launch" case the synopsis has no translation and keeps APPID, while the row below it
  // shows the translated word. In the "action" case the displayed synopsis says PARAM, yet the
  // PARAMETER row is still there, because rows are chosen from the untranslated synopsis. FILE and
  // PARAMETER are padded to the 17 letters of ANWENDUNGSKENNUNG.
  for (const Case& c : std::vector<Case>{
           {{}, kGeneralHelp, "", 0},
           {{"help", "help"},
            "Gebruik:\n\n  yapplication help [COMMAND]\n\nHilfe ausgeben\n\n"
            "Argumente:\n"
            "  BEFEHL   The command to print detailed help for\n\n",
            "", 0},
           {{"help", "launch"},
            "Gebruik:\n\n  yapplication launch APPID [FILE...]\n\n"
            "Launch the application (with optional files to open)\n\n"
            "Argumente:\n" + kAppIdRow +
                "  FILE                Optional relative or absolute filenames, or URIs to open\n\n",
            "", 0},
           {{"help", "action"},
            "Gebruik:\n\n  yapplication action ANWENDUNGSKENNUNG AKTION [PARAM]\n\n"
            "Eine Aktion der Anwendung aufrufen\n\n"
            "Argumente:\n" + kAppIdRow +
                "  AKTION              Name der Aktion\n"
                "  PARAMETER           Optional parameter to the action invocation, in YVariant "
                "format\n\n",
            "", 0},
           {{"help", "version"},
            "Gebruik:\n\n  yapplication version \n\nPrint version information and exit\n\n", "",
            0},
           // The command words are matched untranslated.
           {{"help", "starten"}, "", "Unbekannter Befehl starten\n\n" + kGeneralHelp + "\n", 1},
           {{"hilfe"}, "", "unbekanntes Kommando: hilfe\n\n" + kGeneralHelp + "\n", 1},
       }) {
    Captured r = run(c.args);
    std::string what = c.args.empty() ? "(no args)" : c.args.back();
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

TEST_F(AppTranslated, MessagesAreTranslated) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case fails before a call to the bus would be made, so the message is the whole result.
  // Where help follows the message, the text ends with the extra newline app_help adds on `err`.
  // The parameter "1" parses, which lets that case get as far as the count check.
  for (const Case& c : std::vector<Case>{
           {{"version", "x"},
            "'version' nimmt keine Argumente\n\n"
            "Gebruik:\n\n  yapplication version \n\nPrint version information and exit\n\n\n"},
           {{"launch"}, "launch braucht eine Anwendungskennung\n\n"},
           {{"action", "no"}, "ung\xc3\xbcltige Anwendungskennung: 'no'\n"},
           {{"action", "org.example.App"}, "Aktionsname fehlt\n"},
           {{"action", "org.example.App", "a b"}, "ung\xc3\xbcltiger Aktionsname: 'a b'\n"},
           {{"action", "org.example.App", "go", "1", "2"}, "h\xc3\xb6" "chstens ein Parameter\n"},
           {{"list-actions", "org.example.App", "x"},
            "list-actions nimmt nur die Kennung\n\n" + kListActionsHelp + "\n"},
           {{"list-actions", "org.example.App"}, "keine Desktop-Datei f\xc3\xbcr org.example.App\n"},
       }) {
    Captured r = run(c.args);
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
  }

  // The unclosed array makes the parser fail. Only the translated start is compared, since the
  // rest is the parser's own report.
  Captured parse = run({"action", "org.example.App", "go", "[1,"});
  EXPECT_EQ(parse.status, 1);
  EXPECT_EQ(parse.err.rfind("Parameterfehler: ", 0), 0u) << parse.err;

  // A valid id with no files goes through app_activate to app_call, where the connection fails.
  // The text after the prefix comes from the connection error and is left unchecked.
  Captured bus = run({"launch", "org.example.App"});
  EXPECT_EQ(bus.status, 1);
  EXPECT_EQ(bus.err.rfind("keine D-Bus-Verbindung: ", 0), 0u) << bus.err;
}

}  // namespace

// The help of yapplication, made from the tables of commands and placeholder words.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "base/core/i18n.h"
#include "yio/yapplication-tool/yapplication.h"

namespace yarvel {

namespace {

// N_ only marks the texts for translation; the lookup happens through _() when app_help shows
// them. The order here is the order of the command list.
constexpr HelpTopic kTopics[] = {
    {"help", N_("Print help"), N_("Print help"), N_("[COMMAND]")},
    {"version", N_("Print version"), N_("Print version information and exit"), nullptr},
    {"list-apps", N_("List applications"),
     N_("List the installed D-Bus activatable applications (by .desktop files)"), nullptr},
    {"launch", N_("Launch an application"),
     N_("Launch the application (with optional files to open)"), N_("APPID [FILE...]")},
    {"action", N_("Activate an action"), N_("Invoke an action on the application"),
     N_("APPID ACTION [PARAMETER]")},
    {"list-actions", N_("List available actions"),
     N_("List static actions for an application (from .desktop file)"), N_("APPID")},
};

// app_help looks for each `var` as a plain substring of the untranslated synopsis, so a word
// contained in another synopsis word would be listed as well.
constexpr HelpSubstvar kSubstvars[] = {
    {N_("COMMAND"), N_("The command to print detailed help for")},
    {N_("APPID"), N_("Application identifier in D-Bus format (eg: org.example.viewer)")},
    {N_("FILE"), N_("Optional relative or absolute filenames, or URIs to open")},
    {N_("ACTION"), N_("The action name to invoke")},
    {N_("PARAMETER"), N_("Optional parameter to the action invocation, in YVariant format")},
};

// Formats in two passes, one to measure and one to write. The first pass uses up `args`, so the
// second needs the copy taken before it.
__attribute__((format(printf, 2, 3))) void append(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // An empty result or a formatting error leaves `text` as it was.
  if (n > 0) {
    size_t old = text.size();
    // The extra byte is room for the terminator vsnprintf writes; the last resize drops it. Adding
    // "ab" to 3 characters grows the text to 6, then trims it to 5.
    text.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data() + old, static_cast<size_t>(n) + 1, format, again);
    text.resize(old + static_cast<size_t>(n));
  }
  va_end(again);
}

// A two-column line: the word padded to `width`, three spaces, the text.
void append_row(std::string& text, int width, const char* word, const char* description) {
  // The width is both the minimum and the maximum, so a longer word would be cut; callers pass the
  // length of the longest word.
  append(text, "  %-*.*s   %s\n", width, width, word, description);
}

}  // namespace

std::span<const HelpTopic> app_help_topics() { return kTopics; }
std::span<const HelpSubstvar> app_help_substvars() { return kSubstvars; }

int app_help(bool requested, const std::optional<std::string>& command, std::FILE* out,
             std::FILE* err) {
  std::string text;
  const HelpTopic* topic = nullptr;
  if (command) {
    for (const HelpTopic& t : kTopics)
      if (*command == t.command) topic = &t;
    if (!topic) {
      append(text, _("Unknown command %s\n\n"), command->c_str());
      // Overrides the caller: the notice goes to `err` with status 1. As `topic` is still null,
      // the general help follows it.
      requested = false;
    }
  }
  append(text, "%s", _("Usage:\n"));

  if (topic) {
    // Without a synopsis the line keeps the space after the command word, as in "  yapplication
    // version ".
    append(text, "\n  %s %s %s\n\n", "yapplication", topic->command,
           topic->synopsis ? _(topic->synopsis) : "");
    append(text, "%s\n\n", _(topic->description));
    if (topic->synopsis) {
      append(text, "%s", _("Arguments:\n"));
      int width = 0;
      // The match uses the untranslated words on both sides, while the width is that of the
      // translated word. A catalog may thus spell a synopsis differently without losing rows.
      for (const HelpSubstvar& s : kSubstvars)
        if (std::strstr(topic->synopsis, s.var))
          width = std::max(width, static_cast<int>(std::strlen(_(s.var))));
      for (const HelpSubstvar& s : kSubstvars)
        if (std::strstr(topic->synopsis, s.var)) append_row(text, width, _(s.var), _(s.description));
      append(text, "\n");
    }
  } else {
    append(text, "\n  %s %s %s\n\n", "yapplication", _("COMMAND"), _("[ARGS...]"));
    append(text, "%s", _("Commands:\n"));
    int width = 0;
    // Command words are shown untranslated, so their own length sets the column: 12, from
    // "list-actions".
    for (const HelpTopic& t : kTopics) width = std::max(width, static_cast<int>(std::strlen(t.command)));
    for (const HelpTopic& t : kTopics) append_row(text, width, t.command, _(t.summary));
    append(text, "\n");
    append(text, _("Use '%s help COMMAND' to get detailed help.\n\n"), "yapplication");
  }

  // The text is complete before a stream is chosen, so both streams get the same content, apart
  // from one more newline on `err`.
  if (requested) {
    std::fprintf(out, "%s", text.c_str());
    return 0;
  }
  std::fprintf(err, "%s\n", text.c_str());
  return 1;
}

}  // namespace yarvel

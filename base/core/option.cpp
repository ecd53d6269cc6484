/*
 * Turns a command line into values written through the caller's pointers, and builds the help text
 * from the same option tables. Entries are checked once, when they join a group, and parsing
 * relies on that check when it writes to the targets. A parse scans the arguments from left to
 * right, looking options up in the main group first and then in the added groups, and queues what
 * it finds. Targets and arguments change only after the scan has succeeded. A built-in help option
 * ends the scan early and stores the finished text for the caller to fetch, so entries and groups
 * must be added before parsing.
 */
#include "base/core/option.h"

#include <libintl.h>

#include <climits>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/log.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

// Never returns null, so callers can build strings from the result. An empty message must not
// reach gettext, which answers it with the catalog's header entry. The result may be the message
// pointer itself, so it lives no longer than the message.
const char* translate(const std::string& domain, const char* message) {
  if (!message || !*message || domain.empty()) return message ? message : "";
  return dgettext(domain.c_str(), message);
}

// Requires both the right pointer type for the argument kind and a non-null pointer. The std::get
// calls at the end of parse depend on this: a wrong type would throw there, and a null pointer
// would be written through.
bool target_fits(const OptionEntry& entry) {
  switch (entry.arg) {
    case OptionArg::None: return std::holds_alternative<bool*>(entry.target) && std::get<bool*>(entry.target);
    case OptionArg::Int: return std::holds_alternative<int*>(entry.target) && std::get<int*>(entry.target);
    case OptionArg::String:
    case OptionArg::Filename:
      return std::holds_alternative<std::optional<std::string>*>(entry.target) &&
             std::get<std::optional<std::string>*>(entry.target);
    case OptionArg::StringArray:
    case OptionArg::FilenameArray:
      return std::holds_alternative<std::vector<std::string>*>(entry.target) &&
             std::get<std::vector<std::string>*>(entry.target);
  }
  return false;
}

// Display width of UTF-8 text: one column per character.
size_t text_width(std::string_view text) {
  size_t width = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and add nothing. For example, "é" is the bytes
  // C3 A9: C3 counts as one and A9 is skipped, giving a width of 1.
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// One line of an options section before layout: the option as written and its description.
struct HelpRow {
  // 0 marks a row without a short form.
  char short_name;
  std::string long_part;  // "--name=ARG"
  std::string description;
};

struct HelpSection {
  std::string title;
  std::vector<HelpRow> rows;
};

}  // namespace

OptionGroup::OptionGroup(std::string name, std::string title, std::string help_text)
    : name_(std::move(name)), title_(std::move(title)), help_text_(std::move(help_text)) {}

void OptionGroup::add_entries(const std::vector<OptionEntry>& entries) {
  for (const OptionEntry& entry : entries) {
    // A refused entry is skipped on its own; the entries after it are still added.
    if (!entry.long_name || !*entry.long_name || !target_fits(entry)) {
      log_return_if_fail_warning(LOG_DOMAIN_CORE, "option_group_add_entries",
                                 "entry has a long name and a target of its argument kind");
      continue;
    }
    // This copies the pointers, not what they point to. The name and description strings, and the
    // targets, must stay alive for as long as the group is used.
    entries_.push_back(entry);
  }
}

void OptionGroup::set_translation_domain(std::string domain) { domain_ = std::move(domain); }

// The main group has no name or title because it is never looked up by name: it is kept apart from
// groups_, and help() gives it a fixed heading.
OptionContext::OptionContext(std::string parameter_text)
    : parameter_text_(std::move(parameter_text)), main_group_("", "", "") {}

void OptionContext::set_summary(std::string summary) { summary_ = std::move(summary); }
void OptionContext::set_description(std::string description) { description_ = std::move(description); }
void OptionContext::set_translation_domain(std::string domain) {
  // Copy first, move second: after the move the parameter no longer holds the domain.
  domain_ = domain;
  main_group_.set_translation_domain(std::move(domain));
}
void OptionContext::set_help_enabled(bool enabled) { help_enabled_ = enabled; }
void OptionContext::set_ignore_unknown_options(bool ignore) { ignore_unknown_ = ignore; }
void OptionContext::set_program_name(std::string name) { program_name_ = std::move(name); }
void OptionContext::add_main_entries(const std::vector<OptionEntry>& entries) {
  main_group_.add_entries(entries);
}
// The context owns its own group from here on. Adding a group can reallocate the list, so entry
// pointers from an earlier lookup must not be kept across this call.
void OptionContext::add_group(OptionGroup group) { groups_.push_back(std::move(group)); }

// Matches the whole name, so abbreviations are not accepted. With duplicate names the first one
// found wins: main entries come before groups, and groups go in the order they were added. The
// domain is written only when an entry is found.
const OptionEntry* OptionContext::find_long(std::string_view name, std::string* domain) const {
  for (const OptionEntry& entry : main_group_.entries_) {
    if (name == entry.long_name) return (*domain = main_group_.domain_, &entry);
  }
  for (const OptionGroup& group : groups_) {
    for (const OptionEntry& entry : group.entries_) {
      if (name == entry.long_name) return (*domain = group.domain_, &entry);
    }
  }
  return nullptr;
}

const OptionEntry* OptionContext::find_short(char letter, std::string* domain) const {
  // Entries without a short form store 0, so a NUL character in an argument would otherwise match
  // the first of them.
  if (letter == 0) return nullptr;
  for (const OptionEntry& entry : main_group_.entries_) {
    if (entry.short_name == letter) return (*domain = main_group_.domain_, &entry);
  }
  for (const OptionGroup& group : groups_) {
    for (const OptionEntry& entry : group.entries_) {
      if (entry.short_name == letter) return (*domain = group.domain_, &entry);
    }
  }
  return nullptr;
}

std::string OptionContext::usage_program() const {
  if (!program_name_.empty()) return program_name_;
  if (!parsed_program_.empty()) return parsed_program_;
  return log_program_name();
}

// Works in two phases: the scan fills the pending and rest lists and may stop at any point, then a
// final loop that has no failure path writes the targets. Every early return leaves before that
// loop, which is why errors and help requests change neither targets nor arguments.
bool OptionContext::parse(std::vector<std::string>& args, YError* error) {
  help_request_.reset();
  // Set before the scan because a help option builds its text during the scan, and the usage line
  // needs this name.
  if (!args.empty() && !args[0].empty()) parsed_program_ = path_basename(args[0]);

  struct Pending {
    // Points into a group's entry list, which does not change during the parse.
    const OptionEntry* entry;
    std::string value;
    int number;
  };
  std::vector<Pending> pending;
  std::vector<std::string> rest;
  if (!args.empty()) rest.push_back(args[0]);
  std::string domain;

  // Checks and queues one use of an option; values are applied only once the whole command
  // line has parsed.
  auto take = [&](const OptionEntry* entry, const std::string& shown, std::string value) {
    Pending use{entry, std::move(value), 0};
    if (entry->arg == OptionArg::Int) {
      YError parse_error;
      auto number = parse_int64(use.value, 0, &parse_error);
      if (!number) {
        return set_error(error, OptionError::BadValue,
                         "Cannot parse integer value '" + use.value + "' for " + shown);
      }
      // The parser yields 64 bits but the target is an int. With a 32-bit int, "2147483648" parses
      // and is then refused here instead of wrapping to a negative number.
      if (*number < INT_MIN || *number > INT_MAX) {
        return set_error(error, OptionError::BadValue,
                         "Integer value '" + use.value + "' for " + shown + " out of range");
      }
      use.number = int(*number);
    }
    pending.push_back(std::move(use));
    return true;
  };
  auto missing = [&](const std::string& shown) {
    return set_error(error, OptionError::BadValue, "Missing argument for " + shown);
  };
  auto unknown = [&](const std::string& shown) {
    return set_error(error, OptionError::UnknownOption, "Unknown option " + shown);
  };

  bool options_done = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty string are ordinary arguments, as is everything after "--".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      rest.push_back(arg);
      continue;
    }
    // The first "--" is dropped from the remaining arguments. A second one is kept, because by
    // then the test above treats it as ordinary.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg[1] == '-') {
      // Splits at the first "=", so a value may contain more of them. For "--size=10" the sign is
      // at index 6: the name is 4 characters from index 2, "size", and the value starts at index
      // 7.
      size_t equals = arg.find('=');
      std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      std::string shown = "--" + name;
      const OptionEntry* entry = find_long(name, &domain);
      if (!entry) {
        // Reached only when no declared entry matched, so a tool can define its own "help" option
        // and replace the built-in one. A form with a value, such as "--help=x", is not a help
        // request.
        if (help_enabled_ && equals == std::string::npos) {
          if (name == "help") return (help_request_ = help(true), true);
          if (name == "help-all") return (help_request_ = help(false), true);
          for (const OptionGroup& group : groups_) {
            // Without the test for an empty name, a bare "--help-" would match an unnamed group.
            if (!group.name_.empty() && name == "help-" + group.name_) {
              return (help_request_ = help(false, group.name_), true);
            }
          }
        }
        // Only this argument is kept. A value following it as a separate argument is scanned by
        // itself, since nothing tells whether an unknown option takes one.
        if (ignore_unknown_) {
          rest.push_back(arg);
          continue;
        }
        return unknown(shown);
      }
      if (entry->arg == OptionArg::None) {
        if (equals != std::string::npos) {
          return set_error(error, OptionError::BadValue,
                           "Option " + shown + " does not take a value");
        }
        if (!take(entry, shown, {})) return false;
      } else if (equals != std::string::npos) {
        if (!take(entry, shown, arg.substr(equals + 1))) return false;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--size -5" works, and "--name
        // --strict" gives name the value "--strict".
        if (!take(entry, shown, args[++i])) return false;
      } else {
        return missing(shown);
      }
      continue;
    }

    // A cluster of short options: flags, possibly ending in one that takes the rest of the
    // argument (or the next argument) as its value.
    bool known = true;
    // A trial pass that queues nothing, so that a cluster with an unknown letter can be kept
    // whole. Otherwise, in "-vx" with v a flag and x unknown, v would already be queued when x
    // turned up. It stops at the first letter that takes a value, because the characters after it
    // are not options.
    for (size_t j = 1; j < arg.size(); ++j) {
      const OptionEntry* entry = find_short(arg[j], &domain);
      if (!entry) {
        if (help_enabled_ && (arg[j] == 'h' || arg[j] == '?')) continue;
        known = false;
        break;
      }
      if (entry->arg != OptionArg::None) break;
    }
    if (!known && ignore_unknown_) {
      rest.push_back(arg);
      continue;
    }
    for (size_t j = 1; j < arg.size(); ++j) {
      std::string shown = std::string("-") + arg[j];
      const OptionEntry* entry = find_short(arg[j], &domain);
      if (!entry) {
        // Flags queued earlier, such as v in "-vh", are discarded with the pending list.
        if (help_enabled_ && (arg[j] == 'h' || arg[j] == '?')) return (help_request_ = help(true), true);
        return unknown(shown);
      }
      if (entry->arg == OptionArg::None) {
        if (!take(entry, shown, {})) return false;
        continue;
      }
      // In "-vn5", with v a flag and n taking a value, n is at j = 2 and the value is the text
      // from index 3, "5". An "=" here is not a separator: "-n=5" gives the value "=5".
      if (j + 1 < arg.size()) {
        if (!take(entry, shown, arg.substr(j + 1))) return false;
      } else if (i + 1 < args.size()) {
        if (!take(entry, shown, args[++i])) return false;
      } else {
        return missing(shown);
      }
      // The rest of the argument has been used as the value, so it must not be read as more
      // letters.
      break;
    }
  }

  // Applied in command-line order, so for single values the last use wins. Lists are appended to
  // without being cleared, so elements the caller put there beforehand stay in front.
  for (Pending& use : pending) {
    switch (use.entry->arg) {
      case OptionArg::None: *std::get<bool*>(use.entry->target) = true; break;
      case OptionArg::Int: *std::get<int*>(use.entry->target) = use.number; break;
      case OptionArg::String:
      case OptionArg::Filename:
        *std::get<std::optional<std::string>*>(use.entry->target) = std::move(use.value);
        break;
      case OptionArg::StringArray:
      case OptionArg::FilenameArray:
        std::get<std::vector<std::string>*>(use.entry->target)->push_back(std::move(use.value));
        break;
    }
  }
  args = std::move(rest);
  return true;
}

std::string OptionContext::help(bool main_only, std::string_view group_name) const {
  auto rows_of = [](const OptionGroup& group) {
    std::vector<HelpRow> rows;
    for (const OptionEntry& entry : group.entries_) {
      if (entry.flags & OPTION_FLAG_HIDDEN) continue;
      std::string long_part = std::string("--") + entry.long_name;
      if (entry.arg != OptionArg::None && entry.arg_description && *entry.arg_description) {
        long_part += "=";
        long_part += translate(group.domain_, entry.arg_description);
      }
      rows.push_back({entry.short_name, std::move(long_part), translate(group.domain_, entry.description)});
    }
    return rows;
  };
  // A group whose entries are all hidden, or that has none, counts as invisible and gets no
  // section of its own in the general help.
  auto visible = [&](const OptionGroup& group) { return !rows_of(group).empty(); };

  std::vector<HelpSection> sections;
  if (!group_name.empty()) {
    for (const OptionGroup& group : groups_) {
      if (group.name_ == group_name) sections.push_back({translate(group.domain_, group.title_.c_str()), rows_of(group)});
    }
  } else {
    if (help_enabled_) {
      HelpSection help_section{_("Help Options:"), {}};
      help_section.rows.push_back({'h', "--help", _("Show help options")});
      // These rows are listed only when there are groups to show, and the group rows appear even
      // in the main-only text, so that a user can discover them.
      if (!groups_.empty()) {
        help_section.rows.push_back({0, "--help-all", _("Show all help options")});
        for (const OptionGroup& group : groups_) {
          if (group.name_.empty() || !visible(group)) continue;
          help_section.rows.push_back(
              {0, "--help-" + group.name_, translate(group.domain_, group.help_text_.c_str())});
        }
      }
      sections.push_back(std::move(help_section));
    }
    if (visible(main_group_)) sections.push_back({_("Application Options:"), rows_of(main_group_)});
    if (!main_only) {
      for (const OptionGroup& group : groups_) {
        if (visible(group)) sections.push_back({translate(group.domain_, group.title_.c_str()), rows_of(group)});
      }
    }
  }

  // One column for the descriptions across all sections; when any option shown has a short
  // form, long-only options are indented to line up with the long forms.
  bool any_short = false;
  for (const HelpSection& section : sections) {
    for (const HelpRow& row : section.rows) any_short |= row.short_name != 0;
  }
  // The four spaces match the width of "-n, ". This must run only after any_short is final, or the
  // measured and printed widths would differ.
  auto left_of = [&](const HelpRow& row) {
    std::string left = "  ";
    if (row.short_name) {
      left += '-';
      left += row.short_name;
      left += ", ";
    } else if (any_short) {
      left += "    ";
    }
    return left + row.long_part;
  };
  // Measured over all rows before any is printed. "  -h, --help" is 12 wide and "      --help-all"
  // is 16, so if that is the widest, descriptions start at column 18 and the first row gets 6
  // spaces. As the column is at least 2 beyond each row, the unsigned subtraction below cannot
  // wrap.
  size_t column = 0;
  for (const HelpSection& section : sections) {
    for (const HelpRow& row : section.rows) column = std::max(column, text_width(left_of(row)));
  }
  column += 2;

  // Empty text stays empty, so a section without a title gets no heading line.
  auto with_newline = [](std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
  };
  std::string out = _("Usage:");
  out += "\n  ";
  out += usage_program();
  out += " ";
  out += _("[OPTION...]");
  if (!parameter_text_.empty()) {
    out += " ";
    out += translate(domain_, parameter_text_.c_str());
  }
  out += "\n";
  if (group_name.empty() && !summary_.empty()) {
    out += "\n";
    out += with_newline(translate(domain_, summary_.c_str()));
  }
  for (const HelpSection& section : sections) {
    out += "\n";
    out += with_newline(section.title);
    for (const HelpRow& row : section.rows) {
      std::string left = left_of(row);
      out += left;
      // Padding is added only before a description, so rows without one have no trailing spaces.
      if (!row.description.empty()) {
        out.append(column - text_width(left), ' ');
        // Later lines of a multi-line description start in the description column.
        for (char c : row.description) {
          out += c;
          if (c == '\n') out.append(column, ' ');
        }
      }
      out += "\n";
    }
  }
  if (group_name.empty() && !description_.empty()) {
    out += "\n";
    out += with_newline(translate(domain_, description_.c_str()));
  }
  return out;
}

}  // namespace yarvel

// What the schema compiler knows about one key: its type, default (and its translation), range,
// choices, enumerated or flags type, aliases; and the enumerated and flags types themselves.
//
// The schema document parser creates key states and feeds them the elements of a key; override
// files replace defaults; the driver stores key_state_serialise() under the key's name.
//
// The record of a key or override is a tuple: the default value, then, each only when present
// and always in this order,
//   ('l', (category, text))   the default is translated: category 'm' (messages) or 't' (time),
//                             the default as written, stripped, behind "context\004" if any
//   (tag, words)              the string-info block as "au": tag 'f' flags, 'e' enum, 'c' choices
//   ('r', (minimum, maximum)) a range
// so a key of type "i" with default 5 and range 0..10 is (5, ('r', (0, 10))) of type (i(y(ii))).
// The record of a child entry is a string: the child's schema id.
//
// Failures are Markup/InvalidContent errors, except that a default or bound that does not parse
// gives the value parser's error unchanged; either ends the parse of the file.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/variant.h>

namespace yarvel {

/// An enumerated or flags type: its members as a string-info block.
struct EnumState {
  std::string strinfo;
  bool is_flags = false;
};

/// The bounds of a key's range, shared by the key and the overrides of it.
struct KeyRange {
  Variant minimum;
  Variant maximum;
};

// A set holds tens of thousands of key states at once, so what only some keys have (a child's
// schema id, a translation's texts, a range) is kept apart, behind a pointer.
struct KeyState {
  std::unique_ptr<const std::string> child_schema;  // a child entry: the child's schema id, nothing else set
  std::optional<VariantType> type;
  std::unique_ptr<const std::string> l10n_context;
  std::unique_ptr<const std::string> unparsed_default_value;  // as written; kept when translated
  std::optional<Variant> default_value;
  std::string strinfo;
  std::shared_ptr<const KeyRange> range;
  std::optional<Variant> serialised;
  char l10n = 0;  // 0, 'm' or 't'
  bool have_gettext_domain : 1 = false;
  bool is_enum : 1 = false;
  bool is_flags : 1 = false;
  bool has_choices : 1 = false;
  bool has_aliases : 1 = false;
  bool is_override : 1 = false;
  bool checked : 1 = false;
};

/// Defaults and range bounds repeat across the schemas of a set ("true", "0", "''", "['a']"):
/// the parser of a run remembers recent texts of a type with their values, which are immutable
/// and so can be shared. The memory is a fixed table indexed by hash, each slot holding the last
/// text that fell there: a text that repeats keeps its slot, one seen once is soon replaced, and
/// nothing grows. Texts that fail are parsed again for their error; long texts are not kept.
class ValueCache {
 public:
  /// The value of `text` parsed as `type`, as variant_parse gives it.
  std::optional<Variant> parse(std::string_view text, const VariantType& type, YError* error);

 private:
  static constexpr size_t kLongestKept = 64;
  struct Slot {
    std::string text;
    std::optional<Variant> value;  // of the type it was parsed as
  };
  std::vector<Slot> slots_ = std::vector<Slot>(1024);
};

/// An empty enumerated or flags type.
std::unique_ptr<EnumState> enum_state_new(bool is_flags);
/// Adds the member `nick` with the number written in `value_text`.
bool enum_state_add_value(EnumState& state, std::string_view nick, std::string_view value_text,
                          YError* error);
/// Closes the type held in `slot` and clears the slot; a type without members fails.
bool enum_state_end(EnumState*& slot, YError* error);

/// A key of the valid type string `type`, with a copy of `strinfo` (the members of its type).
KeyState key_state_new(std::string_view type, bool have_gettext_domain,
                                        bool is_enum, bool is_flags, std::string_view strinfo);
/// The same with the type already parsed.
KeyState key_state_new(const VariantType& type, bool have_gettext_domain,
                                        bool is_enum, bool is_flags, std::string_view strinfo);
/// An override of `overridden`: its type, block and range, none of its default.
KeyState key_state_override(const KeyState& overridden, bool have_gettext_domain);
/// A child entry naming the schema `child_schema`.
KeyState key_state_new_child(std::string_view child_schema);

/// Sets the range; a bound left out is the type's own limit.
bool key_state_set_range(KeyState& key, ValueCache& values, std::optional<std::string_view> min_text,
                         std::optional<std::string_view> max_text, YError* error);
/// Checks the default (if any) against the range, or against the block's strings.
bool key_state_check_range(const KeyState& key, YError* error);
/// True when every string in `value` (a string, or arrays and maybes of them) is an item of the
/// block.
bool is_valid_choices(const Variant& value, std::string_view strinfo);

/// Starts a default with the "l10n" and "context" attributes: the buffer its text goes to, or
/// none on error.
std::optional<std::string> key_state_start_default(KeyState& key, std::optional<std::string_view> l10n,
                                                   std::optional<std::string_view> context,
                                                   YError* error);
/// Takes the collected text out of `text` and parses it as the key's default.
bool key_state_end_default(KeyState& key, ValueCache& values, std::optional<std::string>& text,
                           YError* error);

bool key_state_start_choices(KeyState& key, YError* error);
bool key_state_add_choice(KeyState& key, std::string_view choice, YError* error);
bool key_state_end_choices(KeyState& key, YError* error);

bool key_state_start_aliases(KeyState& key, YError* error);
bool key_state_add_alias(KeyState& key, std::string_view alias, std::string_view target,
                         YError* error);
bool key_state_end_aliases(KeyState& key, YError* error);

/// Marks the key as checked (nothing can fail).
void key_state_check(KeyState& key);

/// The record stored for the key (made once, then the same value again).
Variant key_state_serialise(KeyState& key);
/// Makes records as key_state_serialise would, for many keys in turn: the records of each call
/// share one block of memory, and the blocks of many calls are laid side by side in larger
/// ones, so that tens of thousands of records take a few allocations.
class KeyRecordWriter {
 public:
  KeyRecordWriter();
  ~KeyRecordWriter();
  KeyRecordWriter(const KeyRecordWriter&) = delete;
  KeyRecordWriter& operator=(const KeyRecordWriter&) = delete;

  /// Makes the records of those of `keys` that have none yet.
  void serialise(std::span<KeyState* const> keys);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Makes the records of all `keys` that have none yet, their bytes in one block that they share.
void key_state_serialise_all(std::span<KeyState* const> keys);

}  // namespace yarvel

#include "yio/yarvel-compile-schemas/key_state.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/core/markup.h"
#include "base/core/serialised_builder.h"
#include "base/core/text.h"
#include <yarvel/core/variant_text.h>
#include "yio/strinfo.h"

namespace yarvel {
namespace {

bool fail(YError* error, std::string message) {
  return set_error(error, MarkupError::InvalidContent, std::move(message));
}

// Counts bytes, not characters; a text of exactly the limit still passes.
bool too_long(std::string_view text) { return text.size() > STRINFO_MAX_TEXT; }

// The limits of a type that may have a range, as texts parsed with that type.
struct DefaultRange {
  char type;
  const char* minimum;
  const char* maximum;
};
// Kept as texts so that a limit left out of a range goes through the same parser as a written one.
// Types that are not listed cannot have a range.
constexpr DefaultRange DEFAULT_RANGES[] = {
    {'y', "0", "255"},
    {'n', "-32768", "32767"},
    {'q', "0", "65535"},
    {'i', "-2147483648", "2147483647"},
    {'u', "0", "4294967295"},
    {'x', "-9223372036854775808", "9223372036854775807"},
    {'t', "0", "18446744073709551615"},
    {'d', "-inf", "inf"},
};

const DefaultRange* default_range(const VariantType& type) {
  if (type.str().size() != 1) return nullptr;
  for (const auto& range : DEFAULT_RANGES)
    if (range.type == type.str()[0]) return &range;
  return nullptr;
}

bool is_string_type_below_containers(VariantType type) {
  while (type.is_array() || type.is_maybe()) type = type.element();
  return type.str() == "s";
}

}  // namespace

std::unique_ptr<EnumState> enum_state_new(bool is_flags) {
  auto state = std::make_unique<EnumState>();
  state->is_flags = is_flags;
  return state;
}

// Adds a member only after every check has passed, so a failed call leaves the state as it was.
// Both the nick and the number must be new within the type.
bool enum_state_add_value(EnumState& state, std::string_view nick, std::string_view value_text,
                          YError* error) {
  if (nick.size() < 2) return fail(error, "nick must be a minimum of 2 characters");
  std::string nick_text(nick);
  if (too_long(nick))
    return fail(error, string_printf("<value nick='%s'/> is longer than 65 bytes", nick_text.c_str()));

  int64_t value = 0;
  // A value with empty text counts as 0.
  if (!value_text.empty()) {
    std::optional<int64_t> parsed = parse_int64(value_text, 0, nullptr);
    if (!parsed) return fail(error, "invalid numeric value");
    value = *parsed;
  }
  // Flags take the unsigned 32-bit range and enums the signed one, so the cast below gives
  // different values of one type different words; an enum's -1 becomes 0xffffffff.
  bool in_range = state.is_flags ? (value >= 0 && value <= int64_t(UINT32_MAX))
                                 : (value >= INT32_MIN && value <= INT32_MAX);
  if (!in_range) return fail(error, "invalid numeric value");

  if (strinfo_builder_contains(state.strinfo, nick))
    return fail(error, string_printf("<value nick='%s'/> already specified", nick_text.c_str()));
  uint32_t word = static_cast<uint32_t>(value);
  if (strinfo_builder_contains_value(state.strinfo, word))
    return fail(error, string_printf("value='%s' already specified", std::string(value_text).c_str()));

  if (state.is_flags) {
    // Accepted but not stored, so a flags type whose only value is 0 still counts as empty when it
    // ends.
    if (word == 0) return true;  // the empty set needs no member
    // Clearing the lowest set bit leaves 0 only for a single bit: 4 & 3 is 0, but 6 & 5 is 4, so 6
    // is refused.
    if ((word & (word - 1)) != 0) return fail(error, "flags values must have at most 1 bit set");
  }
  strinfo_builder_append_item(state.strinfo, nick, word);
  return true;
}

bool enum_state_end(EnumState*& slot, YError* error) {
  EnumState* state = slot;
  // The caller's slot is emptied on success and failure alike. The state is not freed here, so the
  // slot must not be its only owner.
  slot = nullptr;
  if (state->strinfo.empty())
    return fail(error, string_printf("<%s> must contain at least one <value>", state->is_flags ? "flags" : "enum"));
  return true;
}

std::optional<Variant> ValueCache::parse(std::string_view text, const VariantType& type,
                                          YError* error) {
  // A text seen before costs a look-up and a shared value.
  auto read = [&]() -> std::optional<Variant> { return forward_error(variant_parse(text, &type), error); };
  if (text.size() > kLongestKept) return read();
  size_t hash = std::hash<std::string_view>()(text);
  for (char c : type.str()) hash = hash * 131 + static_cast<unsigned char>(c);
  Slot& slot = slots_[hash % slots_.size()];
  // A kept value of the same type shares the type's description, so comparing its address
  // tells the types apart (a type read from the same text twice may not share it: that only
  // costs a parse).
  if (slot.value && &slot.value->type().str() == &type.str() && slot.text == text) return slot.value;
  std::optional<Variant> value = read();
  if (value) {
    slot.text.assign(text);
    slot.value = value;
  }
  return value;
}

KeyState key_state_new(std::string_view type, bool have_gettext_domain, bool is_enum, bool is_flags,
                       std::string_view strinfo) {
  return key_state_new(VariantType(type), have_gettext_domain, is_enum, is_flags, strinfo);
}

KeyState key_state_new(const VariantType& type, bool have_gettext_domain, bool is_enum, bool is_flags,
                       std::string_view strinfo) {
  KeyState key;
  key.type = type;
  key.have_gettext_domain = have_gettext_domain;
  key.is_enum = is_enum;
  key.is_flags = is_flags;
  key.strinfo.assign(strinfo);
  return key;
}

KeyState key_state_override(const KeyState& overridden, bool have_gettext_domain) {
  KeyState key;
  key.type = overridden.type;
  key.have_gettext_domain = have_gettext_domain;
  key.strinfo = overridden.strinfo;
  key.is_enum = overridden.is_enum;
  key.is_flags = overridden.is_flags;
  key.range = overridden.range;  // shared, not copied
  key.is_override = true;
  return key;
}

KeyState key_state_new_child(std::string_view child_schema) {
  KeyState key;
  key.child_schema = std::make_unique<const std::string>(child_schema);
  return key;
}

bool key_state_set_range(KeyState& key, ValueCache& values, std::optional<std::string_view> min_text,
                         std::optional<std::string_view> max_text, YError* error) {
  if (key.range) return fail(error, "<range/> already specified for this key");
  const DefaultRange* limits = default_range(*key.type);
  if (!limits)
    return fail(error, string_printf("<range> not allowed for keys of type '%s'", key.type->str().c_str()));

  std::optional<Variant> minimum = values.parse(min_text ? *min_text : limits->minimum, *key.type, error);
  if (!minimum) return false;
  std::optional<Variant> maximum = values.parse(max_text ? *max_text : limits->maximum, *key.type, error);
  if (!maximum) return false;
  if (Variant::compare(*minimum, *maximum) > 0)
    return fail(error, "<range> specified minimum is greater than maxmimum");

  key.range = std::make_shared<const KeyRange>(KeyRange{std::move(*minimum), std::move(*maximum)});
  return key_state_check_range(key, error);
}

bool is_valid_choices(const Variant& value, std::string_view strinfo) {
  switch (value.classify()) {
    case Variant::Class::Array:
    case Variant::Class::Maybe:
      for (const Variant& child : value)
        if (!is_valid_choices(child, strinfo)) return false;
      return true;
    case Variant::Class::String:
      return strinfo_builder_find_string(strinfo, value.get_string(), false) >= 0;
    default:
      return false;
  }
}

bool key_state_check_range(const KeyState& key, YError* error) {
  if (!key.default_value) return true;
  const char* subject = key.is_override ? "override" : "default";
  if (key.range) {
    if (Variant::compare(*key.default_value, key.range->minimum) < 0 ||
        Variant::compare(*key.default_value, key.range->maximum) > 0)
      return fail(error, string_printf("<%s> is not contained in the specified range", subject));
  } else if (!key.strinfo.empty() && !is_valid_choices(*key.default_value, key.strinfo)) {
    if (key.is_enum)
      return fail(error, string_printf("<%s> is not a valid member of the specified enumerated type", subject));
    if (key.is_flags)
      return fail(error, string_printf("<%s> contains string not in the specified flags type", subject));
    return fail(error, string_printf("<%s> contains string not in <choices>", subject));
  }
  return true;
}

std::optional<std::string> key_state_start_default(KeyState& key, std::optional<std::string_view> l10n,
                                                   std::optional<std::string_view> context,
                                                   YError* error) {
  if (l10n) {
    if (*l10n == "messages") {
      key.l10n = 'm';
    } else if (*l10n == "time") {
      key.l10n = 't';
    } else {
      fail(error, string_printf("unsupported l10n category: %s", std::string(*l10n).c_str()));
      return std::nullopt;
    }
    if (!key.have_gettext_domain) {
      fail(error, "l10n requested, but no gettext domain given");
      return std::nullopt;
    }
    key.l10n_context = context ? std::make_unique<const std::string>(*context) : nullptr;
  } else if (context) {
    fail(error, "translation context given for  value without l10n enabled");
    return std::nullopt;
  }
  return std::string();
}

bool key_state_end_default(KeyState& key, ValueCache& values, std::optional<std::string>& text,
                           YError* error) {
  std::string written = text ? std::move(*text) : std::string();
  text.reset();
  std::optional<Variant> value = values.parse(written, *key.type, error);
  // The text as written is needed only for the translation item of the record.
  if (key.l10n)
    key.unparsed_default_value = std::make_unique<const std::string>(std::move(written));
  else
    key.unparsed_default_value.reset();
  if (!value) return false;
  key.default_value = std::move(value);
  return key_state_check_range(key, error);
}

bool key_state_start_choices(KeyState& key, YError* error) {
  if (key.is_enum)
    return fail(error, "<choices> cannot be specified for keys tagged as having an enumerated type");
  if (key.has_choices) return fail(error, "<choices> already specified for this key");
  if (!is_string_type_below_containers(*key.type))
    return fail(error, string_printf("<choices> not allowed for keys of type '%s'", key.type->str().c_str()));
  return true;
}

bool key_state_add_choice(KeyState& key, std::string_view choice, YError* error) {
  std::string text(choice);
  if (too_long(choice))
    return fail(error, string_printf("<choice value='%s'/> is longer than 65 bytes", text.c_str()));
  if (strinfo_builder_contains(key.strinfo, choice))
    return fail(error, string_printf("<choice value='%s'/> already given", text.c_str()));
  // Choices carry no number of their own, so all are stored with 0 and are told apart by text
  // alone.
  strinfo_builder_append_item(key.strinfo, choice, 0);
  key.has_choices = true;
  return true;
}

bool key_state_end_choices(KeyState& key, YError* error) {
  if (!key.has_choices) return fail(error, "<choices> must contain at least one <choice>");
  // A default read before the choices could not be checked against them until the list was
  // complete.
  return key_state_check_range(key, error);
}

bool key_state_start_aliases(KeyState& key, YError* error) {
  if (key.has_aliases) return fail(error, "<aliases> already specified for this key");
  // An alias must point at an existing member, so an enum, a flags type or finished choices have
  // to be there first.
  if (!key.is_enum && !key.is_flags && !key.has_choices)
    return fail(error, "<aliases> can only be specified for keys with enumerated or flags types or after <choices>");
  return true;
}

bool key_state_add_alias(KeyState& key, std::string_view alias, std::string_view target,
                         YError* error) {
  std::string alias_text(alias);
  if (too_long(alias))
    return fail(error, string_printf("<alias value='%s'/> is longer than 65 bytes", alias_text.c_str()));
  // Members are looked up first and aliases second, which lets the message say which of the two
  // the name clashes with.
  if (strinfo_builder_find_string(key.strinfo, alias, false) >= 0) {
    if (key.is_enum)
      return fail(error, string_printf("<alias value='%s'/> given when '%s' is already a member of the enumerated type",
                                alias_text.c_str(), alias_text.c_str()));
    return fail(error, string_printf("<alias value='%s'/> given when <choice value='%s'/> was already given",
                              alias_text.c_str(), alias_text.c_str()));
  }
  if (strinfo_builder_find_string(key.strinfo, alias, true) >= 0)
    return fail(error, string_printf("<alias value='%s'/> already specified", alias_text.c_str()));
  // Fails when the target is not in the string info, so the alias mark below is set only for an
  // alias that was added.
  if (!strinfo_builder_append_alias(key.strinfo, alias, target))
    return fail(error, string_printf("alias target '%s' is not in %s", std::string(target).c_str(),
                              key.is_enum ? "enumerated type" : "<choices>"));
  key.has_aliases = true;
  return true;
}

bool key_state_end_aliases(KeyState& key, YError* error) {
  if (!key.has_aliases) return fail(error, "<aliases> must contain at least one <alias>");
  return true;
}

void key_state_check(KeyState& key) { key.checked = true; }


namespace {

// What the records of one schema share while they are laid out: the framing offsets of their
// containers, their type strings and the types made from them, which repeat from key to key.
struct RecordScratch {
  std::vector<size_t> offsets;
  // Record types by the default's type and the items present (the bounds of a range have the
  // default's type too): a key's record type is found by comparing a pointer and a few bits.
  struct KnownType {
    VariantType default_type;  // kept, so that the address of its string names it alone
    unsigned items;
    VariantType record;
  };
  std::deque<KnownType> types;  // grows without moving them: records refer to their types
  std::string text;

  static constexpr unsigned kTranslated = 1, kStrinfo = 2, kRange = 4;

  const VariantType& record_type(const KeyState& key) {
    const VariantType& type = key.default_value->type();
    unsigned items = (key.l10n ? kTranslated : 0) | (key.strinfo.empty() ? 0 : kStrinfo) | (key.range ? kRange : 0);
    for (const KnownType& known : types)
      if (&known.default_type.str() == &type.str() && known.items == items) return known.record;
    text.assign("(").append(type.str());
    if (items & kTranslated) text.append("(y(ys))");
    if (items & kStrinfo) text.append("(yau)");
    if (items & kRange) text.append("(y(").append(type.str()).append(type.str()).append("))");
    text.push_back(')');
    return types.emplace_back(KnownType{type, items, VariantType(text)}).record;
  }
};

void add_value(SerialisedBuilder& tuple, const Variant& value) {
  const VariantType& type = value.type();
  tuple.add_member(value.data(), type.alignment(), type.fixed_size() != 0);
}

// Appends the record item (tag, second) to `record`; `lay_out_second` appends the second
// member, which has `alignment` and is fixed-size when `fixed`, to the string it is given.
template <typename LayOut>
void add_tagged_item(SerialisedBuilder& record, RecordScratch& scratch, char tag, size_t alignment,
                     bool fixed, LayOut lay_out_second) {
  SerialisedBuilder item(record.begin_member(alignment), SerialisedBuilder::Kind::Tuple, scratch.offsets);
  item.add_member(std::string_view(&tag, 1), 1, true);
  lay_out_second(item.begin_member(alignment));
  item.end_member(fixed);
  item.finish();
  record.end_member(item.fixed());
}

// The record of `key` (not a child entry) laid out at the end of `out`, at an offset aligned
// to 8; returns the record's type.
//
// The record is laid out here directly in its serialised form instead of being assembled from
// typed values item by item: every key of every schema has one, and the items are few and of
// known shapes.
const VariantType& lay_out_record(KeyState& key, std::string& out, RecordScratch& scratch) {
  key_state_check(key);
  SerialisedBuilder record(out, SerialisedBuilder::Kind::Tuple, scratch.offsets);
  add_value(record, *key.default_value);

  // ('l', (category, text)), the text as written, stripped, behind its context.
  if (key.l10n) {
    add_tagged_item(record, scratch, 'l', 1, false, [&](std::string& bytes) {
      SerialisedBuilder pair(bytes, SerialisedBuilder::Kind::Tuple, scratch.offsets);
      pair.add_member(std::string_view(&key.l10n, 1), 1, true);
      std::string& text = pair.begin_member(1);
      if (key.l10n_context) text.append(*key.l10n_context).push_back('\004');
      std::string_view written;
      if (key.unparsed_default_value) written = *key.unparsed_default_value;
      text.append(ascii_strip(written)).push_back('\0');
      pair.end_member(false);
      pair.finish();
    });
  }

  // (tag, words): the string-info block's words in host order.
  if (!key.strinfo.empty()) {
    char tag = key.is_flags ? 'f' : key.is_enum ? 'e' : 'c';
    add_tagged_item(record, scratch, tag, 4, false, [&](std::string& bytes) {
      size_t start = bytes.size();
      bytes.append(key.strinfo);  // the block's bytes are its words, little-endian
      if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = start; i < bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
      }
    });
  }

  // ('r', (minimum, maximum)): both of the key's type, a basic fixed-size one.
  if (key.range) {
    const VariantType& bound = key.range->minimum.type();
    add_tagged_item(record, scratch, 'r', bound.alignment(), true, [&](std::string& bytes) {
      SerialisedBuilder bounds(bytes, SerialisedBuilder::Kind::Tuple, scratch.offsets);
      add_value(bounds, key.range->minimum);
      add_value(bounds, key.range->maximum);
      bounds.finish();
    });
  }
  record.finish();
  return scratch.record_type(key);
}

}  // namespace

Variant key_state_serialise(KeyState& key) {
  if (key.serialised) return *key.serialised;
  if (key.child_schema) {
    key.serialised = Variant::new_string(*key.child_schema);
    return *key.serialised;
  }
  std::string bytes;
  RecordScratch scratch;
  VariantType type = lay_out_record(key, bytes, scratch);
  key.serialised = *Variant::from_bytes(type, Bytes::take(std::move(bytes)), 0, std::string::npos, true);
  return *key.serialised;
}

struct KeyRecordWriter::Impl {
  // Records are laid out one call's worth at a time in `out`, then copied side by side into a
  // block, which their values share; a new block is started when one is full.
  static constexpr size_t kBlockSize = size_t(256) << 10;
  struct Placed {
    KeyState* key;
    const VariantType* type;
    size_t offset, size;
  };
  RecordScratch scratch;
  std::string out;
  std::vector<Placed> placed;
  std::shared_ptr<uint8_t[]> block;
  size_t used = 0, capacity = 0;
};

KeyRecordWriter::KeyRecordWriter() : impl_(std::make_unique<Impl>()) {}
KeyRecordWriter::~KeyRecordWriter() = default;

void KeyRecordWriter::serialise(std::span<KeyState* const> keys) {
  Impl& d = *impl_;
  d.out.clear();
  d.placed.clear();
  for (KeyState* key : keys) {
    if (key->serialised || key->child_schema) continue;
    d.out.resize((d.out.size() + 7) / 8 * 8, '\0');
    size_t offset = d.out.size();
    const VariantType& type = lay_out_record(*key, d.out, d.scratch);
    d.placed.push_back({key, &type, offset, d.out.size() - offset});
  }
  if (d.placed.empty()) return;
  size_t taken = (d.out.size() + 7) / 8 * 8;  // the next call's records start aligned as well
  if (taken > d.capacity - d.used) {
    d.capacity = std::max(Impl::kBlockSize, taken);
    d.block.reset(new uint8_t[d.capacity]);
    d.used = 0;
  }
  uint8_t* at = d.block.get() + d.used;
  std::memcpy(at, d.out.data(), d.out.size());
  d.used += taken;
  BytesRef shared = Bytes::borrow(at, d.out.size(), d.block);
  for (Impl::Placed& p : d.placed) p.key->serialised = *Variant::from_bytes(*p.type, shared, p.offset, p.size, true);
}

void key_state_serialise_all(std::span<KeyState* const> keys) { KeyRecordWriter().serialise(keys); }

}  // namespace yarvel

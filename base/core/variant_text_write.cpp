// Step 3 of parsing the text form: the value, written as the serialised form of its type.
#include <algorithm>
#include <cstring>
#include <string>

#include <yarvel/core/variant.h>

#include "base/core/little_endian.h"
#include "base/core/serialised_builder.h"
#include "base/core/variant_text_number.h"
#include "base/core/variant_text_tree.h"

namespace yarvel::detail::text_tree {

namespace {

// Writes the parsed value by walking the type and the flat node list together, appending bytes to
// one output string in a single pass. write picks a method by node kind, and the container methods
// call it back for the values inside with a greater depth. Nested containers share the output
// string and one vector of framing offsets. A method that returns false has recorded a failure
// first, and its callers stop and pass the false up, so the output is then left half written.
class ValueWriter {
 public:
  ValueWriter(const Tree& tree, const std::vector<BoxedType>& boxed, std::string& out)
      : text_(tree.source()), tree_(tree), boxed_(boxed), out_(out) {}

  // Writes the value at node `index` as `type`, `depth` container levels deep.
  bool write(const TypeNode* type, size_t index, unsigned depth);

  // Set whenever a method returns false, and empty after a complete write.
  std::optional<Failure> failure;

 private:
  // The first failure is kept. Its range is the whole value of the node, so for a prefix such as a
  // type keyword it also covers the value after it.
  bool fail(std::string message, size_t index) {
    if (!failure) failure = Failure{std::move(message), tree_.start(index), tree_.end(index)};
    return false;
  }
  // The steps before agreed that the node is of `type`; anything else is refused rather than
  // written wrongly.
  bool disagree(size_t index) { return fail("value does not match its inferred type", index); }

  bool write_array(const TypeNode* type, size_t index, unsigned depth);
  bool write_tuple(const TypeNode* type, size_t index, unsigned depth);
  bool write_braces(const TypeNode* type, size_t index, unsigned depth);
  bool write_variant(size_t index, unsigned depth);
  bool write_just(const TypeNode* type, size_t index, unsigned depth);
  bool write_number(size_t index, char letter);
  bool write_string(size_t index, char letter);
  bool unescape(size_t index);

  std::string_view text_;
  const Tree& tree_;
  const std::vector<BoxedType>& boxed_;
  std::string& out_;
  std::vector<size_t> ends_;  // framing offsets of the open containers, for SerialisedBuilder
};

bool ValueWriter::write(const TypeNode* type, size_t index, unsigned depth) {
  while (true) {
    // A plain value given for a maybe type is an implicit just: 5 as "mi" goes to write_just with
    // its own index, without stepping over a node. After "@mi" the loop comes back here at the 5
    // and does the same.
    if (type->letter == 'm' && !tree_.maybe_shaped(index)) return write_just(type, index, depth);
    switch (tree_.kind(index)) {
      case Kind::Annotation:
      case Kind::Keyword:
        ++index;  // the type already holds what the annotation said
        continue;
      case Kind::Just:
        if (type->letter != 'm') return disagree(index);
        return write_just(type, index + 1, depth);
      case Kind::Nothing:
        // Nothing is written as no bytes at all, which is why write_just must add a byte when its
        // value could be empty too.
        return type->letter == 'm' || disagree(index);
      case Kind::Boolean:
        if (type->letter != 'b') return disagree(index);
        out_.push_back(tree_.flags(index) ? 1 : 0);
        return true;
      case Kind::Number:
      case Kind::Special:
        if (!variant_type_letter_is_number(type->letter)) return disagree(index);
        return write_number(index, type->letter);
      case Kind::String:
        if (!is_string_letter(type->letter)) return disagree(index);
        return write_string(index, type->letter);
      case Kind::ByteString:
        // The content goes out as it is, with no terminator and no framing, which fits only an
        // array of bytes. Hence the whole type string is compared, not just its letter.
        if (type->str != "ay") return disagree(index);
        return unescape(index);
      case Kind::Array:
        return write_array(type, index, depth);
      case Kind::Tuple:
        return write_tuple(type, index, depth);
      case Kind::Dictionary:
      case Kind::Entry:
        return write_braces(type, index, depth);
      case Kind::Variant:
        if (type->letter != 'v') return disagree(index);
        return write_variant(index, depth);
      case Kind::Broken:
        break;
    }
    return disagree(index);
  }
}

// Just the value at `index` in a maybe of `type`.
bool ValueWriter::write_just(const TypeNode* type, size_t index, unsigned depth) {
  const TypeNode* element = type->children[0].get();
  if (!write(element, index, depth + 1)) return false;
  // A value of variable size may itself take no bytes, so this byte tells just from nothing. For
  // "just nothing" as "mmi" the inner maybe writes nothing and this adds one zero byte, while a
  // bare nothing stays empty.
  if (!element->fixed_size) out_.push_back('\0');
  return true;
}

// Containers are laid out by SerialisedBuilder; the values inside are written straight into the
// same string.
bool ValueWriter::write_array(const TypeNode* type, size_t index, unsigned depth) {
  if (type->letter != 'a') return disagree(index);
  const TypeNode* element = type->children[0].get();
  SerialisedBuilder array(out_, SerialisedBuilder::Kind::Array, ends_);
  size_t after = tree_.next(index);
  // Stepping with next() skips the subtree of each element. In [[1], [2]] the nodes are 0 Array, 1
  // Array, 2 Number, 3 Array, 4 Number, so the children of node 0 are 1 and 3; adding one would
  // take the inner numbers for elements.
  for (size_t child = index + 1; child < after; child = tree_.next(child)) {
    array.begin_member(element->alignment);
    if (!write(element, child, depth + 1)) return false;
    array.end_member(element->fixed_size != 0);
  }
  array.finish();
  return true;
}

bool ValueWriter::write_tuple(const TypeNode* type, size_t index, unsigned depth) {
  if (type->letter != '(') return disagree(index);
  SerialisedBuilder tuple(out_, SerialisedBuilder::Kind::Tuple, ends_);
  size_t n = type->children.size();
  size_t k = 0;
  size_t after = tree_.next(index);
  for (size_t child = index + 1; child < after; child = tree_.next(child), ++k) {
    // Checked before children[k] is read, so a tuple with too many items never indexes past the
    // type; too few are caught after the loop.
    if (k == n) return disagree(index);
    const TypeNode* member = type->children[k].get();
    tuple.begin_member(member->alignment);
    if (!write(member, child, depth + 1)) return false;
    tuple.end_member(member->fixed_size != 0);
  }
  if (k != n) return disagree(index);
  tuple.finish();
  return true;
}

// A dictionary (type "a{..}") or one dictionary entry (type "{..}").
bool ValueWriter::write_braces(const TypeNode* type, size_t index, unsigned depth) {
  bool dict = type->letter == 'a';
  const TypeNode* entry = dict ? type->children[0].get() : type;
  size_t after = tree_.next(index);
  // Refuses an array type whose element is not an entry, a dictionary node for an entry type or
  // the reverse, and a single entry with nothing inside. An empty dictionary passes and simply
  // gets no members.
  if (entry->letter != '{' || dict != (tree_.kind(index) == Kind::Dictionary) || (!dict && index + 1 == after)) {
    return disagree(index);
  }
  const TypeNode* key = entry->children[0].get();
  const TypeNode* value = entry->children[1].get();
  // A dictionary is two containers, the array and the entry. Both must count, since write_variant
  // checks the depth it is given against the limit.
  unsigned inner = depth + (dict ? 2 : 1);
  SerialisedBuilder entries(out_, SerialisedBuilder::Kind::Array, ends_);
  size_t child = index + 1;
  while (child < after) {
    if (dict) entries.begin_member(entry->alignment);
    SerialisedBuilder pair(out_, SerialisedBuilder::Kind::Tuple, ends_);
    pair.begin_member(key->alignment);
    if (!write(key, child, inner)) return false;
    pair.end_member(key->fixed_size != 0);
    child = tree_.next(child);
    // Keys and values are siblings in turn, so an odd number of them leaves a key without its
    // value.
    if (child == after) return disagree(index);
    pair.begin_member(value->alignment);
    if (!write(value, child, inner)) return false;
    pair.end_member(value->fixed_size != 0);
    pair.finish();
    child = tree_.next(child);
    // A single entry is just the pair, so the array builder gets no member and is not finished.
    // Nodes left over after the value are refused.
    if (!dict) return child == after || disagree(index);
    entries.end_member(entry->fixed_size != 0);
  }
  entries.finish();
  return true;
}

bool ValueWriter::write_variant(size_t index, unsigned depth) {
  // The binary search needs boxed_ to be in ascending node order.
  auto found = std::lower_bound(boxed_.begin(), boxed_.end(), index,
                                [](const BoxedType& boxed, size_t at) { return boxed.node < at; });
  if (found == boxed_.end() || found->node != index || !found->type) return disagree(index);
  const TypeRef& inner = found->type;
  // Values read back boxed values only this deep (deeper ones read as the unit).
  if (depth + 1 + inner->depth > VARIANT_MAX_DEPTH) return fail(NESTED_TOO_DEEPLY, index);
  if (!write(inner.get(), index + 1, depth + 1)) return false;
  // The type string follows the value after a zero byte: <true> becomes 01 00 'b'.
  out_.push_back('\0');
  out_ += inner->str;
  return true;
}

bool ValueWriter::unescape(size_t index) {
  std::string_view quoted = tree_.text(index);
  // An offset into the whole text, past the opening quote and a possible b, so that escape errors
  // can give exact ranges. For b'x' at offset 0 it is 2, and the content is 4 - 1 - 2 = 1 byte
  // long.
  size_t content = tree_.start(index) + (tree_.kind(index) == Kind::ByteString ? 2 : 1);
  std::string_view text = text_.substr(content, tree_.start(index) + quoted.size() - 1 - content);
  if (!(tree_.flags(index) & HAS_ESCAPES)) {
    out_.append(text);
    return true;
  }
  size_t i = 0;
  while (i < text.size()) {
    size_t slash = text.find('\\', i);
    if (slash == std::string_view::npos) {
      out_.append(text.substr(i));
      break;
    }
    out_.append(text.substr(i, slash - i));
    // Relies on the leaf ending at an unescaped quote, so that a backslash in the content has a
    // character after it.
    char e = text[slash + 1];
    i = slash + 2;
    switch (e) {
      case 'n': out_.push_back('\n'); break;
      case 't': out_.push_back('\t'); break;
      case 'r': out_.push_back('\r'); break;
      case 'b': out_.push_back('\b'); break;
      case 'f': out_.push_back('\f'); break;
      case 'v': out_.push_back('\v'); break;
      case 'a': out_.push_back('\a'); break;
      case 'u':
      case 'U': {
        size_t digits = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        size_t at = content + slash;
        auto fail_escape = [&](const char* message, size_t end) {
          if (!failure) failure = Failure{message, at, end};
          return false;
        };
        if (i + digits > text.size()) return fail_escape("invalid unicode escape", content + text.size());
        for (size_t k = 0; k < digits; ++k) {
          if (!ascii_isxdigit(text[i + k])) return fail_escape("invalid unicode escape", at + 2 + digits);
          cp = (cp << 4) | static_cast<uint32_t>(ascii_digit_value(text[i + k]));
        }
        // Surrogates and values above 0x10ffff have no UTF-8 form. Zero is refused here for byte
        // strings as well.
        if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
          return fail_escape("invalid unicode character", at + 2 + digits);
        }
        utf8_append(out_, cp);
        i += digits;
        break;
      }
      default:
        // \\, \', \" and any other character stand for themselves.
        out_.push_back(e);
        break;
    }
  }
  return true;
}

bool ValueWriter::write_string(size_t index, char letter) {
  // The output already holds earlier values, so the checks below look only at what is added from
  // here.
  size_t start = out_.size();
  if (!unescape(index)) return false;
  // Points into the output, so it must not be used after the push_back below, which may move the
  // buffer.
  std::string_view written(out_.data() + start, out_.size() - start);
  if (std::memchr(written.data(), 0, written.size()) != nullptr) {
    return fail("strings may not contain NUL characters", index);
  }
  if (letter == 's' && !detail::utf8_valid(written)) return fail("invalid UTF-8 in string", index);
  if (letter == 'o' && !Variant::is_object_path(written)) return fail("not a valid object path", index);
  if (letter == 'g' && !Variant::is_signature(written)) return fail("not a valid signature", index);
  out_.push_back('\0');
  return true;
}

bool ValueWriter::write_number(size_t index, char letter) {
  std::string_view text = tree_.text(index);
  uint8_t flags = tree_.flags(index);
  // Marking inf and nan as fractions makes the integer types refuse them below.
  if (tree_.kind(index) == Kind::Special) flags |= NUM_SPECIAL | NUM_FRACTION;
  auto integer_failure = [&](NumberRead read) {
    return fail(read == NumberRead::OutOfRange ? "number out of range" : "invalid number", index);
  };
  if (letter == 'd') {
    double value;
    if (flags & (NUM_HEX | NUM_OCTAL)) {
      uint64_t magnitude;
      NumberRead read = read_integer_magnitude(text, flags, magnitude);
      if (read != NumberRead::Ok) return integer_failure(read);
      // Hexadecimal and octal go through the integer reader and are then converted: -017 gives
      // magnitude 15 and is written as -15.0.
      value = static_cast<double>(magnitude);
      if (flags & NUM_NEGATIVE) value = -value;
    } else {
      NumberRead read = read_double(text, flags, value);
      if (read == NumberRead::OutOfRange) return fail("number out of range for type 'd'", index);
      if (read != NumberRead::Ok) return fail("invalid number", index);
    }
    append_le(out_, value);
    return true;
  }
  if (flags & NUM_FRACTION) return fail(std::string("not an integer, as type '") + letter + "' requires", index);
  uint64_t magnitude;
  NumberRead read = read_integer_magnitude(text, flags, magnitude);
  if (read != NumberRead::Ok) return integer_failure(read);
  // Minus zero counts as plain zero for the integer types.
  bool negative = (flags & NUM_NEGATIVE) && magnitude != 0;
  if (!integer_fits(letter, negative, magnitude)) {
    return fail(std::string("number out of range for type '") + letter + "'", index);
  }
  // Two's complement in unsigned arithmetic, so the lowest 64-bit value does not overflow. The
  // casts below keep the low bits: -300 as 'n' has magnitude 0x012C and is written as 0xFED4,
  // bytes D4 FE.
  uint64_t bits = negative ? ~magnitude + 1 : magnitude;
  switch (letter) {
    case 'y': out_.push_back(static_cast<char>(bits)); break;
    case 'n': case 'q': append_le(out_, static_cast<uint16_t>(bits)); break;
    case 'i': case 'u': case 'h': append_le(out_, static_cast<uint32_t>(bits)); break;
    default: append_le(out_, bits); break;
  }
  return true;
}

}  // namespace

std::optional<Failure> write_value(const Tree& tree, const TypeNode* type, const std::vector<BoxedType>& boxed,
                                   std::string& out) {
  ValueWriter writer(tree, boxed, out);
  // The result can be dropped because false comes with failure set. Node 0 is the value itself, at
  // depth 0.
  writer.write(type, 0, 0);
  return std::move(writer.failure);
}

}  // namespace yarvel::detail::text_tree

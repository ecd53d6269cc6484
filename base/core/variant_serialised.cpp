/*
 * Splits serialised values into slices for their children, and rewrites values in normal form or
 * with the byte order of their numbers reversed. Children are found from the type and the stored
 * offsets, and slices point into the caller's bytes without owning them. Framing that does not add
 * up is not an error: an array reads as empty, and a bad member becomes an empty slice.
 * write_normal() turns such slices into default values, and is_normal() compares its output with
 * the input. The nesting depth is passed down so that boxed types cannot exceed the limit.
 */
#include "base/core/variant_serialised.h"

#include <algorithm>
#include <cstring>

#include <yarvel/core/variant.h>

#include "base/core/tricks.h"

namespace yarvel::detail {

namespace {

// alignment must be a power of two, since the mask clears the low bits: 5 aligned to 4 is (5 + 3)
// & ~3 = 8.
size_t align_up(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }


}  // namespace

// Tuple and dict entry members: each member's slice, laid out as the writer lays them out.
void tuple_members(const TypeNode* type, Slice data, Slice* out) {
  // out must have room for one slice per member.
  const auto& members = type->children;
  size_t n = members.size();
  if (type->fixed_size && data.size != type->fixed_size) {
    // A fixed-size value of the wrong size reads as the default, every member included.
    std::fill(out, out + n, Slice{});
    return;
  }
  size_t offsets = 0;
  for (size_t i = 0; i < n; ++i) {
    // Only variable-size members before the last one have a stored offset; fixed sizes are known,
    // and the last member ends where the offsets begin. So (sis) stores one offset.
    if (members[i]->fixed_size == 0 && i + 1 < n) ++offsets;
  }
  size_t width = offsets ? offset_width_for_size(data.size) : 0;
  // Member data ends at limit. When the bytes cannot even hold the offsets, limit is 0 and broken
  // turns every member into an empty slice.
  size_t limit = data.size >= offsets * width ? data.size - offsets * width : 0;
  bool broken = data.size < offsets * width;
  size_t pos = 0;
  size_t next_offset = 0;
  for (size_t i = 0; i < n; ++i) {
    const TypeNode* member = members[i].get();
    size_t start = align_up(pos, member->alignment);
    size_t end;
    if (member->fixed_size) {
      end = start + member->fixed_size;
    } else if (i + 1 == n) {
      end = limit;
    } else {
      ++next_offset;
      // Offsets are stored in reverse, the first member's at the very end. Take (sis) with
      // one-byte offsets and 11 bytes: limit is 10 and the last byte says 3, so the members are 0
      // to 3, 4 to 8 after one byte of padding, and 8 to 10.
      end = broken ? 0 : read_offset(data.data + data.size - next_offset * width, width);
    }
    // A member that fails leaves pos where it was, so the next one is placed after the last good
    // member.
    if (!broken && start <= end && end <= limit) {
      out[i] = {data.data + start, end - start};
      pos = end;
    } else {
      out[i] = {nullptr, 0};
    }
  }
}

namespace {

void member_slices(const TypeNode* type, Slice data, std::vector<Slice>& out) {
  size_t first = out.size();
  out.resize(first + type->children.size());
  // The pointer is taken after the resize, which may move the storage. Slices already in out stay
  // in front.
  tuple_members(type, data, out.data() + first);
}

// Reads the framing of a variable-size array: the number of elements and where the offsets
// start. False when the framing does not make sense (the array then reads as empty).
bool array_framing(Slice data, size_t& n, size_t& width, size_t& offsets_start) {
  if (data.size == 0) return false;
  width = offset_width_for_size(data.size);
  if (data.size < width) return false;
  // The last offset is the end of the last element and so also the start of the offsets. Seven
  // bytes with one-byte offsets 2 and 5 give a table of 7 - 5 = 2 bytes, hence two elements.
  uint64_t last_end = read_offset(data.data + data.size - width, width);
  // Must come before the subtraction, which would wrap round for an offset past the end.
  if (last_end > data.size) return false;
  size_t table = data.size - last_end;
  if (table % width != 0) return false;
  n = table / width;
  offsets_start = last_end;
  return n > 0;
}

// Element of a variable-size array between the previous element's end and its own end.
Slice array_element(Slice data, size_t table, size_t alignment, uint64_t prev, uint64_t end) {
  // An element may not reach into the offsets.
  if (prev > table || end > table) return {};
  size_t start = align_up(static_cast<size_t>(prev), alignment);
  // Padding can push the start past the end, and the length below would then wrap round.
  if (start > end) return {};
  return {data.data + start, static_cast<size_t>(end) - start};
}

}  // namespace

void container_children(const TypeNode* type, Slice data, std::vector<Slice>& out) {
  switch (type->letter) {
    case 'a': {
      const TypeNode* element = type->children[0].get();
      if (element->fixed_size) {
        // A size that is not a whole number of elements gives no children, not a shortened list.
        if (data.size % element->fixed_size != 0) return;
        size_t n = data.size / element->fixed_size;
        out.reserve(out.size() + n);
        for (size_t i = 0; i < n; ++i) {
          out.push_back({data.data + i * element->fixed_size, element->fixed_size});
        }
        return;
      }
      size_t n, width, table;
      if (!array_framing(data, n, width, table)) return;
      out.reserve(out.size() + n);
      uint64_t prev = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t end = read_offset(data.data + table + i * width, width);
        out.push_back(array_element(data, table, element->alignment, prev, end));
        // Moves on even when the element was bad, so the next one starts from the stored offset,
        // just as container_child() reads it.
        prev = end;
      }
      return;
    }
    case 'm': {
      const TypeNode* element = type->children[0].get();
      if (element->fixed_size) {
        // A fixed-size child is present only when the size matches exactly; any other size reads
        // as nothing.
        if (data.size == element->fixed_size) out.push_back(data);
      } else if (data.size > 0) {
        // The last byte is an extra one that tells a present but empty child from nothing. A
        // present empty string is two zero bytes, of which the child gets the first.
        out.push_back({data.data, data.size - 1});
      }
      return;
    }
    case '(':
    case '{':
      member_slices(type, data, out);
      return;
    case 'v':
      // A box yields one child even when its type cannot be read; the slice is then empty.
      out.push_back(variant_parts(data, 0).child);
      return;
    default:
      return;
  }
}

// Must give the same number as container_children() adds, by the same size and framing tests, but
// without building the slices.
size_t container_n_children(const TypeNode* type, Slice data) {
  switch (type->letter) {
    case 'a': {
      const TypeNode* element = type->children[0].get();
      if (element->fixed_size) {
        return data.size % element->fixed_size == 0 ? data.size / element->fixed_size : 0;
      }
      size_t n, width, table;
      return array_framing(data, n, width, table) ? n : 0;
    }
    case 'm': {
      const TypeNode* element = type->children[0].get();
      return element->fixed_size ? (data.size == element->fixed_size ? 1 : 0) : (data.size > 0 ? 1 : 0);
    }
    case '(':
    case '{':
      return type->children.size();
    case 'v':
      return 1;
    default:
      return 0;
  }
}

Slice container_child(const TypeNode* type, Slice data, size_t index) {
  if (type->letter == 'a') {
    const TypeNode* element = type->children[0].get();
    if (element->fixed_size) {
      if (data.size % element->fixed_size != 0 || index >= data.size / element->fixed_size) return {};
      return {data.data + index * element->fixed_size, element->fixed_size};
    }
    size_t n, width, table;
    if (!array_framing(data, n, width, table) || index >= n) return {};
    // Two offsets are enough to place one element, so indexing an array does not visit the others.
    uint64_t end = read_offset(data.data + table + index * width, width);
    uint64_t prev = index ? read_offset(data.data + table + (index - 1) * width, width) : 0;
    return array_element(data, table, element->alignment, prev, end);
  }
  // The other containers are split in full. An index past the end gives an empty slice.
  std::vector<Slice> all;
  container_children(type, data, all);
  return index < all.size() ? all[index] : Slice{};
}

VariantParts variant_parts(Slice data, unsigned depth) {
  VariantParts parts;
  if (data.size == 0) return parts;
  const uint8_t* zero = nullptr;
  // Searches from the end because the child may hold zero bytes while the type string after it has
  // none. An int32 5 in little-endian order is 05 00 00 00 00 'i': the last zero is at index 4,
  // leaving four child bytes and the type "i".
  for (size_t i = data.size; i-- > 0;) {
    if (data.data[i] == 0) {
      zero = data.data + i;
      break;
    }
  }
  if (!zero) return parts;
  size_t split = static_cast<size_t>(zero - data.data);
  std::string_view text(reinterpret_cast<const char*>(zero + 1), data.size - split - 1);
  TypeRef type = type_node_parse(text);
  // The box counts as one level on top of the nesting inside its type. Refusing types that go too
  // deep here bounds the recursion of the functions that follow boxes.
  if (!type || !type->definite || depth + 1 + type->depth > VARIANT_MAX_DEPTH) return parts;
  parts.type = std::move(type);
  parts.child = {data.data, split};
  return parts;
}

// Returns the number of bytes used, or 0 for bad or cut-off input, in which case code_point is not
// written.
size_t utf8_decode(std::string_view text, uint32_t* code_point) {
  if (text.empty()) return 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t length;
  uint32_t cp, least;
  // 0xc0 and 0xc1 are left out because they could only begin overlong forms, and leads above 0xf4
  // would pass 0x10ffff.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, cp = lead & 0x1f, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, cp = lead & 0x0f, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: c3 a9 gives 3, then (3 << 6) | 0x29 = 0xe9.
    cp = (cp << 6) | (byte(k) & 0x3f);
  }
  // least catches overlong forms: e0 80 80 decodes to 0, below the 0x800 that needs three bytes.
  // Surrogates are refused as well.
  if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  *code_point = cp;
  return length;
}

bool utf8_valid(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  // Looked up once per process. The switch changes only the speed, as the loop below accepts the
  // same ASCII bytes one at a time.
  static const bool ascii_runs = trick_enabled("ascii-runs");
  while (i < n) {
    // Runs of ASCII go eight bytes at a time.
    while (ascii_runs && i + 8 <= n) {
      uint64_t word;
      // memcpy allows a load from an address that is not aligned for a uint64_t.
      std::memcpy(&word, s + i, 8);
      // A set top bit in any of the eight bytes ends the run, whatever the byte order. The byte
      // loop then takes the ASCII bytes in front of it.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp;
    size_t len = utf8_decode(text.substr(i), &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The inverse of utf8_decode() for valid code points: 0xe9 becomes c3 a9. Range and surrogates are
// not checked here.
void utf8_append(std::string& out, uint32_t code_point) {
  uint32_t cp = code_point;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

bool string_slice_valid(char letter, Slice data) {
  // The terminator is part of the slice, so an empty slice is not a valid string, while a single
  // zero byte is the empty one.
  if (data.size == 0 || data.data[data.size - 1] != 0) return false;
  std::string_view text(reinterpret_cast<const char*>(data.data), data.size - 1);
  if (text.find('\0') != std::string_view::npos) return false;
  if (letter == 'o') return Variant::is_object_path(text);
  if (letter == 'g') return Variant::is_signature(text);
  return utf8_valid(text);
}

// Appends to out and does not clear it. The trusted flag covers only this call: children are
// passed false and rebuilt, since their slices may be empty or malformed.
void write_normal(const TypeNode* type, Slice data, bool trusted, unsigned depth, std::string& out) {
  if (trusted) {
    out.append(reinterpret_cast<const char*>(data.data), data.size);
    return;
  }
  if (type->fixed_size) {
    if (data.size != type->fixed_size) {
      out.append(type->fixed_size, '\0');
      return;
    }
    if (type->letter == 'b') {
      // Any nonzero byte reads as true but is written as 1, so 0xff becomes 01.
      out.push_back(data.data[0] ? 1 : 0);
      return;
    }
    // Every bit pattern of a number is normal. Fixed-size tuples and entries go on to the switch,
    // because their members and padding may still need rewriting.
    if (variant_type_letter_is_number(type->letter)) {
      out.append(reinterpret_cast<const char*>(data.data), data.size);
      return;
    }
  }
  switch (type->letter) {
    case 's':
    case 'o':
    case 'g':
      if (string_slice_valid(type->letter, data)) {
        out.append(reinterpret_cast<const char*>(data.data), data.size);
      } else if (type->letter == 'o') {
        // The length is given because append would otherwise stop at the zero and lose the
        // terminator.
        out.append("/\0", 2);
      } else {
        out.push_back('\0');
      }
      return;
    case 'v': {
      VariantParts parts = variant_parts(data, depth);
      if (!parts.type) {
        // The default box holds an empty tuple: one zero byte for the child, one as separator,
        // then the type "()".
        out.append("\0\0()", 4);
        return;
      }
      write_normal(parts.type.get(), parts.child, false, depth + 1, out);
      out.push_back('\0');
      out += parts.type->str;
      return;
    }
    case 'm': {
      const TypeNode* element = type->children[0].get();
      size_t n = container_n_children(type, data);
      if (n == 0) return;
      std::vector<Slice> slices;
      container_children(type, data, slices);
      write_normal(element, slices[0], false, depth + 1, out);
      // The extra byte that container_children() strips from a variable-size child.
      if (!element->fixed_size) out.push_back('\0');
      return;
    }
    case 'a': {
      const TypeNode* element = type->children[0].get();
      // Number elements need no rewriting, so the whole array is copied at once. A size that does
      // not divide evenly reads as empty and writes nothing.
      if (element->fixed_size && variant_type_letter_is_number(element->letter)) {
        if (data.size % element->fixed_size == 0) {
          out.append(reinterpret_cast<const char*>(data.data), data.size);
        }
        return;
      }
      std::vector<Slice> slices;
      container_children(type, data, slices);
      SerialisedBuilder array(out, SerialisedBuilder::Kind::Array);
      for (const Slice& slice : slices) {
        // Each child is written straight into the string that begin_member() returns, and
        // end_member() must follow before the next begins. finish() comes after the last one.
        write_normal(element, slice, false, depth + 1, array.begin_member(element->alignment));
        array.end_member(element->fixed_size != 0);
      }
      array.finish();
      return;
    }
    case '(':
    case '{': {
      std::vector<Slice> slices;
      member_slices(type, data, slices);
      SerialisedBuilder tuple(out, SerialisedBuilder::Kind::Tuple);
      const auto& members = type->children;
      for (size_t i = 0; i < members.size(); ++i) {
        // A member that could not be read arrives as an empty slice and is written as its type's
        // default, so the tuple keeps all its members.
        write_normal(members[i].get(), slices[i], false, depth + 1, tuple.begin_member(members[i]->alignment));
        tuple.end_member(members[i]->fixed_size != 0);
      }
      tuple.finish();
      return;
    }
    default:
      return;
  }
}

bool is_normal(const TypeNode* type, Slice data, unsigned depth) {
  std::string normal;
  normal.reserve(data.size);
  // Bytes are normal exactly when rewriting them changes nothing. A boolean stored as 02 is
  // rewritten as 01, so it is not.
  write_normal(type, data, false, depth, normal);
  return normal.size() == data.size &&
         (data.size == 0 || std::memcmp(normal.data(), data.data, data.size) == 0);
}

namespace {

void swap_bytes(uint8_t* at, size_t width) { std::reverse(at, at + width); }

// Reverses numbers where they lie, so no size changes. Strings, offsets and boxed type strings are
// not touched, which keeps the framing readable during the walk.
void swap_in_place(const TypeNode* type, uint8_t* data, size_t size, unsigned depth) {
  if (variant_type_letter_is_number(type->letter)) {
    // A number of the wrong size is left alone, as there is no whole value to reverse.
    if (size == type->fixed_size && size > 1) swap_bytes(data, size);
    return;
  }
  switch (type->letter) {
    case 'a': {
      const TypeNode* element = type->children[0].get();
      if (variant_type_letter_is_number(element->letter)) {
        size_t width = element->fixed_size;
        if (width > 1 && size % width == 0) {
          for (size_t i = 0; i < size; i += width) swap_bytes(data + i, width);
        }
        return;
      }
      [[fallthrough]];
    }
    case 'm':
    case '(':
    case '{': {
      std::vector<Slice> slices;
      container_children(type, {data, size}, slices);
      for (size_t i = 0; i < slices.size(); ++i) {
        // Arrays and maybes have one element type for all children; tuples and entries have one
        // per position.
        const TypeNode* child =
            type->letter == 'a' || type->letter == 'm' ? type->children[0].get() : type->children[i].get();
        if (slices[i].data) {
          // The slices point into data, which is writable here, so casting away const is allowed.
          swap_in_place(child, const_cast<uint8_t*>(slices[i].data), slices[i].size, depth + 1);
        }
      }
      return;
    }
    case 'v': {
      VariantParts parts = variant_parts({data, size}, depth);
      // The boxed child starts at the first byte of the box, so data is passed on with the shorter
      // size.
      if (parts.type) swap_in_place(parts.type.get(), data, parts.child.size, depth + 1);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void write_swapped(const TypeNode* type, Slice data, unsigned depth, std::string& out) {
  size_t base = out.size();
  out.append(reinterpret_cast<const char*>(data.data), data.size);
  // out may already hold bytes, so the copy starts at base. Its address is taken after the append,
  // which may have moved the string.
  swap_in_place(type, reinterpret_cast<uint8_t*>(out.data() + base), data.size, depth);
}

}  // namespace yarvel::detail

// Printing walks the serialised bytes of the value and appends to one string, growing it in

#include "base/core/variant_access.h"
// large steps. Only the first element of a container is annotated: the others share its type.
#include <yarvel/core/variant_text_print.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "base/core/variant_serialised.h"
#include "base/core/variant_text_number.h"

namespace yarvel {

using Access = detail::VariantAccess;

using detail::Slice;
using detail::TypeNode;

namespace {

// The bytes from cur to lim are the unwritten rest of out's buffer, so out.size() counts slack
// until finish() runs. start() has to come before the first put and finish() after the last.
struct Printer {
  // Output goes straight into `out`'s buffer, grown in large steps; finish() trims it.
  std::string& out;
  char* cur = nullptr;
  char* lim = nullptr;
  // When set, string_of() takes non-empty string slices without running the validity check on
  // them.
  bool trusted;
  bool annotations;  // the whole print is annotated: boxed values always carry their types
  std::deque<std::vector<Slice>> scratch;  // one list per nesting level; deque keeps references
  std::FILE* sink = nullptr;  // when set, a full buffer is written there instead of growing

  void start(size_t estimate) {
    size_t used = out.size();
    out.resize(used + estimate + 64);
    cur = out.data() + used;
    lim = out.data() + out.size();
  }
  // With a sink, the buffer is written out and reused from its beginning, and lim stays right
  // because out is not resized. Only a request larger than the whole buffer goes on to the resize
  // below.
  void grow(size_t n) {
    size_t used = static_cast<size_t>(cur - out.data());
    if (sink) {
      std::fwrite(out.data(), 1, used, sink);
      cur = out.data();
      used = 0;
      if (n <= out.size()) return;
    }
    // Doubling keeps the number of copies low, and the second term covers one long put. With 64
    // bytes all used and n = 1, the new size is max(128, 321) = 321. cur and lim are set again
    // because resize may move the buffer.
    out.resize(std::max(out.size() * 2, used + n + 256));
    cur = out.data() + used;
    lim = out.data() + out.size();
  }
  void put(char c) {
    if (cur == lim) grow(1);
    *cur++ = c;
  }
  void put(std::string_view text) {
    if (static_cast<size_t>(lim - cur) < text.size()) grow(text.size());
    std::memcpy(cur, text.data(), text.size());
    cur += text.size();
  }
  // Cuts the slack off out, or with a sink writes the last partial buffer and leaves out empty.
  void finish() {
    if (sink) std::fwrite(out.data(), 1, static_cast<size_t>(cur - out.data()), sink);
    out.resize(sink ? 0 : static_cast<size_t>(cur - out.data()));
  }

  // Numbers are stored little-endian, so big-endian hosts reverse the bytes. A slice of the wrong
  // size reads as zero, and memcpy lets the data sit at an unaligned address.
  template <typename T>
  static T load(Slice s) {
    T value{};
    if (s.size != sizeof(T)) return value;
    std::memcpy(&value, s.data, sizeof(T));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
      auto* b = reinterpret_cast<uint8_t*>(&value);
      std::reverse(b, b + sizeof(T));
    }
    return value;
  }

  template <typename T>
  void integer(T value) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars always has room
    // here.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    put(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
  }

  void real(double value) {
    char buffer[detail::DOUBLE_TEXT_MAX];
    put(std::string_view(buffer, detail::format_double(value, buffer)));
  }

  // The first pass looks for anything that needs care, so that ordinary text is copied in one
  // piece. Bytes from 0x80 up count as ordinary and pass through unchanged.
  void quoted(std::string_view text, bool bytes) {
    bool plain = true;
    bool has_single = false;
    for (char ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f || c == '\\' || c == '\'' || c == '"') {
        plain = false;
        has_single = has_single || c == '\'';
      }
    }
    if (bytes) put('b');
    if (plain) {
      put('\'');
      put(text);
      put('\'');
      return;
    }
    // Double quotes are used only when the text holds a single quote: it's becomes "it's". Only
    // the quote in use is escaped, so a text with just double quotes keeps them bare inside single
    // quotes.
    char quote = has_single ? '"' : '\'';
    put(quote);
    // run is where the text not yet written begins. For a, newline, b the loop writes "a" at i =
    // 1, sets run to 2 and adds \n; the put after the loop writes "b".
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != 0x7f && c != '\\' && c != static_cast<unsigned char>(quote)) continue;
      put(text.substr(run, i - run));
      run = i + 1;
      put('\\');
      switch (c) {
        case '\n': put('n'); break;
        case '\t': put('t'); break;
        case '\r': put('r'); break;
        case '\b': put('b'); break;
        case '\f': put('f'); break;
        case '\v': put('v'); break;
        case '\a': put('a'); break;
        case '\\': case '\'': case '"': put(static_cast<char>(c)); break;
        default: {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "u%04x", c);
          put(buffer);
        }
      }
    }
    put(text.substr(run));
    put(quote);
  }

  // "@TYPE ", for the values whose text alone does not say their type (empty containers, nothing).
  void type_annotation(const TypeNode* type) {
    put('@');
    put(type->str);
    put(' ');
  }

  // Drops the terminating byte from the view. The size test keeps an empty slice off the unchecked
  // route, where size - 1 would wrap around. A slice that fails validation prints as "/" for an
  // object path and as empty text for the other letters.
  std::string_view string_of(char letter, Slice s) {
    if ((trusted && s.size > 0) || detail::string_slice_valid(letter, s)) {
      return {reinterpret_cast<const char*>(s.data), s.size - 1};
    }
    return letter == 'o' ? "/" : "";
  }

  // Clears the list but keeps its capacity for the next container at this level. A caller still
  // using its own list must therefore recurse with a higher level.
  std::vector<Slice>& slices_at(unsigned level) {
    while (scratch.size() <= level) scratch.emplace_back();
    scratch[level].clear();
    return scratch[level];
  }

  // depth is the nesting handed to variant_parts() and starts at the value's own depth, while
  // level only picks the scratch list and starts at 0. annotate applies to this value alone.
  void print(const TypeNode* type, Slice s, bool annotate, unsigned depth, unsigned level) {
    switch (type->letter) {
      // A slice that is not exactly one byte long prints as false.
      case 'b': put((s.size == 1 && s.data[0]) ? "true" : "false"); return;
      case 'y': {
        if (annotate) put("byte ");
        uint8_t v = load<uint8_t>(s);
        static const char digits[] = "0123456789abcdef";
        put("0x");
        put(digits[v >> 4]);
        put(digits[v & 15]);
        return;
      }
      case 'n': if (annotate) put("int16 "); integer(load<int16_t>(s)); return;
      case 'q': if (annotate) put("uint16 "); integer(load<uint16_t>(s)); return;
      // A bare integer stands for int32, so this case adds no prefix even when annotate is set.
      case 'i': integer(load<int32_t>(s)); return;
      case 'u': if (annotate) put("uint32 "); integer(load<uint32_t>(s)); return;
      case 'x': if (annotate) put("int64 "); integer(load<int64_t>(s)); return;
      case 't': if (annotate) put("uint64 "); integer(load<uint64_t>(s)); return;
      case 'h': if (annotate) put("handle "); integer(load<int32_t>(s)); return;
      case 'd': real(load<double>(s)); return;
      case 's': quoted(string_of('s', s), false); return;
      case 'o': if (annotate) put("objectpath "); quoted(string_of('o', s), false); return;
      case 'g': if (annotate) put("signature "); quoted(string_of('g', s), false); return;
      case 'v': {
        detail::VariantParts parts = detail::variant_parts(s, depth);
        put('<');
        // Passes annotations, not annotate, because the contents of a box can differ in type from
        // its neighbours: two boxed uint32 in an array print as [<uint32 1>, <uint32 2>]. Without
        // a type, the box prints as <()>.
        if (parts.type) {
          print(parts.type.get(), parts.child, annotations, depth + 1, level + 1);
        } else {
          put("()");
        }
        put('>');
        return;
      }
      case 'm': {
        std::vector<Slice>& kids = slices_at(level);
        detail::container_children(type, s, kids);
        if (kids.empty()) {
          if (annotate) type_annotation(type);
          put("nothing");
          return;
        }
        put("just ");
        Slice only = kids[0];
        // The child carries the annotation, as in "just uint32 5"; only the empty case has to name
        // the whole maybe type.
        print(type->children[0].get(), only, annotate, depth + 1, level + 1);
        return;
      }
      case 'a':
        array(type, s, annotate, depth, level);
        return;
      case '(':
      case '{': {
        size_t n = type->children.size();
        // Up to eight members fit on the stack, and wider tuples use a vector. tuple_members()
        // fills one slice per child type, so kids needs n slots.
        Slice few[8];
        std::vector<Slice> many;
        Slice* kids = few;
        if (n > 8) {
          many.resize(n);
          kids = many.data();
        }
        detail::tuple_members(type, s, kids);
        put(type->letter);
        for (size_t k = 0; k < n; ++k) {
          if (k) put(", ");
          print(type->children[k].get(), kids[k], annotate, depth + 1, level + 1);
        }
        // A tuple of one is written with a trailing comma, as in (5,).
        if (type->letter == '(' && n == 1) put(',');
        put(type->letter == '(' ? ')' : '}');
        return;
      }
      default:
        return;
    }
  }

  void array(const TypeNode* type, Slice s, bool annotate, unsigned depth, unsigned level) {
    const TypeNode* element = type->children[0].get();
    // A non-empty byte array of printable ASCII prints as b'ab'. One byte outside 0x20 to 0x7e
    // sends the whole array to the list form below.
    if (element->letter == 'y' && s.size > 0) {
      bool printable = true;
      for (size_t k = 0; k < s.size && printable; ++k) printable = s.data[k] >= 0x20 && s.data[k] < 0x7f;
      if (printable) {
        quoted({reinterpret_cast<const char*>(s.data), s.size}, true);
        return;
      }
    }
    // Eight bytes of uint32 give two elements, at offsets 0 and 4. A size that is not a multiple
    // of the width is left to container_children().
    if (element->fixed_size && element->children.empty() && s.size > 0 && s.size % element->fixed_size == 0) {
      // Numbers and booleans back to back: no framing to read.
      size_t width = element->fixed_size;
      put('[');
      if (element->letter == 'd') {  // the common case, without a call per element
        for (size_t at = 0; at < s.size; at += width) {
          if (at) put(", ");
          real(load<double>({s.data + at, width}));
        }
      } else {
        for (size_t at = 0; at < s.size; at += width) {
          if (at) put(", ");
          print(element, {s.data + at, width}, annotate && at == 0, depth + 1, level + 1);
        }
      }
      put(']');
      return;
    }
    std::vector<Slice>& kids = slices_at(level);
    detail::container_children(type, s, kids);
    if (kids.empty()) {
      if (annotate) type_annotation(type);
      // An empty dictionary shows braces, so a{sv} prints as @a{sv} {} when annotated.
      put(element->letter == '{' ? "{}" : "[]");
      return;
    }
    if (element->letter == '{') {
      put('{');
      for (size_t k = 0; k < scratch[level].size(); ++k) {
        if (k) put(", ");
        // The entry's own list takes level + 1, which is why its key and value print at level + 2.
        // depth also rises by two, for the array and the entry.
        std::vector<Slice>& entry = slices_at(level + 1);
        detail::container_children(element, scratch[level][k], entry);
        Slice value = entry[1];
        print(element->children[0].get(), entry[0], annotate && k == 0, depth + 2, level + 2);
        put(": ");
        print(element->children[1].get(), value, annotate && k == 0, depth + 2, level + 2);
      }
      put('}');
      return;
    }
    put('[');
    for (size_t k = 0; k < scratch[level].size(); ++k) {
      if (k) put(", ");
      print(element, scratch[level][k], annotate && k == 0, depth + 1, level + 1);
    }
    put(']');
  }
};

}  // namespace

// Text already in out is kept, since start() places cur behind it. The serialised size serves as
// the first guess at the length of the output.
void variant_print_append(const Variant& value, bool annotate, std::string& out) {
  Printer printer{out, nullptr, nullptr, value.is_trusted(), annotate, {}};
  printer.start(value.data().size());
  printer.print(Access::node(value.type()), {value.data().data(), value.data().size()}, annotate,
                Access::depth(value), 0);
  printer.finish();
}

// Prints through a buffer that starts at no more than 64 KiB plus 64 bytes. It is written out
// whenever it fills, and grows only for a single put longer than itself, so a large value is never
// held whole as text.
void variant_print_to(const Variant& value, bool annotate, std::FILE* stream) {
  std::string buffer;
  Printer printer{buffer, nullptr, nullptr, value.is_trusted(), annotate, {}, stream};
  printer.start(std::min<size_t>(value.data().size(), 64 * 1024));
  printer.print(Access::node(value.type()), {value.data().data(), value.data().size()}, annotate,
                Access::depth(value), 0);
  printer.finish();
}

std::string variant_print(const Variant& value, bool annotate) {
  std::string out;
  variant_print_append(value, annotate, out);
  return out;
}

}  // namespace yarvel

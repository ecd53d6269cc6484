// The markup parser: a streaming reader of XML documents (on expat) that reports elements and
// text to callbacks, keeps the stack of open elements, and turns every failure, the document's
// own or a callback's, into one YError that stops the parse.
//
// Events:
// - start_element(context, name, attributes, error): the element is already on the stack, so
//   context.element() is `name` and context.parent() the enclosing element.
// - end_element(context, name, error): the element is still on the stack.
// - text(context, text, error): all character data between two tags arrives in ONE call (expat
//   delivers it in pieces; they are merged here), entities already replaced. Comments and
//   processing instructions are not reported and do not split the text. With
//   MARKUP_CDATA_AS_TEXT the content of CDATA sections is part of that text; without it CDATA
//   sections are dropped. Text outside the document element is never reported.
// A callback that returns false stops the parse; its error (domain, code and message) is the
// parse's error, with the position prefixed when MARKUP_PREFIX_ERROR_POSITION is set. A false
// without a filled error reads as Markup/InvalidContent. Malformed documents fail with
// MarkupError::Parse.
//
// Safety: external entities are never loaded (a reference to one is an error), references to
// undeclared entities are errors, and entity expansion is bounded, so a small document cannot
// expand into a huge one.
// A document of more than 512 MiB fails with MarkupError::Parse, the
// message naming the limit.
//
// Views handed to callbacks are valid only during the call.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <yarvel/core/error.h>

#include "base/core/file.h"

namespace yarvel {

/// Errors of the markup parser.
enum class MarkupError { Parse, UnknownElement, UnknownAttribute, MissingAttribute, InvalidContent };
/// The domain of MarkupError codes.
constexpr ErrorDomain error_domain(MarkupError) { return {"yarvel-markup"}; }

enum MarkupFlags : unsigned {
  MARKUP_NONE = 0,
  /// CDATA sections are delivered as text.
  MARKUP_CDATA_AS_TEXT = 1u << 0,
  /// Elements whose name has a namespace prefix ("doc:doc") are skipped with everything inside
  /// them; attributes with a prefix ("xmlns:doc") are left out of the attribute list.
  MARKUP_SKIP_PREFIXED_NAMES = 1u << 1,
  /// Every error message starts with the position of the event that failed: "line 3, column 7: ".
  MARKUP_PREFIX_ERROR_POSITION = 1u << 2,
};

/// One attribute of a start tag, its value with entities replaced.
struct MarkupAttribute {
  std::string_view name;
  std::string_view value;
};
using MarkupAttributes = std::span<const MarkupAttribute>;

class MarkupContext;

/// The callbacks of one parse; any of them may be empty (the event is then accepted).
struct MarkupCallbacks {
  std::function<bool(MarkupContext& context, std::string_view element, MarkupAttributes attributes,
                     YError* error)>
      start_element;
  std::function<bool(MarkupContext& context, std::string_view element, YError* error)> end_element;
  std::function<bool(MarkupContext& context, std::string_view text, YError* error)> text;
};

/// A position in the document: line and column, both counted from 1.
struct MarkupPosition {
  unsigned long line = 1;
  unsigned long column = 1;
};

/// One parse of one document. Feed it with parse() any number of times, then end_parse().
/// After the first failure every further call fails again with the same error.
/// parse_document() parses a whole document at once and may be called again for the next one,
/// so that a reader of many documents sets a parser up once instead of once per document.
class MarkupContext {
 public:
  MarkupContext(MarkupCallbacks callbacks, unsigned flags);
  ~MarkupContext();
  MarkupContext(const MarkupContext&) = delete;
  MarkupContext& operator=(const MarkupContext&) = delete;

  /// Feeds the next piece of the document. Returns false on error.
  bool parse(std::string_view chunk, YError* error);
  /// Tells the parser that the document has ended; fails when it is incomplete.
  bool end_parse(YError* error);
  /// Parses the whole of `document` and ends its parse. The context first starts afresh, as a
  /// new one would (no open elements, no entities or failure of an earlier document), keeping
  /// only its callbacks, flags and memory.
  bool parse_document(std::string_view document, YError* error);

  /// The open elements, outermost first.
  std::span<const std::string> element_stack() const;
  /// The innermost open element, or "" when none is open.
  std::string_view element() const;
  /// The element enclosing the innermost one; none at the top level.
  std::optional<std::string_view> parent() const;
  /// The position of the event being reported (start of the tag, or start of the text).
  MarkupPosition position() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// The most a context reads of one document.
inline constexpr size_t MARKUP_MAX_DOCUMENT_SIZE = size_t{512} << 20;

/// The document in the file at `path`, for parsing: file_get_contents with the parser's limit,
/// so that a document larger than it (a regular file before it is read, a pipe or device as soon
/// as the limit is passed) fails at once (FileError::TooLarge) with "Failed to read file 'x':
/// document larger than 512 MiB, the most the markup parser reads".
std::optional<std::string> markup_read_file(const std::string& path, YError* error,
                                            FileSource source = FileSource::Regular);

/// Parses the whole of `document` with a new context and ends the parse.
bool markup_parse(std::string_view document, const MarkupCallbacks& callbacks, unsigned flags,
                  YError* error);

// ---- Attribute collector ----
//
// markup_collect_attributes(element, attributes, {rules...}, error) fills the rules' targets
// from the attribute list of a start tag. Errors, in the order checked:
//   an attribute no rule names   MarkupError::UnknownAttribute
//       "attribute 'NAME' invalid for element 'ELEMENT'"
//   a boolean that does not read MarkupError::InvalidContent
//       "element 'ELEMENT', attribute 'NAME', value 'VALUE' cannot be parsed as a boolean value"
//   a required one absent        MarkupError::MissingAttribute
//       "element 'ELEMENT' requires attribute 'NAME'"
// Booleans read true, yes, t, y, 1 and false, no, f, n, 0, in any ASCII case.
// With an empty rule list the element takes no attributes at all. Targets of absent optional
// attributes are reset (to none, or to false for markup_optional_bool). On failure no target
// is changed.

struct MarkupAttributeRule {
  std::string_view name;
  bool required = false;
  std::variant<std::string*, std::optional<std::string>*, bool*, std::optional<bool>*,
               std::string_view*, std::optional<std::string_view>*>
      target;
};

/// A required string attribute.
inline MarkupAttributeRule markup_required(std::string_view name, std::string* target) {
  return {name, true, target};
}
/// An optional string attribute: none when absent.
inline MarkupAttributeRule markup_optional(std::string_view name, std::optional<std::string>* target) {
  return {name, false, target};
}
/// A required string attribute, as a view of the attribute list's value (valid as long as the
/// list: in a start_element callback, until it returns).
inline MarkupAttributeRule markup_required(std::string_view name, std::string_view* target) {
  return {name, true, target};
}
/// An optional string attribute as a view (see above): none when absent.
inline MarkupAttributeRule markup_optional(std::string_view name, std::optional<std::string_view>* target) {
  return {name, false, target};
}
/// An optional boolean attribute: false when absent.
inline MarkupAttributeRule markup_optional_bool(std::string_view name, bool* target) {
  return {name, false, target};
}
/// An optional boolean attribute: none when absent.
inline MarkupAttributeRule markup_optional_bool(std::string_view name, std::optional<bool>* target) {
  return {name, false, target};
}

/// Fills the targets of `rules` from `attributes`; false with an error as described above.
bool markup_collect_attributes(std::string_view element, MarkupAttributes attributes,
                               std::initializer_list<MarkupAttributeRule> rules, YError* error);

/// Reads a boolean attribute value (the spellings above); none when it is not one.
std::optional<bool> markup_parse_boolean(std::string_view text);

}  // namespace yarvel

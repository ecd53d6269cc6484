#include "base/core/markup.h"

// The installed expat is built with DTD support; this makes its header declare the entity
// expansion limits.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <sys/random.h>

#include "base/core/i18n.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

// Entity expansion beyond this many bytes is checked against the amplification limit; below it
// every document passes. Together they stop "billion laughs" documents after about a megabyte.
constexpr unsigned long long kAmplificationThreshold = 1ull << 20;
constexpr float kMaxAmplification = 32.0f;

// Expat holds what it has not parsed yet in one buffer whose size is an int that it doubles, so
// a document of a GiB fails inside it as "out of memory". Documents stop well short of that,
// with an error that says which limit they passed.
constexpr size_t kMaxDocumentSize = MARKUP_MAX_DOCUMENT_SIZE;

std::string too_large_message() {
  return string_printf(_("document larger than %zu MiB, the most the markup parser reads"),
                       kMaxDocumentSize >> 20);
}

bool has_prefix(const char* name) {
  for (const char* p = name; *p; ++p)
    if (*p == ':') return true;
  return false;
}


bool ascii_equal_nocase(std::string_view a, std::string_view b);

// Whether expat reads `document` as UTF-8, so that its positions can be counted from the bytes:
// no UTF-16 byte order mark, no zero bytes at the start (UTF-16 or UTF-32 without a mark), and an
// XML declaration, if any, that names UTF-8 or US-ASCII or no encoding at all.
bool read_as_utf8(std::string_view document) {
  if (document.size() >= 2 && ((document[0] == '\xFE' && document[1] == '\xFF') ||
                               (document[0] == '\xFF' && document[1] == '\xFE')))
    return false;
  for (size_t i = 0; i < document.size() && i < 4; ++i)
    if (document[i] == '\0') return false;
  if (document.substr(0, 5) != "<?xml") return true;
  std::string_view declaration = document.substr(0, document.find("?>"));
  if (declaration.size() == document.size()) return false;
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  at = declaration.find_first_of("'\"", at);
  if (at == std::string_view::npos) return false;
  size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return false;
  std::string_view name = declaration.substr(at + 1, end - at - 1);
  return ascii_equal_nocase(name, "UTF-8") || ascii_equal_nocase(name, "US-ASCII");
}

// Line and column of a byte offset of a UTF-8 document, counted as expat counts them: a line
// ends at LF, CR or CR LF; a column is one character (continuation bytes do not count). Counting
// resumes from the last offset asked for when it can, so a parse that asks in document order
// reads the bytes once.
class PositionCounter {
 public:
  explicit PositionCounter(std::string_view document) : document_(document) {}

  MarkupPosition at(size_t index) {
    if (index < index_) *this = PositionCounter(document_);
    index = std::min(index, document_.size());
    for (; index_ < index; ++index_) {
      unsigned char byte = static_cast<unsigned char>(document_[index_]);
      if (byte == '\n') {
        if (!after_cr_) ++line_;
        column_ = 0;
      } else if (byte == '\r') {
        ++line_;
        column_ = 0;
      } else if ((byte & 0xC0) != 0x80) {
        ++column_;
      }
      after_cr_ = byte == '\r';
    }
    return {line_, column_ + 1};
  }

 private:
  std::string_view document_;
  size_t index_ = 0;
  unsigned long line_ = 1;
  unsigned long column_ = 0;
  bool after_cr_ = false;
};

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_tolower(a[i]) != ascii_tolower(b[i])) return false;
  return true;
}

// Expat salts its name hashes against collision floods; left to itself it asks the kernel for a
// new salt at the start of every document, one system call each. One random salt drawn once per
// process serves every document as well (0 when none could be drawn: expat then draws its own).
unsigned long hash_salt() {
  static const unsigned long salt = [] {
    unsigned long value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != ssize_t(sizeof value)) value = 0;
    return value;
  }();
  return salt;
}

}  // namespace

struct MarkupContext::Impl {
  MarkupContext* owner = nullptr;
  MarkupCallbacks callbacks;
  unsigned flags = 0;
  XML_Parser parser = nullptr;

  std::vector<std::string> stack;
  // Depth inside a skipped (namespace-prefixed) element; 0 when not skipping.
  unsigned long skip_depth = 0;
  bool in_cdata = false;

  // Text collected since the last tag, and where it began.
  std::string text;
  bool have_text = false;

  // Positions of events. Asking expat for a line and column makes it count over the bytes read
  // since it was last asked, which costs as much as a good part of the parse itself; so when the
  // whole document is at hand in UTF-8, events only keep their byte offset and their line and
  // column are counted when a message or the caller asks for them. Otherwise (a document fed in
  // pieces, or in another encoding) they are taken from expat at every event.
  std::optional<PositionCounter> counter;
  size_t text_index = 0;
  size_t event_index = 0;
  MarkupPosition text_position;
  MarkupPosition event_position;

  std::vector<MarkupAttribute> attributes;

  size_t fed = 0;  // bytes of the document so far
  bool failed = false;
  bool ended = false;
  bool used = false;  // some document reached the parser: the next one needs a reset
  YError error;

  // Settings of the expat parser, made again after every reset, which clears them.
  void configure() {
    XML_Parser p = parser;
    XML_SetUserData(p, this);
    if (unsigned long salt = hash_salt()) XML_SetHashSalt(p, salt);
    XML_SetElementHandler(p, &start_cb, &end_cb);
    XML_SetCharacterDataHandler(p, &text_cb);
    XML_SetCdataSectionHandler(p, &cdata_start_cb, &cdata_end_cb);
    XML_SetExternalEntityRefHandler(p, &external_entity_cb);
    XML_SetSkippedEntityHandler(p, &skipped_entity_cb);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification);
  }

  // Makes the context what a new one is, keeping the expat parser and the buffers: resetting
  // expat keeps its memory, where a new parser would allocate its tables and pools again.
  void restart() {
    if (!used) return;
    used = false;
    if (parser && !XML_ParserReset(parser, nullptr)) {
      XML_ParserFree(parser);
      parser = XML_ParserCreate(nullptr);
    }
    if (parser) configure();
    stack.clear();
    skip_depth = 0;
    in_cdata = false;
    text.clear();
    have_text = false;
    counter.reset();
    text_index = event_index = 0;
    text_position = event_position = MarkupPosition();
    attributes.clear();
    fed = 0;
    failed = false;
    ended = false;
    error = YError();
  }

  MarkupPosition current_position() const {
    MarkupPosition p;
    p.line = XML_GetCurrentLineNumber(parser);
    p.column = XML_GetCurrentColumnNumber(parser) + 1;
    return p;
  }

  size_t current_index() const {
    XML_Index index = XML_GetCurrentByteIndex(parser);
    return index > 0 ? static_cast<size_t>(index) : 0;
  }

  // Notes where the event being reported starts.
  void mark_event() {
    if (counter)
      event_index = current_index();
    else
      event_position = current_position();
  }

  MarkupPosition position_of_event() {
    return counter ? counter->at(event_index) : event_position;
  }

  // Records the failure (once) and stops expat as soon as it can.
  void fail(YError e, MarkupPosition where) {
    if (failed) return;
    failed = true;
    if (flags & MARKUP_PREFIX_ERROR_POSITION)
      e.message.insert(0, string_printf(_("line %lu, column %lu: "), where.line, where.column));
    error = std::move(e);
    if (parser) XML_StopParser(parser, XML_FALSE);
  }

  // Turns a callback's false into the parse's failure.
  void callback_failed(YError& e) {
    if (e.message.empty() && e.domain == error_domain(GeneralError()))
      set_error(&e, MarkupError::InvalidContent, _("invalid content"));
    fail(std::move(e), position_of_event());
  }

  void flush_text() {
    if (!have_text) return;
    have_text = false;
    event_index = text_index;
    event_position = text_position;
    if (callbacks.text) {
      YError e;
      if (!callbacks.text(*owner, text, &e)) callback_failed(e);
    }
    text.clear();
  }

  void on_start(const XML_Char* name, const XML_Char** atts) {
    if (failed) return;
    if (skip_depth > 0) {
      ++skip_depth;
      return;
    }
    flush_text();
    if (failed) return;
    if ((flags & MARKUP_SKIP_PREFIXED_NAMES) && has_prefix(name)) {
      skip_depth = 1;
      return;
    }
    attributes.clear();
    for (const XML_Char** a = atts; a[0]; a += 2) {
      if ((flags & MARKUP_SKIP_PREFIXED_NAMES) && has_prefix(a[0])) continue;
      attributes.push_back({a[0], a[1]});
    }
    stack.emplace_back(name);
    mark_event();
    if (callbacks.start_element) {
      YError e;
      if (!callbacks.start_element(*owner, stack.back(), attributes, &e)) callback_failed(e);
    }
  }

  void on_end(const XML_Char*) {
    if (failed) return;
    if (skip_depth > 0) {
      --skip_depth;
      return;
    }
    flush_text();
    if (failed) return;
    mark_event();
    if (callbacks.end_element) {
      YError e;
      if (!callbacks.end_element(*owner, stack.back(), &e)) {
        callback_failed(e);
        return;
      }
    }
    stack.pop_back();
  }

  void on_text(const XML_Char* s, int len) {
    if (failed || skip_depth > 0 || stack.empty()) return;
    if (in_cdata && !(flags & MARKUP_CDATA_AS_TEXT)) return;
    if (!have_text) {
      have_text = true;
      if (counter)
        text_index = current_index();
      else
        text_position = current_position();
    }
    text.append(s, static_cast<size_t>(len));
  }

  void refuse(std::string message) {
    YError e;
    set_error(&e, MarkupError::Parse, std::move(message));
    fail(std::move(e), current_position());
  }

  static Impl* of(void* data) { return static_cast<Impl*>(data); }

  static void start_cb(void* d, const XML_Char* n, const XML_Char** a) { of(d)->on_start(n, a); }
  static void end_cb(void* d, const XML_Char* n) { of(d)->on_end(n); }
  static void text_cb(void* d, const XML_Char* s, int len) { of(d)->on_text(s, len); }
  static void cdata_start_cb(void* d) { of(d)->in_cdata = true; }
  static void cdata_end_cb(void* d) { of(d)->in_cdata = false; }

  // External entities are never fetched: refusing here makes the reference an error.
  static int external_entity_cb(XML_Parser p, const XML_Char*, const XML_Char*,
                                const XML_Char* system_id, const XML_Char*) {
    Impl* self = of(XML_GetUserData(p));
    self->refuse(string_printf(_("external entity '%s' is not loaded"), system_id ? system_id : ""));
    return XML_STATUS_ERROR;
  }

  // Called for entities expat could not resolve (declared in an unread external part).
  static void skipped_entity_cb(void* d, const XML_Char* name, int) {
    of(d)->refuse(string_printf(_("entity '%s' is not defined"), name));
  }

  bool report(YError* out) {
    if (!failed) {
      YError e;
      enum XML_Error code = XML_GetErrorCode(parser);
      std::string message;
      if (code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH)
        message = _("entity expansion exceeds the allowed size");
      else
        message = XML_ErrorString(code);
      set_error(&e, MarkupError::Parse, std::move(message));
      fail(std::move(e), current_position());
    }
    if (out) *out = error;
    return false;
  }

  bool feed(const char* data, size_t size, bool final) {
    while (size > static_cast<size_t>(INT_MAX)) {
      if (XML_Parse(parser, data, INT_MAX, XML_FALSE) != XML_STATUS_OK) return false;
      data += INT_MAX;
      size -= INT_MAX;
    }
    return XML_Parse(parser, data, static_cast<int>(size), final ? XML_TRUE : XML_FALSE) ==
               XML_STATUS_OK &&
           !failed;
  }
};

MarkupContext::MarkupContext(MarkupCallbacks callbacks, unsigned flags) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->callbacks = std::move(callbacks);
  impl_->flags = flags;
  impl_->parser = XML_ParserCreate(nullptr);
  if (impl_->parser) impl_->configure();
}

MarkupContext::~MarkupContext() {
  if (impl_->parser) XML_ParserFree(impl_->parser);
}

bool MarkupContext::parse(std::string_view chunk, YError* error) {
  Impl& d = *impl_;
  d.used = true;
  if (!d.parser) return set_error(error, MarkupError::Parse, _("out of memory"));
  if (d.failed) {
    if (error) *error = d.error;
    return false;
  }
  if (d.ended)
    return set_error(error, MarkupError::Parse, _("document already ended"));
  if (chunk.size() > kMaxDocumentSize - d.fed) {
    d.failed = true;
    set_error(&d.error, MarkupError::Parse, too_large_message());
    if (error) *error = d.error;
    return false;
  }
  d.fed += chunk.size();
  if (!d.feed(chunk.data(), chunk.size(), false)) return d.report(error);
  return true;
}

bool MarkupContext::end_parse(YError* error) {
  Impl& d = *impl_;
  d.used = true;
  if (!d.parser) return set_error(error, MarkupError::Parse, _("out of memory"));
  if (d.failed) {
    if (error) *error = d.error;
    return false;
  }
  if (d.ended) return true;
  d.ended = true;
  if (!d.feed("", 0, true)) return d.report(error);
  return true;
}

bool MarkupContext::parse_document(std::string_view document, YError* error) {
  Impl& d = *impl_;
  d.restart();
  d.used = true;
  if (!d.parser) return set_error(error, MarkupError::Parse, _("out of memory"));
  if (document.size() > kMaxDocumentSize) {
    d.failed = true;
    set_error(&d.error, MarkupError::Parse, too_large_message());
    if (error) *error = d.error;
    return false;
  }
  d.fed = document.size();
  if (read_as_utf8(document)) d.counter.emplace(document);
  // The whole document goes in as the last piece: expat then skips counting lines and columns
  // over it at the end of the call, which it does after every piece that may be followed by
  // another (as much work as a good part of the parse).
  d.ended = true;
  if (!d.feed(document.data(), document.size(), true)) return d.report(error);
  return true;
}

std::span<const std::string> MarkupContext::element_stack() const { return impl_->stack; }

std::string_view MarkupContext::element() const {
  return impl_->stack.empty() ? std::string_view() : std::string_view(impl_->stack.back());
}

std::optional<std::string_view> MarkupContext::parent() const {
  const auto& s = impl_->stack;
  if (s.size() < 2) return std::nullopt;
  return std::string_view(s[s.size() - 2]);
}

MarkupPosition MarkupContext::position() const { return impl_->position_of_event(); }

std::optional<std::string> markup_read_file(const std::string& path, YError* error,
                                            FileSource source) {
  std::optional<std::string> document = file_get_contents(path, error, source, kMaxDocumentSize);
  if (!document && error && error->is(FileError::TooLarge))
    error->message = "Failed to read file '" + path + "': " + too_large_message();
  return document;
}

bool markup_parse(std::string_view document, const MarkupCallbacks& callbacks, unsigned flags,
                  YError* error) {
  MarkupContext context(callbacks, flags);
  return context.parse_document(document, error);
}

std::optional<bool> markup_parse_boolean(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"true", "yes", "t", "y", "1"};
  static constexpr std::string_view kFalse[] = {"false", "no", "f", "n", "0"};
  for (std::string_view word : kTrue)
    if (ascii_equal_nocase(text, word)) return true;
  for (std::string_view word : kFalse)
    if (ascii_equal_nocase(text, word)) return false;
  return std::nullopt;
}

bool markup_collect_attributes(std::string_view element, MarkupAttributes attributes,
                               std::initializer_list<MarkupAttributeRule> rules, YError* error) {
  auto c_str = [](std::string_view text) { return std::string(text); };
  auto set_target = [](const MarkupAttributeRule& rule, const MarkupAttribute* a) {
    std::visit(
        [a](auto* target) {
          if (!target) return;
          using Target = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<Target, std::string>) {
            if (a)
              target->assign(a->value);
            else
              target->clear();
          } else if constexpr (std::is_same_v<Target, std::string_view>) {
            *target = a ? a->value : std::string_view();
          } else if constexpr (std::is_same_v<Target, bool>) {
            *target = a && *markup_parse_boolean(a->value);
          } else if constexpr (std::is_same_v<Target, std::optional<bool>>) {
            *target = a ? markup_parse_boolean(a->value) : std::nullopt;
          } else {  // an optional string or view
            if (a)
              target->emplace(a->value);
            else
              target->reset();
          }
        },
        rule.target);
  };

  auto missing_attribute = [&](const MarkupAttributeRule& rule) {
    return set_error(error, MarkupError::MissingAttribute,
                     string_printf(_("element '%s' requires attribute '%s'"), c_str(element).c_str(),
                                    c_str(rule.name).c_str()));
  };

  // Most start tags have no attributes at all: then only a required one can be missing.
  if (attributes.empty()) {
    for (const MarkupAttributeRule& rule : rules)
      if (rule.required) return missing_attribute(rule);
    for (const MarkupAttributeRule& rule : rules) set_target(rule, nullptr);
    return true;
  }

  // Called for every start tag: the attribute found for each rule lives on the stack for the
  // usual handful of rules, and message texts are made only on failure.
  constexpr size_t kInlineRules = 16;
  const MarkupAttribute* inline_found[kInlineRules];
  std::vector<const MarkupAttribute*> heap_found;
  const MarkupAttribute** found = inline_found;
  if (rules.size() > kInlineRules) {
    heap_found.resize(rules.size());
    found = heap_found.data();
  }
  std::fill_n(found, rules.size(), nullptr);

  for (const MarkupAttribute& attribute : attributes) {
    size_t i = 0;
    for (const MarkupAttributeRule& rule : rules) {
      if (rule.name == attribute.name) break;
      ++i;
    }
    if (i == rules.size())
      return set_error(error, MarkupError::UnknownAttribute,
                       string_printf(_("attribute '%s' invalid for element '%s'"),
                                      c_str(attribute.name).c_str(), c_str(element).c_str()));
    if (found[i])
      return set_error(error, MarkupError::InvalidContent,
                       string_printf(_("attribute '%s' given twice for element '%s'"),
                                      c_str(attribute.name).c_str(), c_str(element).c_str()));
    found[i] = &attribute;
  }

  // Bad booleans are reported before missing attributes; both before any target changes.
  const MarkupAttributeRule* missing = nullptr;
  size_t i = 0;
  for (const MarkupAttributeRule& rule : rules) {
    const MarkupAttribute* a = found[i++];
    if (!a) {
      if (rule.required && !missing) missing = &rule;
      continue;
    }
    bool is_boolean = std::holds_alternative<bool*>(rule.target) ||
                      std::holds_alternative<std::optional<bool>*>(rule.target);
    if (is_boolean && !markup_parse_boolean(a->value))
      return set_error(
          error, MarkupError::InvalidContent,
          string_printf(_("element '%s', attribute '%s', value '%s' cannot be parsed as a boolean value"),
                         c_str(element).c_str(), c_str(rule.name).c_str(), c_str(a->value).c_str()));
  }
  if (missing) return missing_attribute(*missing);

  i = 0;
  for (const MarkupAttributeRule& rule : rules) set_target(rule, found[i++]);
  return true;
}

}  // namespace yarvel

// Feeds arbitrary bytes to the markup parser. The first byte picks the flags and where the input
// is split into two fed chunks; callbacks walk the element stack and run the attribute collector,
// and fail on some elements so that the stop path is exercised too. The document is parsed
// twice, whole (markup_parse) and in the two chunks, and both parses must report the same
// events at the same positions and end with the same result and error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/markup.h"

using namespace yarvel;

namespace {

// Callbacks that write every event, with its position and the open elements, to `log`.
MarkupCallbacks logging_callbacks(std::string& log) {
  auto where = [&log](MarkupContext& c) {
    MarkupPosition at = c.position();
    log += std::to_string(at.line) + ":" + std::to_string(at.column) + " ";
    for (const std::string& e : c.element_stack()) log += e + "/";
    if (auto p = c.parent()) log += " parent " + std::string(*p);
    log += " ";
  };
  MarkupCallbacks cb;
  cb.start_element = [&log, where](MarkupContext& c, std::string_view name, MarkupAttributes attrs,
                                   YError* error) {
    where(c);
    log += "<" + std::string(name);
    for (const MarkupAttribute& a : attrs)
      log += " " + std::string(a.name) + "=" + std::string(a.value);
    log += ">\n";
    std::string id;
    std::optional<std::string> path;
    bool flag = false;
    if (name == "stop") return set_error(error, MarkupError::UnknownElement, "stop");
    if (name == "k")
      return markup_collect_attributes(
          name, attrs, {markup_required("id", &id), markup_optional("path", &path), markup_optional_bool("b", &flag)},
          error);
    return true;
  };
  cb.end_element = [&log, where](MarkupContext& c, std::string_view name, YError*) {
    where(c);
    log += "</" + std::string(name) + "> in " + std::string(c.element()) + "\n";
    return true;
  };
  cb.text = [&log, where](MarkupContext& c, std::string_view text, YError* error) {
    where(c);
    log += "text " + std::to_string(text.size()) + " " + std::string(text) + "\n";
    if (text == "fail") return set_error(error, MarkupError::InvalidContent, "no");
    return true;
  };
  return cb;
}

// The end of a parse. Where expat finds a document malformed, and which fault it names, can
// depend on where the pieces end (a token cut by the end of a piece is looked at again with the
// next one), so of its errors only the kind is compared; every other error is the same whole.
void log_result(std::string& log, bool ok, const YError& error) {
  if (ok) {
    log += "ok";
    return;
  }
  log += "failed " + std::string(error.domain.name) + " " + std::to_string(error.code);
  if (!error.is(MarkupError::Parse)) log += " " + error.message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0] & 7u;
  std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = doc.empty() ? 0 : (static_cast<size_t>(data[0] >> 3) * doc.size()) / 32;

  std::string whole_log;
  {
    YError error;
    bool ok = markup_parse(doc, logging_callbacks(whole_log), flags, &error);
    log_result(whole_log, ok, error);
  }
  std::string pieces_log;
  {
    MarkupContext context(logging_callbacks(pieces_log), flags);
    YError error;
    bool ok = context.parse(doc.substr(0, split), &error) &&
              context.parse(doc.substr(split), &error) && context.end_parse(&error);
    log_result(pieces_log, ok, error);
  }
  if (whole_log != pieces_log) {
    std::fprintf(stderr, "fed whole:\n%s\n\nfed in two pieces:\n%s\n", whole_log.c_str(),
                 pieces_log.c_str());
    std::abort();
  }
  return 0;
}

// Feeds arbitrary bytes to the markup parser. The first byte picks the flags and where the input
// is split into two fed chunks; callbacks walk the element stack and run the attribute collector,
// and fail on some elements so that the stop path is exercised too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/markup.h"

using namespace yarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0] & 7u;
  std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = doc.empty() ? 0 : (static_cast<size_t>(data[0] >> 3) * doc.size()) / 32;

  size_t seen = 0;
  MarkupCallbacks cb;
  cb.start_element = [&](MarkupContext& c, std::string_view name, MarkupAttributes attrs, YError* error) {
    for (const std::string& e : c.element_stack()) seen += e.size();
    if (auto p = c.parent()) seen += p->size();
    std::string id;
    std::optional<std::string> path;
    bool flag = false;
    if (name == "stop") return set_error(error, MarkupError::UnknownElement, "stop");
    if (name == "k")
      return markup_collect_attributes(
          name, attrs, {markup_required("id", &id), markup_optional("path", &path), markup_optional_bool("b", &flag)},
          error);
    for (const MarkupAttribute& a : attrs) seen += a.name.size() + a.value.size();
    return true;
  };
  cb.end_element = [&](MarkupContext& c, std::string_view name, YError*) {
    seen += c.element().size() + name.size();
    return true;
  };
  cb.text = [&](MarkupContext& c, std::string_view text, YError* error) {
    seen += text.size() + c.position().line;
    if (text == "fail") return set_error(error, MarkupError::InvalidContent, "no");
    return true;
  };

  MarkupContext context(cb, flags);
  YError error;
  if (context.parse(doc.substr(0, split), &error) && context.parse(doc.substr(split), &error))
    context.end_parse(&error);
  return 0;
}

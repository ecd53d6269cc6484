/*
 * Builds an error message followed by the source lines that the range touches, each with a row of
 * carets under the marked part.
 */
#include <yarvel/core/variant_text_report.h>

#include <algorithm>

namespace yarvel {

std::string variant_parse_error_report(std::string_view text, const YError& error, VariantTextRange range) {
  std::string report = error.message;
  report += ':';
  size_t start = std::min(range.start, text.size());
  size_t end = std::min(std::max(range.end, start), text.size());
  // The search starts before start, so a newline at start itself ends the marked line instead of
  // beginning it.
  size_t line_start = text.rfind('\n', start == 0 ? 0 : start - 1);
  line_start = (line_start == std::string_view::npos || start == 0) ? 0 : line_start + 1;
  while (true) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    report += "\n  ";
    report.append(line);
    report += "\n  ";
    size_t mark_from = std::max(start, line_start) - line_start;
    size_t mark_to = std::min(end, line_end) - line_start;
    // Tabs stay tabs under the text so that the carets line up however tabs are shown.
    for (size_t k = 0; k < mark_from; ++k) report.push_back(line[k] == '\t' ? '\t' : ' ');
    // An empty range still gets one caret, as for an error at the end of the text.
    if (mark_to <= mark_from) {
      report.push_back('^');
    } else {
      report.append(mark_to - mark_from, '^');
    }
    // Goes on to the next line while the range reaches past this one.
    if (end <= line_end || line_end >= text.size()) break;
    line_start = line_end + 1;
  }
  return report;
}

}  // namespace yarvel

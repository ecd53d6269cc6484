// Message catalogs (the .mo format of gettext) made by tests that check translated output.
#pragma once

#include <map>
#include <string>

namespace yarvel::testing {

/// A catalog in UTF-8 holding `messages`, each untranslated text mapped to its translation.
std::string message_catalog(std::map<std::string, std::string> messages);

}  // namespace yarvel::testing

// The schema document parser: reads ".yschema.xml" and ".enums.xml" files, one after another,
// into one table of schemas (and tables of enumerated and flags types that keys copy from).
//
// Document structure (every element only inside the parent shown):
//   <schemalist gettext-domain?>
//     <enum id> / <flags id>           <value nick value/>...
//     <schema id path? gettext-domain? extends? list-of?>
//       <key name type?|enum?|flags?>  <default l10n? context?> <summary> <description>
//                                      <range min? max?> <choices><choice value/></choices>
//                                      <aliases><alias value target/></aliases>
//       <child name schema/>
//       <override name l10n? context?>TEXT</override>
// Elements and attributes with a namespace prefix are skipped; CDATA counts as text; elsewhere
// than in default, summary, description and override only white space may appear.
//
// A file with any error is reported and taken out of the tables as a whole, so that they only
// hold schemas and types of files that parsed cleanly; "strict" stops the run at the first one.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include "base/core/markup.h"
#include "yio/yarvel-compile-schemas/key_state.h"

namespace yarvel {

struct SchemaState {
  SchemaState* extends = nullptr;  // the extended schema (owned by the schema table)
  std::optional<std::string> path;
  std::optional<std::string> gettext_domain;
  std::optional<std::string> extends_name;
  std::optional<std::string> list_of;
  // Keys and overrides under their names, children under their name followed by "/".
  // The states live in the map's nodes, which stay in place as the map grows.
  std::map<std::string, KeyState, std::less<>> keys;
};

// The tables are looked up by views of attribute values as well as by strings.
using SchemaTable = std::map<std::string, std::unique_ptr<SchemaState>, std::less<>>;
using EnumTable = std::map<std::string, std::unique_ptr<EnumState>, std::less<>>;

struct ParseState {
  SchemaTable schema_table;
  EnumTable flags_table;
  EnumTable enum_table;
  std::vector<std::string> this_file_schemas;
  std::vector<std::string> this_file_flagss;
  std::vector<std::string> this_file_enums;
  std::optional<std::string> schemalist_domain;
  SchemaState* schema_state = nullptr;
  KeyState* key_state = nullptr;
  EnumState* enum_state = nullptr;
  std::optional<std::string> string;  // the text being collected for the open element
  bool ignore_text = false;  // the open element takes any text, which is not kept (summary, description)

  bool allow_any_name = false;   // "--allow-any-name": only refuse empty key names
  std::FILE* warnings = nullptr;  // where warnings of the documents go (may be null)
  ValueCache values;              // parsed defaults and bounds, for texts that repeat
  std::unique_ptr<MarkupContext> markup;  // the parser of the documents, made for the first one
};

/// Parses the files in the given order. Reports every bad file on `err` (and leaves it out); with
/// `strict` the first bad file ends the run and the result is none.
std::optional<SchemaTable> parse_yschema_files(const std::vector<std::string>& files, bool strict,
                                               bool allow_any_name, std::FILE* err);

/// Parses one document into `state` (the markup callbacks below); false at the first error.
/// Does not roll back: parse_yschema_files does that.
bool parse_yschema_document(ParseState& state, std::string_view document, YError* error);

// The markup callbacks.
bool start_element(MarkupContext& context, std::string_view element, MarkupAttributes attributes,
                   ParseState& state, YError* error);
bool end_element(MarkupContext& context, std::string_view element, ParseState& state, YError* error);
bool text(MarkupContext& context, std::string_view text, ParseState& state, YError* error);

using OptionalText = std::optional<std::string_view>;

bool parse_state_start_schema(ParseState& state, std::string_view id, OptionalText path,
                              OptionalText gettext_domain, OptionalText extends_name,
                              OptionalText list_of, YError* error);
bool parse_state_start_enum(ParseState& state, std::string_view id, bool is_flags, YError* error);

std::unique_ptr<SchemaState> schema_state_new(OptionalText path, OptionalText gettext_domain,
                                              SchemaState* extends, OptionalText extends_name,
                                              OptionalText list_of);
bool schema_state_add_child(SchemaState& schema, std::string_view name, std::string_view schema_id,
                            bool allow_any_name, YError* error);
/// The new key state (owned by the schema), or null on error.
KeyState* schema_state_add_key(SchemaState& schema, const EnumTable& enum_table,
                               const EnumTable& flags_table, std::string_view name,
                               OptionalText type, OptionalText enum_id, OptionalText flags_id,
                               bool allow_any_name, YError* error);
/// Adds an override and starts its default: sets *key_state and *text (the buffer of its text).
bool schema_state_add_override(SchemaState& schema, KeyState** key_state,
                               std::optional<std::string>* text, std::string_view name,
                               OptionalText l10n, OptionalText context, YError* error);
void schema_state_end(SchemaState** schema_state);
bool key_state_end(KeyState** key_state, YError* error);
bool override_state_end(KeyState** key_state, ValueCache& values, std::optional<std::string>* text,
                        YError* error);

/// True when `id` is `ancestor` or extends it, directly or through further extensions.
bool is_subclass(std::string_view id, std::string_view ancestor, const SchemaTable& schema_table);

}  // namespace yarvel

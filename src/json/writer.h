// The compact JSON writer: no white space, numbers written as their kept text, strings escaped as
// JSON requires (quote, backslash and control characters; everything else is written as UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace quorvela::json {

void write(ValueRef v, std::string& out);
std::string to_string(ValueRef v);
// Appends `s` as a quoted JSON string.
void write_string(std::string_view s, std::string& out);
// The same, with "<", ">" and "&" also written as \u escapes: the text can stand inside an HTML
// script element.
void write_markup_safe_string(std::string_view s, std::string& out);

}  // namespace quorvela::json

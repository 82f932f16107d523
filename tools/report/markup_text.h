// Text from outside (file names, pack contents) made safe for the reports.
#pragma once

#include <string>

namespace dvtool {

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD, so that JSON, XML and HTML readers accept it.
std::string valid_utf8(const std::string &s);

// valid_utf8(s) with & < > " ' tab, line feed and carriage return written
// as entities or character references and other control characters replaced by U+FFFD:
// fit for HTML and XML text and attribute values.
std::string markup_escape(const std::string &s);

}  // namespace dvtool

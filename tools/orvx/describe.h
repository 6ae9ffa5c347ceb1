#pragma once
// orvx info: every stream of a file, as lines of text or as one JSON object.

#include <string>

namespace orvx {

// A few lines (or a JSON object) describing the file's streams and frames,
// read as every other command reads them. False with *error for a file
// that cannot be read, or (with *text written all the same) a damaged one:
// cut short, its index replaced by a walk of the movi list, or chunks where
// index and chunk header disagree.
bool DescribeFile(const std::string& path, bool json, std::string* text, std::string* error);

}  // namespace orvx

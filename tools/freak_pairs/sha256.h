#pragma once

#include <string>

// Hex SHA-256 of a file's bytes (FIPS 180-4), so the training set can be checked
// with sha256sum; empty when the file cannot be read.
std::string sha256File(const std::string& path);
std::string sha256Hex(const std::string& bytes);

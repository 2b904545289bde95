#pragma once

#include <QString>

#include <cstdint>

// The bytes a file received or gave: how many, and their SHA-256 in
// hexadecimal, taken as they passed.
struct FileDigest
{
    std::int64_t length = 0;
    QString sha256;
};

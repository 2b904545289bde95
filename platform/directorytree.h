#pragma once

#include <QString>

// Deletes the directory at path with everything below it and returns whether
// the directory itself was removed. Links are never followed: a link found
// in the tree is removed as a link and what it points at stays untouched,
// and a link at path itself is removed in the same way. An entry that cannot
// be deleted is passed over silently; the directories above it then stay,
// and the result is false.
bool DeleteDirectoryTree(const QString& path);

// Removes the directory at path if it is empty; quietly does nothing
// otherwise.
void RemoveEmptyDirectory(const QString& path);
